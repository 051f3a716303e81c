// extract_archive on every system: the names the entries land under, the names it skips, and what
// gives way to the archive's folders. These cases run on Linux and, built for Windows, under Wine (the
// link case aside).
#include "commands/utils/extract_zip/zip/extract_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/utils/extract_zip/zip/entry_name.hpp"
#include "lib/folder_tree.hpp"
#include "lib/path_text.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::ZipEntrySpec;

constexpr std::uint16_t kUtf8Flag = 0x0800;

ZipEntrySpec file(std::string name, std::string data, std::uint16_t flags = 0) {
  return {.name = std::move(name), .data = std::move(data), .method = 8, .flags = flags};
}
ZipEntrySpec folder(std::string name, std::uint16_t flags = 0) { return {.name = std::move(name), .flags = flags}; }

// The path that "/"-separated UTF-8 text names below `root`.
fs::path at(const fs::path& root, std::string_view relative) {
  return (root / path_from_utf8(relative)).make_preferred();
}

// Every path under `folder` as UTF-8 text after `prefix`, "/"-separated, folders with a trailing "/".
// Read through the core's folder tree: the C++ library's listing stops at Windows's old path limit.
void list_into(const OpenFolder& folder, const std::string& prefix, std::set<std::string>& out) {
  const auto names = folder.names();
  if (!names) throw std::runtime_error("cannot list " + prefix + ": " + names.error().message());
  for (const auto& name : *names) {
    const std::string text = prefix + path_to_utf8(name);
    const auto info = folder.info(name);
    if (info && info->kind == EntryKind::Folder) {
      out.insert(text + "/");
      list_into(folder.child(name).value(), text + "/", out);
    } else {
      out.insert(text);
    }
  }
}

std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  list_into(OpenFolder::open(root).value(), "", out);
  return out;
}

// A name of `components` components: folders "d", then `last`.
[[maybe_unused]] std::string repeated(std::string_view piece, int times) {  // Linux rows only
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string deep_name(long components, std::string_view last) {
  std::string name;
  for (long i = 1; i < components; ++i) name += "d/";
  return name.append(last);
}

// The destination's own name is not ASCII either: the whole path is written as UTF-8 text names it.
class ArchiveNames : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dest()); }
  fs::path dest() const { return at(tmp.path(), "Spiele/Zo\xC3\xA9 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"); }
  fs::path archive() const { return tmp.path() / "game.zip"; }
  Result<void> extract(const std::vector<ZipEntrySpec>& entries) {
    test::write_file(archive(), test::build_zip(entries));
    return extract_archive(archive(), dest(), "1.2.3");
  }
  test::TempDir tmp;
};

// A name with the UTF-8 flag is UTF-8; one without is code page 437, as the ZIP format says (this
// reader takes no other field for the name), so UTF-8 bytes without the flag read as 437's letters.
// On Windows the text must reach the system as itself: through the ANSI code page "Zo\xC3\xA9" would
// land as "Zo\xC3\x83\xC2\xA9".
TEST_F(ArchiveNames, NamesLandAsTheArchiveSpellsThem) {
  struct Case {
    std::string stored;
    std::uint16_t flags;
    std::string written;  // UTF-8
  };
  const std::vector<Case> cases = {
      {"Saves/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 Zo\xC3\xA9.sav", kUtf8Flag,
       "Saves/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 Zo\xC3\xA9.sav"},
      {"Donn\xC3\xA9"
       "es/\xF0\x9F\x8E\xAE.map",
       kUtf8Flag,
       "Donn\xC3\xA9"
       "es/\xF0\x9F\x8E\xAE.map"},
      {"caf\x82.txt", 0, "caf\xC3\xA9.txt"},                                  // 0x82: e acute
      {"Zo\xC3\xA9.txt", 0, "Zo\xE2\x94\x9C\xE2\x8C\x90.txt"},                // UTF-8 bytes: box piece, not sign
      {"\xE3\x82\xB2.txt", 0, "\xCF\x80\xC3\xA9\xE2\x96\x93.txt"},            // pi, e acute, dark shade
      {"\x8E\x99\x9A/\xE1.txt", 0, "\xC3\x84\xC3\x96\xC3\x9C/\xC3\x9F.txt"},  // folders are decoded too
  };
  std::vector<ZipEntrySpec> entries;
  std::set<std::string> expected = {"meta.txt"};
  for (const auto& c : cases) {
    entries.push_back(file(c.stored, c.written, c.flags));
    for (auto slash = c.written.find('/'); slash != std::string::npos; slash = c.written.find('/', slash + 1))
      expected.insert(c.written.substr(0, slash + 1));
    expected.insert(c.written);
  }
  entries.push_back(
      folder("Donn\xC3\xA9"
             "es/Cartes/",
             kUtf8Flag));
  expected.insert(
      "Donn\xC3\xA9"
      "es/Cartes/");

  auto result = extract(entries);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(tree_of(dest()), expected);
  for (const auto& c : cases) EXPECT_EQ(test::read_file(at(dest(), c.written)), c.written) << c.written;
  EXPECT_EQ(test::read_file(dest() / "meta.txt"), "1.2.3");
}

// Names Windows refuses or reads as something else are skipped with a log line on every system, as
// are names deeper than the bound, and the extraction goes on with the others: on Windows the first of
// them would otherwise fail the whole extraction.
TEST_F(ArchiveNames, UnsafeNamesAreSkippedWhileTheOthersLand) {
  const std::vector<std::string> unsafe = {
      "a*b.txt", "Saves/?.sav", "<x>", "x>y", "p|q", "q\"uote\".txt", "tab\there.txt", "Saves/bell\x07/x", "line\nend",
      "CONIN$", "conout$.log", "CLOCK$", "data/Clock$/x.pak", "data/nul.txt", deep_name(300, "deep.txt"),
      deep_name(zip::kMaxEntryDepth + 1, "x"),
      // Name parts longer than the system's file names: 255 bytes on Linux, 255 UTF-16 units on Windows.
      std::string(300, 'n') + ".txt", "data/" + std::string(zip::kMaxNamePart + 1, 'd') + "/x.pak",
#ifndef _WIN32
      repeated("\xC3\xA9", 200) + ".txt",  // 405 bytes
#endif
  };
  const std::vector<std::string> safe = {
      "ok.txt",
      "a$b.txt",
      "100%.txt",
      "conin",
      "[x]{y}#&'+,;=@^`~.txt",
      deep_name(zip::kMaxEntryDepth, "bottom.txt"),
      std::string(zip::kMaxNamePart, 's'),
  };
  std::vector<ZipEntrySpec> entries;
  // Stored as UTF-8 (which changes nothing for the ASCII ones).
  for (const auto& name : unsafe) entries.push_back(file(name, "skipped", kUtf8Flag));
  for (const auto& name : safe) entries.push_back(file(name, name, kUtf8Flag));

  testing::internal::CaptureStderr();
  auto result = extract(entries);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().message;

  for (const auto& name : safe) EXPECT_EQ(test::read_file(at(dest(), name)), name) << name;
  const auto tree = tree_of(dest());
  std::set<std::string> files;
  std::copy_if(tree.begin(), tree.end(), std::inserter(files, files.end()),
               [](const std::string& p) { return !p.ends_with("/"); });
  std::set<std::string> expected(safe.begin(), safe.end());
  expected.insert("meta.txt");
  EXPECT_EQ(files, expected);
  EXPECT_FALSE(tree.contains("Saves/")) << "a skipped entry's folders are not made";
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(unsafe.size())) << log;
  for (const auto& name : unsafe) {
    EXPECT_NE(log.find("Skipped entry with an unsafe name: " + zip::printable_name(name) + "\n"), std::string::npos)
        << name;
  }
}

// A player's file where the archive has a folder gives way to the folder, as links and special files
// do; the files around it stay.
TEST_F(ArchiveNames, AFileWhereTheArchiveHasAFolderGivesWay) {
  struct Case {
    std::string label;
    std::vector<std::string> files_before;  // their content is their name
    std::vector<ZipEntrySpec> entries;
    std::vector<std::string> folders_after;
    std::vector<std::string> files_after;  // content: their name, as the entries below write it
  };
  const std::vector<Case> cases = {
      {"a folder entry", {"Saves", "keep.txt"}, {folder("Saves/")}, {"Saves"}, {"keep.txt"}},
      {"a file entry's parent",
       {"data"},
       {file("data/maps/one.map", "data/maps/one.map")},
       {"data", "data/maps"},
       {"data/maps/one.map"}},
      {"deeper down",
       {"data/maps", "data/keep.pak"},
       {file("data/maps/one.map", "data/maps/one.map")},
       {"data/maps"},
       {"data/keep.pak", "data/maps/one.map"}},
      {"a folder entry under a non-ASCII name",
       {"Sauvegard\xC3\xA9"
        "es"},
       {folder("Sauvegard\xC3\xA9"
               "es/",
               kUtf8Flag),
        file("Sauvegard\xC3\xA9"
             "es/1.sav",
             "Sauvegard\xC3\xA9"
             "es/1.sav",
             kUtf8Flag)},
       {"Sauvegard\xC3\xA9"
        "es"},
       {"Sauvegard\xC3\xA9"
        "es/1.sav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest());
    fs::create_directories(dest());
    for (const auto& name : c.files_before) {
      fs::create_directories(at(dest(), name).parent_path());
      test::write_file(at(dest(), name), name);
    }
    auto result = extract(c.entries);
    ASSERT_TRUE(result) << result.error().message;
    for (const auto& name : c.folders_after) EXPECT_TRUE(fs::is_directory(at(dest(), name))) << name;
    for (const auto& name : c.files_after) EXPECT_EQ(test::read_file(at(dest(), name)), name) << name;
    EXPECT_EQ(test::read_file(dest() / "meta.txt"), "1.2.3");
  }
}

// Many entries meeting one file where their folder goes: the workers that find it at once all try to
// replace it, and each must end up in the one folder. On Windows a file goes only when the last handle
// on it closes, so a worker that removed it can still meet it while another holds it for removal.
TEST_F(ArchiveNames, WorkersMeetingOneFileInTheWayAllGetTheFolder) {
  const std::string saves =
      "Sauvegard\xC3\xA9"
      "es";
  std::vector<ZipEntrySpec> entries = {folder(saves + "/", kUtf8Flag)};
  for (int i = 0; i < 48; ++i) {
    const std::string name = saves + "/" + std::to_string(i) + ".sav";
    entries.push_back(file(name, name, kUtf8Flag));
  }
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dest());
    fs::create_directories(dest());
    test::write_file(at(dest(), saves), "in the way");
    auto result = extract(entries);
    ASSERT_TRUE(result) << result.error().message;
    for (std::size_t i = 1; i < entries.size(); ++i)
      EXPECT_EQ(test::read_file(at(dest(), entries[i].name)), entries[i].name);
  }
}

// A player's linked folder is replaced by the archive's, never written through: following it would put
// the archive's default save over the player's own. The log names the link and its target once, so the
// player can find the saves the game no longer reads; what the link names stays as it was. Linux only:
// Wine (8) makes no links (CreateSymbolicLinkW answers success and makes none, reparse points are not
// supported), so Windows's reading of a link's target is not exercised there.
TEST_F(ArchiveNames, ALinkedFolderIsReplacedAndLoggedWithItsTarget) {
  const fs::path outside = at(tmp.path(), "Synced \xC3\xA9");
  fs::create_directories(outside / "saves");
  fs::create_directories(outside / "disk");
  test::write_file(outside / "saves" / "input.json", "the player's");
  test::write_file(outside / "disk" / "game.pak", "the player's pak");
  fs::create_directory_symlink(outside / "saves", dest() / "Saves");
  fs::create_directory_symlink(outside / "disk", dest() / "data");
  std::vector<ZipEntrySpec> entries = {file("Saves/input.json", "{}")};
  for (int i = 0; i < 24; ++i) entries.push_back(file("data/f" + std::to_string(i), "new"));

  testing::internal::CaptureStderr();
  auto result = extract(entries);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().message;

  EXPECT_EQ(test::read_file(dest() / "Saves" / "input.json"), "{}");
  EXPECT_EQ(test::read_file(dest() / "data" / "f0"), "new");
  EXPECT_FALSE(fs::is_symlink(dest() / "Saves"));
  EXPECT_FALSE(fs::is_symlink(dest() / "data"));
  EXPECT_EQ(tree_of(outside), (std::set<std::string>{"disk/", "disk/game.pak", "saves/", "saves/input.json"}));
  EXPECT_EQ(test::read_file(outside / "saves" / "input.json"), "the player's");
  for (const auto& [name, target] : {std::pair{"Saves", outside / "saves"}, std::pair{"data", outside / "disk"}}) {
    const std::string line = std::string("[extract] Replaced the link ") + name + " (to " + path_to_utf8(target) +
                             ") with the archive's own; what it names is unchanged\n";
    auto found = log.find(line);
    EXPECT_NE(found, std::string::npos) << log;
    if (found != std::string::npos) {
      EXPECT_EQ(log.find(line, found + 1), std::string::npos) << "logged twice";
    }
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

}  // namespace
}  // namespace ql
