// extract_archive: the version marker, names, folders and files, and the failure table.
#include "commands/utils/extract_zip/zip/extract_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/utils/extract_zip/zip/archive_file.hpp"
#include "commands/utils/extract_zip/zip/zip_archive.hpp"
#include "fixtures.hpp"
#include "lib/decimal.hpp"
#include "lib/path_text.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::ZipEntrySpec;

test::ZipEntrySpec file(std::string name, std::string data, std::uint16_t method = 8) {
  return {.name = std::move(name), .data = std::move(data), .method = method};
}
test::ZipEntrySpec folder(std::string name) { return {.name = std::move(name)}; }

// A destination inside a root folder that holds nothing else, so anything written beside or above
// the destination shows up.
class Extraction : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dest());
    fs::create_directories(tmp.path() / "archives");
  }
  fs::path root() const { return tmp.path() / "root"; }
  fs::path dest() const { return root() / "env" / "stable"; }
  fs::path archive() const { return tmp.path() / "archives" / "game.zip"; }

  Result<void> extract(const std::vector<ZipEntrySpec>& entries, std::string_view version = "1.2.3",
                       const test::ZipOptions& options = {}) {
    test::write_file(archive(), test::build_zip(entries, options));
    return extract_archive(archive(), dest(), version);
  }
  Result<void> extract_bytes(const std::string& bytes) {
    test::write_file(archive(), bytes);
    return extract_archive(archive(), dest(), "1.2.3");
  }
  std::set<std::string> tree() const { return test::list_tree(dest()); }
  std::string meta() const { return test::read_file(dest() / "meta.txt"); }

  test::TempDir tmp;
};

TEST_F(Extraction, UnsafeNamesAreSkippedAndLoggedWhileTheOthersLand) {
  const std::vector<std::string> unsafe = {"../x", "a/../../x", "/x",        "\\x",
                                           "C:x",  "..\\y.txt", "c:\\z.txt", std::string("n\0ul.txt", 8)};
  std::vector<ZipEntrySpec> entries;
  for (const auto& name : unsafe) entries.push_back(file(name, "escaped"));
  entries.push_back(file("a/../b.txt", "b"));
  entries.push_back(file("./c", "c"));
  entries.push_back(folder("d\\"));
  entries.push_back(file("e\\f.txt", "f"));

  testing::internal::CaptureStderr();
  auto result = extract(entries);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().message;

  EXPECT_EQ(tree(), (std::set<std::string>{"b.txt", "c", "d/", "e/", "e/f.txt", "meta.txt"}));
  EXPECT_EQ(test::list_tree(root()),
            (std::set<std::string>{"env/", "env/stable/", "env/stable/b.txt", "env/stable/c", "env/stable/d/",
                                   "env/stable/e/", "env/stable/e/f.txt", "env/stable/meta.txt"}));
  EXPECT_FALSE(fs::exists("/x"));
  EXPECT_EQ(test::read_file(dest() / "b.txt"), "b");
  EXPECT_EQ(meta(), "1.2.3");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(unsafe.size()));
  for (const auto& name : {"../x", "a/../../x", "C:x", "..\\y.txt", "n?ul.txt"}) {
    EXPECT_NE(log.find(std::string(": ") + name + "\n"), std::string::npos) << name;
  }
}

TEST_F(Extraction, TrailingSeparatorMakesAFolderAndItsAbsenceAFile) {
  struct Case {
    std::string name;
    bool folder;
  };
  for (const auto& c : std::vector<Case>{{"d/", true}, {"d\\", true}, {"d", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest());
    fs::create_directories(dest());
    ASSERT_TRUE(extract({c.folder ? folder(c.name) : file(c.name, "data")}));
    EXPECT_EQ(fs::is_directory(dest() / "d"), c.folder);
    EXPECT_EQ(fs::is_regular_file(dest() / "d"), !c.folder);
  }
}

TEST_F(Extraction, FilesBeforeTheirFoldersAndWithoutFoldersStillExtract) {
  ASSERT_TRUE(extract({file("x/y/z.txt", "z"), folder("x/"), folder("x/y/"), file("p/q.txt", "q")}));
  EXPECT_EQ(tree(), (std::set<std::string>{"meta.txt", "p/", "p/q.txt", "x/", "x/y/", "x/y/z.txt"}));
  EXPECT_EQ(test::read_file(dest() / "x/y/z.txt"), "z");
}

TEST_F(Extraction, ReplacesNamedFilesAndKeepsTheRest) {
  test::write_file(dest() / "game.exe", std::string(10000, 'o'));
  test::write_file(dest() / "save.dat", "keep me");
  fs::create_directories(dest() / "Saves");
  test::write_file(dest() / "Saves" / "input.json", "{}");
  ASSERT_TRUE(extract({file("game.exe", "new"), file("Saves/other.txt", "o")}));
  EXPECT_EQ(test::read_file(dest() / "game.exe"), "new");
  EXPECT_EQ(test::read_file(dest() / "save.dat"), "keep me");
  EXPECT_EQ(test::read_file(dest() / "Saves" / "input.json"), "{}");
}

TEST_F(Extraction, AnEntryNamedMetaTxtIsOverwrittenByTheVersion) {
  ASSERT_TRUE(extract({file("meta.txt", "9.9.9")}, "2.0.0"));
  EXPECT_EQ(meta(), "2.0.0");
}

TEST_F(Extraction, AnEmptyArchiveOnlyWritesTheVersion) {
  test::write_file(dest() / "old.txt", "old");
  ASSERT_TRUE(extract({}, "3.1.4"));
  EXPECT_EQ(tree(), (std::set<std::string>{"meta.txt", "old.txt"}));
  EXPECT_EQ(meta(), "3.1.4");
}

TEST_F(Extraction, TheVersionIsWrittenUnchanged) {
  for (const std::string version : {" 1.2.3 ", "1.2.3\n", "\t1.0\r\n", ""}) {
    ASSERT_TRUE(extract({file("a", "a")}, version));
    EXPECT_EQ(meta(), version);
  }
}

TEST_F(Extraction, NamesDecodeAsCodePage437OrFlaggedUtf8) {
  ASSERT_TRUE(extract({file("caf\x82.txt", "cp437"),
                       {.name = "bad\xFF.txt", .data = "lossy", .method = 0, .flags = 0x0800},
                       {.name = "\xC3\xA9t\xC3\xA9.txt", .data = "utf8", .method = 0, .flags = 0x0800}}));
  // The names are UTF-8 text: a narrow path is in the ANSI code page on Windows.
  EXPECT_EQ(test::read_file(dest() / path_from_utf8("caf\xC3\xA9.txt")), "cp437");
  EXPECT_EQ(test::read_file(dest() / path_from_utf8("bad\xEF\xBF\xBD.txt")), "lossy");
  EXPECT_EQ(test::read_file(dest() / path_from_utf8("\xC3\xA9t\xC3\xA9.txt")), "utf8");
}

TEST_F(Extraction, Zip64RecordsAndExtraFields) {
  std::vector<ZipEntrySpec> entries = {file("a.txt", "zip64 a"), folder("dir/"),
                                       file("dir/b.bin", std::string(70000, 'b'), 93)};
  for (auto& e : entries) e.zip64_fields = true;
  ASSERT_TRUE(extract(entries, "6.4", {.zip64_end = true, .comment = "built by the tests"}));
  EXPECT_EQ(test::read_file(dest() / "a.txt"), "zip64 a");
  EXPECT_EQ(test::read_file(dest() / "dir" / "b.bin"), std::string(70000, 'b'));
  EXPECT_EQ(meta(), "6.4");
}

TEST_F(Extraction, AZip64ArchiveFromTheZipTool) {
  const auto src = tmp.path() / "src";
  fs::create_directories(src / "sub");
  test::write_file(src / "sub" / "data.bin", test::sample_bytes(30000, 2));
  test::run_tool("zip", {"-q", "-r", "-fz", archive().string(), "sub"}, src);
  ASSERT_NE(test::read_file(archive()).find("PK\x06\x06"), std::string::npos) << "zip wrote no ZIP64 end record";
  ASSERT_TRUE(extract_archive(archive(), dest(), "1"));
  EXPECT_EQ(test::read_file(dest() / "sub" / "data.bin"), test::sample_bytes(30000, 2));
}

TEST_F(Extraction, AZip64EndRecordFrom7zzWithMoreThan65535Entries) {
  const auto src = tmp.path() / "src";
  fs::create_directories(src / "many");
  for (int i = 0; i < 65600; ++i) std::ofstream(src / "many" / ql::decimal(i));
  test::write_file(src / "many" / "last.txt", "last");
  test::run_tool("7zz", {"a", "-tzip", "-mmt=1", archive().string(), "many"}, src);
  const std::string bytes = test::read_file(archive());
  ASSERT_NE(bytes.find("PK\x06\x06"), std::string::npos) << "7zz wrote no ZIP64 end record";
  auto zip = zip::ZipArchive::open(*zip::ArchiveFile::open(archive()));
  ASSERT_TRUE(zip) << zip.error().describe();
  EXPECT_EQ(zip->size(), 65602u);
  std::size_t last = zip->size();
  for (std::size_t i = 0; i < zip->size(); ++i) {
    if (zip->entry(i).name == "many/last.txt") last = i;
  }
  ASSERT_LT(last, zip->size());
  auto reader = zip->open_entry(last);
  ASSERT_TRUE(reader);
  std::array<std::byte, 16> buf{};
  auto n = reader->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *n), "last");
}

TEST_F(Extraction, TheEndRecordIsFoundBehindAComment) {
  // The comment holds a fake end-record signature, which must not be taken for the real one.
  const std::string comment = std::string("PK\x05\x06", 4) + std::string(30, 'c');
  ASSERT_TRUE(extract({file("a", "a")}, "1", {.comment = comment}));
  EXPECT_EQ(test::read_file(dest() / "a"), "a");
}

TEST_F(Extraction, TheThirdEntryEncryptedStopsAfterTwo) {
  const auto src = tmp.path() / "src";
  fs::create_directories(src);
  for (const auto* name : {"one.txt", "two.txt", "three.txt", "four.txt"}) test::write_file(src / name, name);
  test::run_tool("zip", {"-q", archive().string(), "one.txt", "two.txt"}, src);
  test::run_tool("zip", {"-q", "-P", "secret", archive().string(), "three.txt"}, src);
  test::run_tool("zip", {"-q", archive().string(), "four.txt"}, src);
  test::write_file(dest() / "meta.txt", "0.9.0");
  auto result = extract_archive(archive(), dest(), "1.0.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app_error(ErrorKind::Io,
                                      "Invalid archive: unsupported Zip archive: Password required "
                                      "to decrypt file"));
  EXPECT_EQ(tree(), (std::set<std::string>{"meta.txt", "one.txt", "two.txt"}));
  EXPECT_EQ(meta(), "0.0.0");
}

TEST_F(Extraction, AesEntriesFrom7zzNeedAPassword) {
  const auto src = tmp.path() / "src";
  fs::create_directories(src);
  test::write_file(src / "a.txt", "secret");
  test::run_tool("7zz", {"a", "-tzip", "-mem=AES256", "-psecret", archive().string(), "a.txt"}, src);
  auto result = extract_archive(archive(), dest(), "1.0.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Invalid archive: unsupported Zip archive: Password required to decrypt file");
}

// The central header of the first entry, for patching.
std::size_t central_header(const std::string& bytes) { return bytes.find("PK\x01\x02"); }

struct OpenFailure {
  const char* label;
  std::function<std::string()> archive;
  std::string message;
};

std::string aes_extra() {
  return std::string(
      "\x01\x99\x07\x00\x02\x00"
      "AE\x03\x08\x00",
      11);
}

TEST_F(Extraction, EntriesThatCannotBeOpenedStopWithMetaAtZero) {
  const std::vector<OpenFailure> cases = {
      {"traditional encryption flag",
       [] {
         return test::build_zip({file("ok", "ok"), {.name = "e", .data = "e", .flags = 0x0001}});
       },
       "Invalid archive: unsupported Zip archive: Password required to decrypt file"},
      {"strong encryption flag", [] { return test::build_zip({{.name = "e", .data = "e", .flags = 0x0041}}); },
       "Invalid archive: unsupported Zip archive: Password required to decrypt file"},
      {"encryption flag on an unknown method",
       [] { return test::build_zip({{.name = "e", .data = "e", .method = 7, .payload = "?", .flags = 0x0001}}); },
       "Invalid archive: unsupported Zip archive: Password required to decrypt file"},
      {"AES marker without the encryption flag",
       [] {
         return test::build_zip(
             {{.name = "e", .data = "e", .method = 99, .payload = "e", .central_extra = aes_extra()}});
       },
       "Invalid archive: unsupported Zip archive: Compression method not supported"},
      {"unknown method", [] { return test::build_zip({{.name = "e", .data = "e", .method = 7, .payload = "e"}}); },
       "Invalid archive: unsupported Zip archive: Compression method not supported"},
      {"unknown method under an unsafe name",
       [] { return test::build_zip({{.name = "../e", .data = "e", .method = 6, .payload = "e"}}); },
       "Invalid archive: unsupported Zip archive: Compression method not supported"},
      {"bad local signature",
       [] {
         return test::build_zip({file("ok", "ok"), {.name = "b", .data = "b", .bad_local_signature = true}});
       },
       "Invalid archive: invalid Zip archive: Invalid local file header"},
      {"local header beyond the end of the file",
       [] {
         std::string bytes = test::build_zip({file("a", "a")});
         const auto at = central_header(bytes) + 42;
         bytes.replace(at, 4, std::string("\x00\x00\x10\x00", 4));
         return bytes;
       },
       "Invalid archive: i/o error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_file(dest() / "meta.txt", "0.9.0");
    auto result = extract_bytes(c.archive());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), app_error(ErrorKind::Io, c.message));
    EXPECT_EQ(meta(), "0.0.0");
  }
}

TEST_F(Extraction, AFailedExtractionLogsTheEntryItFailedOn) {
  struct Case {
    std::string label;
    std::string archive;
    std::string line;
  };
  const std::vector<Case> cases{
      {"an encrypted second entry",
       test::build_zip({file("ok", "ok"), {.name = "dir/secret.txt", .data = "e", .flags = 0x0001}}),
       "[extract] Failed on entry dir/secret.txt: Invalid archive: unsupported Zip archive: Password required to "
       "decrypt file\n"},
      {"an unknown method under a name with a control character",
       test::build_zip({{.name = "a\x01"
                                 "b",
                         .data = "e",
                         .method = 7,
                         .payload = "e"}}),
       "[extract] Failed on entry a?b: Invalid archive: unsupported Zip archive: Compression method not supported\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStderr();
    auto result = extract_bytes(c.archive);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(logged, c.line);
  }
  testing::internal::CaptureStderr();
  ASSERT_TRUE(extract_bytes(test::build_zip({file("fine.txt", "fine")})));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a good extraction logs nothing";
}

TEST_F(Extraction, ArchivesThatCannotBeReadLeaveMetaUntouched) {
  const std::string good = test::build_zip({file("a.txt", test::sample_bytes(2000, 1)), file("b.txt", "b")});
  const std::string multi_disk =
      "Invalid archive: unsupported Zip archive: Support for multi-disk files is not implemented";
  const std::vector<OpenFailure> cases = {
      {"not a ZIP", [] { return std::string("just some text, no archive here\n"); },
       "Invalid archive: invalid Zip archive: Could not find central directory end"},
      {"empty file", [] { return std::string(); },
       "Invalid archive: invalid Zip archive: Could not find central directory end"},
      {"truncated", [&] { return good.substr(0, good.size() - 30); },
       "Invalid archive: invalid Zip archive: Could not find central directory end"},
      {"end record on disk 1", [] { return test::build_zip({file("a", "a")}, {.disk_number = 1, .cd_disk = 1}); },
       multi_disk},
      {"fewer entries on this disk",
       [] {
         return test::build_zip({file("a", "a"), file("b", "b")}, {.disk_entries = 1});
       },
       multi_disk},
      {"ZIP64 locator counting two disks",
       [] { return test::build_zip({file("a", "a")}, {.zip64_end = true, .zip64_total_disks = 2}); }, multi_disk},
      {"ZIP64 record on disk 1",
       [] { return test::build_zip({file("a", "a")}, {.zip64_end = true, .disk_number = 1}); }, multi_disk},
      {"entry starting on disk 2", [] { return test::build_zip({{.name = "a", .data = "a", .disk_start = 2}}); },
       multi_disk},
      {"damaged central header",
       [&] {
         std::string bytes = good;
         bytes[central_header(bytes) + 3] = '\x09';
         return bytes;
       },
       "Invalid archive: invalid Zip archive: Invalid Central Directory header"},
      {"name longer than the directory",
       [&] {
         std::string bytes = good;
         const auto at = bytes.rfind("PK\x01\x02");
         bytes[at + 28] = '\xFF';
         return bytes;
       },
       "Invalid archive: invalid Zip archive: Archive header is too large"},
      {"AES marker without its extra field",
       [] { return test::build_zip({{.name = "e", .data = "e", .method = 99, .payload = "e", .flags = 1}}); },
       "Invalid archive: invalid Zip archive: AES encryption without AES extra data field"},
      {"ZIP64 extra field without the size it stands for",
       [] {
         return test::build_zip({{.name = "a",
                                  .data = "a",
                                  .uncompressed_size = 0xFFFFFFFF,
                                  .central_extra = std::string("\x01\x00\x00\x00", 4)}});
       },
       "Invalid archive: invalid Zip archive: Invalid ZIP64 extra field"},
      {"ZIP64 locator pointing at a local header",
       [] {
         std::string bytes = test::build_zip({file("a", "a")}, {.zip64_end = true});
         bytes.replace(bytes.size() - 22 - 20 + 8, 8, std::string(8, '\0'));
         return bytes;
       },
       "Invalid archive: invalid Zip archive: Invalid ZIP64 end of central directory record"},
      {"ZIP64 locator pointing past itself",
       [] {
         std::string bytes = test::build_zip({file("a", "a")}, {.zip64_end = true});
         bytes[bytes.size() - 22 - 20 + 8 + 6] = '\x01';
         return bytes;
       },
       "Invalid archive: invalid Zip archive: Invalid ZIP64 end of central directory locator"},
      {"directory beyond the end record",
       [&] {
         std::string bytes = good;
         bytes[bytes.size() - 3] = '\x7F';  // offset of the directory, high byte
         return bytes;
       },
       "Invalid archive: invalid Zip archive: Invalid central directory size or offset"},
      {"directory too large to hold",
       [&] {
         std::string bytes = good;
         bytes[bytes.size() - 7] = '\x40';  // size of the directory, high byte: 1 GiB
         return bytes;
       },
       "Invalid archive: unsupported Zip archive: Oversized central directory"},
      {"more entries than the directory holds",
       [&] {
         std::string bytes = good;
         bytes[bytes.size() - 12] = '\x40';  // total entries
         bytes[bytes.size() - 14] = '\x40';  // entries on this disk
         return bytes;
       },
       "Invalid archive: invalid Zip archive: Invalid Central Directory header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_file(dest() / "meta.txt", "0.9.0");
    auto result = extract_bytes(c.archive());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), app_error(ErrorKind::Io, c.message));
    EXPECT_EQ(tree(), std::set<std::string>{"meta.txt"});
    EXPECT_EQ(meta(), "0.9.0");
  }
}

TEST_F(Extraction, FileSystemFailuresGiveTheSystemsText) {
  // A file entry onto an existing folder.
  fs::create_directories(dest() / "data");
  auto onto_folder = extract({file("a", "a"), file("data", "x")});
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), app_error(ErrorKind::Io, "Is a directory (os error 21)"));
  EXPECT_EQ(test::read_file(dest() / "a"), "a");
  EXPECT_EQ(meta(), "0.0.0");

  // A folder entry where a file stands, and a file below a file: the file gives way to the folder (as a
  // player's file would), so neither is a failure.
  for (const auto& entries :
       std::vector<std::vector<ZipEntrySpec>>{{file("f", "f"), folder("f/")}, {file("g", "g"), file("g/h", "h")}}) {
    auto result = extract(entries);
    ASSERT_TRUE(result) << result.error().message;
  }
  EXPECT_TRUE(fs::is_directory(dest() / "f"));
  EXPECT_EQ(test::read_file(dest() / "g" / "h"), "h");

  // The archive itself missing, and a destination that does not exist.
  auto missing = extract_archive(tmp.path() / "nope.zip", dest(), "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), app_error(ErrorKind::Io, "No such file or directory (os error 2)"));
  test::write_file(archive(), test::build_zip({file("a", "a")}));
  auto no_dest = extract_archive(archive(), tmp.path() / "absent", "1");
  ASSERT_FALSE(no_dest);
  EXPECT_EQ(no_dest.error(), app_error(ErrorKind::Io, "No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(tmp.path() / "absent"));
}

TEST_F(Extraction, APartialExtractionKeepsWhatWasWritten) {
  const std::string data = test::sample_bytes(4000, 8);
  auto result = extract({file("first.txt", "first"), {.name = "bad.bin", .data = data, .method = 8, .crc = 1}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Invalid checksum");
  EXPECT_EQ(test::read_file(dest() / "first.txt"), "first");
  // The damaged file is left as far as it was written.
  EXPECT_EQ(test::read_file(dest() / "bad.bin"), data);
  EXPECT_EQ(meta(), "0.0.0");
}

// The system starts programs through the executable bit: a recorded executable mode or an ".exe" name
// gives it; other files stay plain.
TEST_F(Extraction, ProgramsBecomeExecutable) {
  struct Case {
    std::string name;
    std::uint32_t mode;  // Unix mode recorded in the archive, 0 for none
    bool executable;
  };
  const std::vector<Case> cases = {
      {"game.exe", 0, true},        {"bin/Tool.EXE", 0, true},
      {"run.sh", 0100755, true},    {"group-only.sh", 0100654, true},
      {"data.txt", 0100644, false}, {"readme", 0, false},
      {"game.exe.txt", 0, false},
  };
  std::vector<ZipEntrySpec> entries;
  for (const auto& c : cases) {
    auto e = file(c.name, "#!/bin/sh\n");
    e.external_attributes = c.mode << 16;
    entries.push_back(e);
  }
  // An existing plain file of the same name gets the bit too.
  test::write_file(dest() / "game.exe", "old");
  fs::permissions(dest() / "game.exe", fs::perms(0644));
  ASSERT_TRUE(extract(entries));
  for (const auto& c : cases) {
    const auto perms = fs::status(dest() / c.name).permissions();
    EXPECT_EQ((perms & fs::perms::owner_exec) != fs::perms::none, c.executable) << c.name;
  }
}

// Everything under `root` without following links: a file's content, a link's target, "<folder>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto rel = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[rel] = "<folder>";
    } else {
      out[rel] = test::read_file(entry.path());
    }
  }
  return out;
}

// Players link into the game folder: a data folder on another disk, saves in a synced folder, a
// deduplicator's hard links, links left dangling. The archive's bytes land in the game folder only,
// and nothing outside it changes or appears.
TEST_F(Extraction, LinksInTheGameFolderAreNeverFollowed) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& dest, const fs::path& outside)> arrange;
    std::vector<ZipEntrySpec> entries;
    std::vector<std::pair<std::string, std::string>> inside;  // path in the game folder -> content
  };
  std::vector<Case> cases = {
      {"a folder link",
       [](const fs::path& d, const fs::path& o) {
         fs::create_directories(o / "disk");
         test::write_file(o / "disk" / "game.pak", "the player's");
         fs::create_directory_symlink(o / "disk", d / "data");
       },
       {file("data/game.pak", "new pak"), file("data/maps/one.map", "map")},
       {{"data/game.pak", "new pak"}, {"data/maps/one.map", "map"}}},
      {"a folder link with a folder entry",
       [](const fs::path& d, const fs::path& o) {
         fs::create_directories(o / "disk");
         fs::create_directory_symlink(o / "disk", d / "data");
       },
       {folder("data/"), folder("data/sub/")},
       {}},
      {"a file link",
       [](const fs::path& d, const fs::path& o) {
         test::write_file(o / "notes.txt", "the player's");
         fs::create_symlink(o / "notes.txt", d / "game.exe");
       },
       {file("game.exe", "new exe")},
       {{"game.exe", "new exe"}}},
      {"a hard link",
       [](const fs::path& d, const fs::path& o) {
         test::write_file(o / "deduplicated.exe", "old exe");
         fs::create_hard_link(o / "deduplicated.exe", d / "game.exe");
       },
       {file("game.exe", "new exe")},
       {{"game.exe", "new exe"}}},
      {"a dangling link",
       [](const fs::path& d, const fs::path& o) { fs::create_symlink(o / "missing.txt", d / "readme.txt"); },
       {file("readme.txt", "readme")},
       {{"readme.txt", "readme"}}},
      {"a dangling folder link",
       [](const fs::path& d, const fs::path& o) { fs::create_directory_symlink(o / "gone", d / "data"); },
       {file("data/game.pak", "new pak")},
       {{"data/game.pak", "new pak"}}},
      {"a linked Saves folder",
       [](const fs::path& d, const fs::path& o) {
         fs::create_directories(o / "synced");
         test::write_file(o / "synced" / "input.json", "{\"the player's\":1}");
         test::write_file(o / "synced" / "slot1.sav", "progress");
         fs::create_directory_symlink(o / "synced", d / "Saves");
       },
       {folder("Saves/"), file("Saves/input.json", "{}"), file("Saves/defaults/slot1.sav", "blank")},
       {{"Saves/input.json", "{}"}, {"Saves/defaults/slot1.sav", "blank"}}},
      {"the marker hard-linked to another folder's",
       [](const fs::path& d, const fs::path& o) {
         test::write_file(o / "meta.txt", "1.0.0");
         fs::create_hard_link(o / "meta.txt", d / "meta.txt");
       },
       {file("a.txt", "a")},
       {{"a.txt", "a"}, {"meta.txt", "1.2.3"}}},
      {"the marker linked elsewhere",
       [](const fs::path& d, const fs::path& o) {
         test::write_file(o / "version.txt", "1.0.0");
         fs::create_symlink(o / "version.txt", d / "meta.txt");
       },
       {file("a.txt", "a")},
       {{"a.txt", "a"}, {"meta.txt", "1.2.3"}}},
  };
  // Many workers meeting the same link at once: one replaces it, the others use the folder it made.
  Case crowd{"a folder link that every worker meets",
             [](const fs::path& d, const fs::path& o) {
               fs::create_directories(o / "disk");
               fs::create_directory_symlink(o / "disk", d / "data");
             },
             {},
             {}};
  for (int i = 0; i < 48; ++i) {
    const std::string name = "data/deep/f" + std::to_string(i);
    crowd.entries.push_back(file(name, name));
    crowd.inside.emplace_back(name, name);
  }
  cases.push_back(std::move(crowd));
  const fs::path outside = tmp.path() / "outside";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest());
    fs::remove_all(outside);
    fs::create_directories(dest());
    fs::create_directories(outside);
    c.arrange(dest(), outside);
    const auto before = snapshot(outside);

    auto result = extract(c.entries);
    ASSERT_TRUE(result) << result.error().message;

    EXPECT_EQ(snapshot(outside), before);
    EXPECT_EQ(meta(), "1.2.3");
    for (const auto& [path, content] : c.inside) {
      EXPECT_FALSE(fs::is_symlink(dest() / path)) << path;
      EXPECT_EQ(test::read_file(dest() / path), content) << path;
    }
    // Every folder on the way is a real one inside the game folder.
    for (const auto& [path, entry] : snapshot(dest())) EXPECT_NE(entry.substr(0, 3), "-> ") << path;
  }
}

// Entries the launcher refuses to extract by name: names that Windows would write as a launcher file.
TEST_F(Extraction, NamesThatWindowsWouldWriteAsLauncherFilesAreSkipped) {
  testing::internal::CaptureStderr();
  auto result = extract({file("meta.txt.", "9.9.9"), file("meta.txt ", "9.9.9"), file("game.zip.", "zip"),
                         file("game.zip.part.url ", "https://elsewhere"), file("ok.txt", "ok")});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(tree(), (std::set<std::string>{"meta.txt", "ok.txt"}));
  EXPECT_EQ(meta(), "1.2.3");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
  EXPECT_NE(log.find("Skipped entry with an unsafe name: meta.txt.\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace ql
