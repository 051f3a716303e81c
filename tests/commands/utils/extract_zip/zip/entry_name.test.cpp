#include "commands/utils/extract_zip/zip/entry_name.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::zip {
namespace {

struct NameCase {
  std::string name;
  std::optional<std::string> resolved;  // nullopt: refused
};

TEST(EntryName, SafeNamesResolveAsTextAndUnsafeOnesAreRefused) {
  const std::vector<NameCase> cases = {
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"/x", std::nullopt},
      {"//server/share/x", std::nullopt},
      {"\\x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"c:/x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"..", std::nullopt},
      {"a/b/../../..", std::nullopt},
      {"a/../b.txt", "b.txt"},
      {"./c", "c"},
      {"d\\", "d"},
      {"dir\\sub\\file.txt", "dir/sub/file.txt"},
      {"a//b", "a/b"},
      {"a/./b/../c/", "a/c"},
      {"a/..", ""},
      {"..a/b", "..a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_entry_name(c.name), c.resolved.has_value());
    EXPECT_EQ(resolve_entry_name(c.name), c.resolved);
  }
}

std::string repeated(std::string_view part, long times) {
  std::string out;
  for (long i = 0; i < times; ++i) out.append(part);
  return out;
}

// A name part is as long as this system's file names at most: 255 bytes on Linux, 255 UTF-16 units on
// Windows, wherever the part stands.
TEST(EntryName, PartsLongerThanTheSystemsNamesAreRefused) {
  const std::string e_acute = "\xC3\xA9";           // 2 bytes, 1 unit
  const std::string game_pad = "\xF0\x9F\x8E\xAE";  // 4 bytes, 2 units
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {std::string(kMaxNamePart, 'a'), true},
      {std::string(kMaxNamePart + 1, 'a'), false},
      {"data/" + std::string(kMaxNamePart + 1, 'a') + "/x", false},
      {std::string(300, 'a') + "/../x", false},
#ifdef _WIN32
      {repeated(e_acute, kMaxNamePart), true},
      {repeated(e_acute, kMaxNamePart + 1), false},
      {repeated(game_pad, 127) + "a", true},
      {repeated(game_pad, 128), false},
#else
      {repeated(e_acute, 127) + "a", true},
      {repeated(e_acute, 128), false},
      {repeated(game_pad, 63) + "abc", true},
      {repeated(game_pad, 64), false},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name.size() << " bytes";
}

// Windows drops a component's trailing dots and blanks and reads ':' as a stream or a drive, so these
// names would write another file than the one they name ("meta.txt." writes "meta.txt"): refused on
// every platform, wherever the component stands.
TEST(EntryName, ComponentsThatWindowsWouldRenameAreRefused) {
  const std::vector<NameCase> cases = {
      {"meta.txt.", std::nullopt},
      {"meta.txt ", std::nullopt},
      {"game.zip.", std::nullopt},
      {"META.TXT. .", std::nullopt},
      {"game.zip.part.url ", std::nullopt},
      {"meta.txt::$DATA", std::nullopt},
      {"data./game.pak", std::nullopt},
      {"data /game.pak", std::nullopt},
      {"Saves\\input.json.", std::nullopt},
      {"folder./", std::nullopt},
      {"a/b /", std::nullopt},
      {"...", std::nullopt},
      {"1:x", std::nullopt},
      {"x/C:y", std::nullopt},
      {"x/y:", std::nullopt},
      {"a.b/c.d", "a.b/c.d"},
      {".hidden/.x", ".hidden/.x"},
      {" lead/in", " lead/in"},
      {"a b/c d.txt", "a b/c d.txt"},
      {"x/./y/", "x/y"},
      {"x/../meta.txt", "meta.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_entry_name(c.name), c.resolved.has_value());
    EXPECT_EQ(resolve_entry_name(c.name), c.resolved);
  }
}

// Windows opens its devices under these names in every folder, with any extension: "data/nul.txt"
// would write into the null device, so such entries are skipped like the renamed ones.
TEST(EntryName, DeviceNamesWindowsReservesAreRefused) {
  const std::vector<NameCase> cases = {
      {"CON", std::nullopt},
      {"nul", std::nullopt},
      {"data/NUL.txt", std::nullopt},
      {"aux.tar.gz", std::nullopt},
      {"Prn/readme", std::nullopt},
      {"COM1", std::nullopt},
      {"saves/com9.sav", std::nullopt},
      {"lpt1.log", std::nullopt},
      {"LPT0", std::nullopt},
      {"con .txt", std::nullopt},
      {"COM\xC2\xB9", std::nullopt},
      {"a/../nul", std::nullopt},
      {"console.log", "console.log"},
      {"nul_/x", "nul_/x"},
      {"xcon", "xcon"},
      {"com10", "com10"},
      {"lpt", "lpt"},
      {"coma.txt", "coma.txt"},
      {".con", ".con"},
      {"auxiliary/nul-ish.txt", "auxiliary/nul-ish.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_entry_name(c.name), c.resolved.has_value());
    EXPECT_EQ(resolve_entry_name(c.name), c.resolved);
  }
}

// Windows refuses these characters in any name ('*' and '?' it also reads as wildcards when it looks a
// name up) and opens the console or the clock for these names: on Windows such an entry would fail the
// whole extraction, so it is skipped on every system like the names Windows alters.
TEST(EntryName, CharactersAndConsoleNamesWindowsRefusesAreRefused) {
  const std::vector<NameCase> cases = {
      {"a*b", std::nullopt},
      {"Saves/?.sav", std::nullopt},
      {"<x", std::nullopt},
      {"x>", std::nullopt},
      {"p|q/x", std::nullopt},
      {"say \"hi\".txt", std::nullopt},
      {"tab\there", std::nullopt},
      {"x/\x01", std::nullopt},
      {"line\nend/x", std::nullopt},
      {"cr\r", std::nullopt},
      {"\x1F.txt", std::nullopt},
      {"CONIN$", std::nullopt},
      {"conout$", std::nullopt},
      {"data/Conout$.log", std::nullopt},
      {"CLOCK$", std::nullopt},
      {"clock$ .txt/x", std::nullopt},
      {"a$b", "a$b"},
      {"conin", "conin"},
      {"conin$x", "conin$x"},
      {"clock", "clock"},
      {"x$/conout", "x$/conout"},
      {"100%/[x]{y}#&'+,;=@^`~!", "100%/[x]{y}#&'+,;=@^`~!"},
      {"del\x7F", "del\x7F"},
      {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 Zo\xC3\xA9.sav", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 Zo\xC3\xA9.sav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_entry_name(c.name), c.resolved.has_value());
    EXPECT_EQ(resolve_entry_name(c.name), c.resolved);
  }
}

// The depth counts as the ".." test counts it, its deepest point deciding; the entry's own name is a
// component too.
TEST(EntryName, NamesReachingDeeperThanTheBoundAreRefused) {
  const std::string bound = repeated("d/", kMaxEntryDepth - 1) + "f";
  const std::vector<NameCase> cases = {
      {bound, bound},
      {bound + "/", bound},
      {repeated("d\\", kMaxEntryDepth - 1) + "f", bound},
      {bound + "/x", std::nullopt},
      {bound + "/x/", std::nullopt},
      {repeated("d/", 299) + "f", std::nullopt},
      {bound + "/x/..", std::nullopt},
      {bound + "/../g", repeated("d/", kMaxEntryDepth - 1) + "g"},
      {repeated("d/../", 300) + "f", "f"},
      {repeated("./", 300) + "f", "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(is_safe_entry_name(c.name), c.resolved.has_value());
    EXPECT_EQ(resolve_entry_name(c.name), c.resolved);
  }
}

TEST(EntryName, FolderIsATrailingSeparatorOfEitherKind) {
  const std::vector<std::pair<std::string, bool>> cases = {{"d/", true},   {"d\\", true}, {"d", false},
                                                           {"a/b", false}, {"", false},   {"a/b/", true}};
  for (const auto& [name, folder] : cases) EXPECT_EQ(is_folder_name(name), folder) << name;
}

TEST(EntryName, DecodesCodePage437UnlessTheUtf8FlagIsSet) {
  struct Case {
    std::string raw;
    bool utf8;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"caf\x82.txt", false, "caf\xC3\xA9.txt"},            // 0x82 = e acute
      {"\x80\xE1\xFF", false, "\xC3\x87\xC3\x9F\xC2\xA0"},  // C cedilla, sharp s, no-break space
      {"\xB0\xDB", false, "\xE2\x96\x91\xE2\x96\x88"},      // box drawing shades
      {"plain/ascii.txt", false, "plain/ascii.txt"},       {"caf\xC3\xA9.txt", true, "caf\xC3\xA9.txt"},
      {"bad\xFF.txt", true, "bad\xEF\xBF\xBD.txt"},        {"cut\xE2\x82", true, "cut\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entry_name(c.raw, c.utf8), c.expected) << c.raw;
}

}  // namespace
}  // namespace ql::zip
