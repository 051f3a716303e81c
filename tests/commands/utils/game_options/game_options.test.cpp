#include "commands/utils/game_options/game_options.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "lib/file_io.hpp"
#include "lib/kept_copy.hpp"
#include "lib/settings_store.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fifo.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  auto text = read_file_if_exists(path);
  return text && *text ? **text : std::string("<missing>");
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class GameOptionsTest : public ::testing::Test {
 protected:
  GameOptionsTest() {
    app->env_vars().set("APPDATA", (dir / "appdata").string());
    app->set_app_data_dir(dir / "data");
  }
  fs::path env_dir(const std::string& env) const { return dir / "data" / "games" / env; }
  void install(const std::string& env) { write(env_dir(env) / "game.exe", "exe"); }
  fs::path opts(const std::string& env) const { return env_dir(env) / ".gameopts"; }

  test::TempDir dir;
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
};

struct LineCase {
  const char* name;
  std::string before;  // file content, "<missing>" for none
  GameOptions options;
  std::string after;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class OptionLines : public GameOptionsTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(OptionLines, RewriteKeepsForeignLinesAndOwnsItsTwoPrefixes) {
  const auto& c = GetParam();
  fs::create_directories(env_dir("stable"));
  if (c.before != "<missing>") write(opts("stable"), c.before);
  ASSERT_TRUE(write_game_options(env_dir("stable"), c.options).has_value());
  EXPECT_EQ(read(opts("stable")), c.after);
  EXPECT_FALSE(fs::exists(env_dir("stable") / ".gameopts.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionLines,
    ::testing::Values(
        LineCase{"created", "<missing>", {"de", 3}, "--lang=de\n--scale=3"},
        LineCase{"crlf_blanks_duplicates",
                 "--fullscreen\r\n\r\n  --lang=en  \r\n--lang=de\r\n",
                 {"fr", {}},
                 "--fullscreen\n--lang=fr"},
        LineCase{"case_variant_prefix_is_foreign",
                 "--LANG=en\n--Scale=2",
                 {"ja", 4},
                 "--LANG=en\n--Scale=2\n--lang=ja\n--scale=4"},
        LineCase{"first_line_replaced_in_place", "--scale=1\n--vsync\n--scale=2", {{}, 2}, "--scale=2\n--vsync"},
        LineCase{"unicode_blank_lines_dropped", "\u3000\n--vsync\u00A0\n", {{}, 1}, "--vsync\n--scale=1"},
        LineCase{"nothing_given_nothing_written", "<missing>", {{}, {}}, "<missing>"},
        // Not UTF-8: the game's own lines stay as they are; the prefixes are ASCII.
        LineCase{"foreign_bytes_kept", "--name=\xFF\xFE\n--lang=en", {"fr", {}}, "--name=\xFF\xFE\n--lang=fr"},
        // A hand-edited settings value must not smuggle a line into the file.
        LineCase{"invalid_language_not_written", "--vsync", {"fr\n--cheat", 2}, "--vsync\n--scale=2"}),
    ql::test::case_name);

TEST_F(GameOptionsTest, EqualLinesAreNotRewritten) {
  fs::create_directories(env_dir("stable"));
  write(opts("stable"), "--lang=fr\n--scale=2");
  struct stat before {};
  ASSERT_EQ(::stat(opts("stable").string().c_str(), &before), 0);
  ASSERT_TRUE(write_game_options(env_dir("stable"), {"fr", 2}).has_value());
  struct stat after {};
  ASSERT_EQ(::stat(opts("stable").string().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a replace would give the file a new inode";
}

TEST_F(GameOptionsTest, AnUnreadableFileFailsAndIsLeftAlone) {
  fs::create_directories(opts("stable"));  // a folder in the file's place cannot be read
  auto written = write_game_options(env_dir("stable"), {"fr", 2});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(opts("stable")));
  // A folder that is missing is no failure: nothing is installed there.
  EXPECT_TRUE(write_game_options(dir / "nowhere", {"fr", 2}).has_value());
}

TEST_F(GameOptionsTest, AFileThatIsNotUtf8GivesNoOptionsButKeepsItsLines) {
  install("stable");
  install("beta");
  write(opts("stable"), "--lang=fr\xFF\n--scale=3\n--name=\xFE");
  write(opts("beta"), "--lang=de");
  EXPECT_EQ(read_game_options(*app, "stable"), (GameOptions{"de", std::nullopt}));
  ASSERT_TRUE(write_game_options(env_dir("stable"), {{}, 2}).has_value());
  EXPECT_EQ(read(opts("stable")), "--lang=fr\xFF\n--scale=2\n--name=\xFE");
}

// A ".gameopts" that reads as absent (too large, not a regular file) holds the player's lines or is
// not a file at all: it is moved aside before ours is written, beside an older copy (".gameopts.bad")
// rather than over it.
struct UnfitCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::function<void(const fs::path& kept)> check;
};
void PrintTo(const UnfitCase& c, std::ostream* os) { *os << c.name; }

class UnfitOptionsFile : public GameOptionsTest, public ::testing::WithParamInterface<UnfitCase> {};

using test::make_fifo;

const std::string kLargeOptions = "--vsync\n" + std::string(kMaxGameOptionsBytes, '#');

TEST_P(UnfitOptionsFile, IsKeptAsideBeforeANewOneIsWritten) {
  const auto& c = GetParam();
  install("stable");
  write(env_dir("stable") / ".gameopts.bad", "an older copy");
  c.make(opts("stable"));
  const auto answer = set_game_options(*app, "fr", 2);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(read(opts("stable")), "--lang=fr\n--scale=2");
  // Read only when regular: a FIFO or a device link moved over it would block the read.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(env_dir("stable") / ".gameopts.bad")));
  EXPECT_EQ(read(env_dir("stable") / ".gameopts.bad"), "an older copy");
  c.check(env_dir("stable") / ".gameopts.bad.2");
  EXPECT_FALSE(fs::exists(fs::symlink_status(env_dir("stable") / ".gameopts.tmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnfitOptionsFile,
    ::testing::Values(UnfitCase{"too_large", [](const fs::path& p) { write(p, kLargeOptions); },
                                [](const fs::path& kept) { EXPECT_EQ(read(kept), kLargeOptions); }},
                      // Not on Windows: links through this C++ library, FIFOs, /dev.
                      UnfitCase{"link_to_a_large_file",
                                [](const fs::path& p) {
                                  write(p.parent_path().parent_path() / "mine", kLargeOptions);
                                  fs::create_symlink(p.parent_path().parent_path() / "mine", p);
                                },
                                [](const fs::path& kept) {
                                  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(kept)));
                                  EXPECT_EQ(read(kept), kLargeOptions) << "the linked file is untouched";
                                }},
                      UnfitCase{"link_to_a_device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                                [](const fs::path& kept) { EXPECT_EQ(fs::read_symlink(kept), "/dev/zero"); }},
                      UnfitCase{"fifo", make_fifo,
                                [](const fs::path& kept) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept))); }}),
    ql::test::case_name);

// The copies are bounded: once every name is taken, the oldest copy makes room for the new one.
TEST_F(GameOptionsTest, OnceEveryCopyNameIsTakenTheOldestCopyMakesRoom) {
  install("stable");
  const auto kept = [&](int n) {
    fs::path name = env_dir("stable") / ".gameopts.bad";
    if (n > 1) name += "." + std::to_string(n);
    return name;
  };
  for (int n = 1; n <= kMaxKeptCopies; ++n) {
    write(kept(n), "copy " + std::to_string(n));
    fs::last_write_time(kept(n), fs::file_time_type::clock::now() - std::chrono::minutes(n == 3 ? 60 : 10 - n));
  }
  write(opts("stable"), kLargeOptions);
  const auto answer = set_game_options(*app, "fr", 2);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(read(kept(3)), kLargeOptions);
  for (int n = 1; n <= kMaxKeptCopies; ++n) {
    if (n != 3) {
      EXPECT_EQ(read(kept(n)), "copy " + std::to_string(n));
    }
  }
  EXPECT_FALSE(fs::exists(env_dir("stable") / ".gameopts.bad.11"));
}

TEST_F(GameOptionsTest, AnUnfitFileThatCannotBeKeptAsideIsLeftAloneAndTheWriteFails) {
  install("stable");
  write(opts("stable"), kLargeOptions);
  // Every name a copy could take holds a folder.
  for (int n = 1; n <= kMaxKeptCopies; ++n) {
    fs::path name = env_dir("stable") / ".gameopts.bad";
    if (n > 1) name += "." + std::to_string(n);
    write(name / "inside", "a folder in the copy's place");
  }
  const auto answer = set_game_options(*app, "fr", 2);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, ErrorKind::Io);
  EXPECT_NE(answer.error().message.find(".gameopts is not a file the launcher can read and could not be kept aside"),
            std::string::npos)
      << answer.error().message;
  EXPECT_EQ(read(opts("stable")), kLargeOptions);
}

struct SetCase {
  const char* name;
  std::optional<std::string> language;
  std::optional<std::uint8_t> scale;
  std::optional<std::string> error;  // the message, or nothing for success
  std::optional<std::string> stored_language;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetGameOptions : public GameOptionsTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetGameOptions, ValidatesLanguageFirstThenScale) {
  const auto& c = GetParam();
  install("stable");
  auto answer = set_game_options(*app, c.language, c.scale);
  if (c.error) {
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, ErrorKind::InvalidOption);
    EXPECT_EQ(answer.error().message, *c.error);
    EXPECT_FALSE(fs::exists(opts("stable")));
    EXPECT_FALSE(settings_path(app->env()) && fs::exists(*settings_path(app->env())));
    return;
  }
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(load_settings(app->env()).game_language, c.stored_language);
  EXPECT_EQ((*answer)["language"], *c.stored_language);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetGameOptions,
                         ::testing::Values(SetCase{"trimmed_and_lowered", " FR ", 2, {}, "fr"},
                                           SetCase{"region", "pt-BR", {}, {}, "pt-br"},
                                           SetCase{"kelvin_sign_lowers_to_ascii", "\u212Ao", {}, {}, "ko"},
                                           SetCase{"one_letter", "f", 9, "Invalid language code", {}},
                                           SetCase{"underscore", "fr_FR", {}, "Invalid language code", {}},
                                           SetCase{"too_long", "zh-Hant-TW", {}, "Invalid language code", {}},
                                           SetCase{"non_ascii", "fran\u00E7ais", {}, "Invalid language code", {}},
                                           SetCase{"blank_is_invalid_not_absent", " ", {}, "Invalid language code", {}},
                                           SetCase{"scale_zero", {}, 0, "Scale must be between 1 and 4", {}},
                                           SetCase{"scale_five", {}, 5, "Scale must be between 1 and 4", {}}),
                         ql::test::case_name);

TEST_F(GameOptionsTest, SetWritesEveryInstalledEnvironmentAndAnswersWhatIsRead) {
  install("stable");
  install("beta");
  fs::create_directories(env_dir("nightly"));
  auto answer = set_game_options(*app, " FR ", 2);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(), R"({"language":"fr","scale":2})");
  EXPECT_EQ(read(opts("stable")), "--lang=fr\n--scale=2");
  EXPECT_EQ(read(opts("beta")), "--lang=fr\n--scale=2");
  const auto settings = load_settings(app->env());
  EXPECT_EQ(settings.game_language, "fr");
  EXPECT_EQ(settings.game_scale, 2);
}

TEST_F(GameOptionsTest, ReadTakesEachOptionFromThePreferredFolderFirstThenSettings) {
  install("stable");
  install("beta");
  write(opts("stable"), "--lang=EN\n--scale=+3");
  // An empty first language line hides the later one: the language comes from the other file.
  write(opts("beta"), "--lang=\n--lang=es\n--scale=07");
  ASSERT_TRUE(save_game_options_setting("de", 1, app->env()).has_value());

  EXPECT_EQ(read_game_options(*app, "stable"), (GameOptions{"en", 3}));
  EXPECT_EQ(read_game_options(*app, "beta"), (GameOptions{"en", 7}));
  EXPECT_EQ(read_game_options(*app, "nightly"), (GameOptions{"en", 3}));

  write(opts("stable"), "--scale=256");
  write(opts("beta"), "--scale=-1\n--lang= JA ");
  EXPECT_EQ(read_game_options(*app, std::nullopt), (GameOptions{"ja", 1}));

  // A folder without game.exe is not installed: neither read nor written.
  fs::remove(env_dir("beta") / "game.exe");
  EXPECT_EQ(read_game_options(*app, "beta"), (GameOptions{"de", 1}));
}

TEST_F(GameOptionsTest, SyncSpreadsTheLastEnvironmentsOptionsEverywhere) {
  install("stable");
  install("beta");
  write(opts("stable"), "--lang=en");
  write(opts("beta"), "--lang=ja\n--vsync");
  sync_game_options(*app, "beta");
  EXPECT_EQ(read(opts("stable")), "--lang=ja");
  EXPECT_EQ(read(opts("beta")), "--lang=ja\n--vsync");
  EXPECT_EQ(load_settings(app->env()).game_language, "ja");
}

TEST_F(GameOptionsTest, ApplyToOneEnvironmentNeedsNoGame) {
  fs::create_directories(env_dir("beta"));
  apply_game_options_env(*app, "beta", {"it", 4});
  EXPECT_EQ(read(opts("beta")), "--lang=it\n--scale=4");
  apply_game_options_env(*app, "nightly", {"it", 4});  // unknown: nothing, silently
}

TEST_F(GameOptionsTest, BothAbsentTouchesNoFileAndAnswersWhatIsHeld) {
  install("stable");
  write(opts("stable"), "--lang=en\r\n\r\n");
  auto answer = set_game_options(*app, std::nullopt, std::nullopt);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(), R"({"language":"en","scale":null})");
  EXPECT_EQ(read(opts("stable")), "--lang=en\r\n\r\n");
}

TEST_F(GameOptionsTest, WithoutAppdataNothingIsWritten) {
  app->env_vars().unset("APPDATA");
  install("stable");
  auto answer = set_game_options(*app, "fr", 2);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "APPDATA is not defined");
  EXPECT_FALSE(fs::exists(opts("stable")));
}

}  // namespace
}  // namespace ql
