#include "lib/settings_store.hpp"

#include "lib/folder_lock.hpp"

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/fake_app.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temporary_names.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

MapEnv env_with_appdata(std::optional<std::string> value) {
  MapEnv env;
  if (value) env.set("APPDATA", *value);
  return env;
}

using test::read_all;

void write_all(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  SettingsStoreTest() { env_.set("APPDATA", dir_.path().string()); }
  fs::path folder() const { return dir_.path() / "com.quillomarch.launcher"; }
  fs::path file() const { return folder() / "launcher_settings.json"; }

  test::TempDir dir_;
  MapEnv env_;
};

TEST_F(SettingsStoreTest, PathFollowsAppdata) {
  EXPECT_EQ(settings_path(env_), file());
  for (const char* value : {"", "relative", "./x"}) {
    EXPECT_FALSE(settings_path(env_with_appdata(value))) << value;
  }
  EXPECT_FALSE(settings_path(MapEnv()));
}

TEST_F(SettingsStoreTest, FirstChangeWritesTheExactLayout) {
  EXPECT_EQ(load_settings(env_), LauncherSettings{});
  ASSERT_TRUE(save_pad_style_setting("switch", env_));
  EXPECT_EQ(read_all(file()),
            "{\n"
            "  \"gpu_dedicated\": false,\n"
            "  \"install_dir\": null,\n"
            "  \"game_language\": null,\n"
            "  \"game_scale\": null,\n"
            "  \"controls\": {\n"
            "    \"keyboard\": {},\n"
            "    \"gamepad\": {},\n"
            "    \"pad_style\": \"switch\"\n"
            "  }\n"
            "}");
  EXPECT_FALSE(fs::exists(folder() / "launcher_settings.json.tmp"));
}

TEST_F(SettingsStoreTest, FilledRecordIsWrittenInOrderAndReadBack) {
  auto written = update_settings(
      [](LauncherSettings& s) {
        s.gpu_dedicated = true;
        s.install_dir = "/games/quillomarch";
        s.game_language = "fr";
        s.game_scale = 3;
        s.controls.keyboard = {{"UP", "KeyW"}, {"A", "KeyJ"}, {"\xC3\xA9", "Quote \"\\\n\x01"}};
        s.controls.gamepad = {{"B", "east"}};
      },
      env_);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_all(file()),
            "{\n"
            "  \"gpu_dedicated\": true,\n"
            "  \"install_dir\": \"/games/quillomarch\",\n"
            "  \"game_language\": \"fr\",\n"
            "  \"game_scale\": 3,\n"
            "  \"controls\": {\n"
            "    \"keyboard\": {\n"
            "      \"A\": \"KeyJ\",\n"
            "      \"UP\": \"KeyW\",\n"
            "      \"\xC3\xA9\": \"Quote \\\"\\\\\\n\\u0001\"\n"
            "    },\n"
            "    \"gamepad\": {\n"
            "      \"B\": \"east\"\n"
            "    },\n"
            "    \"pad_style\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_settings(env_), *written);
}

TEST_F(SettingsStoreTest, ControlsCompactFormKeepsItsKeyOrder) {
  ControlsSettings controls;
  controls.keyboard = {{"UP", "KeyW"}, {"A", "KeyJ"}};
  controls.pad_style = "xbox";
  EXPECT_EQ(controls_json(controls).dump(), R"({"keyboard":{"A":"KeyJ","UP":"KeyW"},"gamepad":{},"pad_style":"xbox"})");
}

TEST_F(SettingsStoreTest, FilesThatLoadAsTheDefaults) {
  const std::vector<std::string> files = {
      R"({"gpu_dedicated": null})",
      R"({"game_scale": 256})",
      R"({"game_scale": -1})",
      R"({"game_scale": 2.0})",
      R"({"game_scale": 2e0})",
      R"({"game_scale": "2"})",
      "\xEF\xBB\xBF{\"gpu_dedicated\": true}",
      R"({"gpu_dedicated": true} x)",
      std::string("{\"gpu_dedicated\": true}\0junk", 28),
      R"({"gpu_dedicated": true}{})",
      R"({"install_dir": "/a", "install_dir": "/b", "gpu_dedicated": true})",
      R"({"gpu_dedicated": true, "controls": null})",
      R"({"gpu_dedicated": true, "controls": {"keyboard": null}})",
      R"({"gpu_dedicated": true, "controls": {"keyboard": {"A": 5}}})",
      R"({"gpu_dedicated": true, "controls": {"pad_style": "xbox", "pad_style": "switch"}})",
      R"({"gpu_dedicated": true, "install_dir": 5})",
      R"([true, null, null, null, {}, "one too many"])",
      "{\"gpu_dedicated\": true, \"game_language\": \"\xFF\"}",
      R"({"gpu_dedicated": true)",
      "",
      "null",
      R"("settings")",
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    write_all(file(), text);
    EXPECT_EQ(load_settings(env_), LauncherSettings{});
  }
}

TEST_F(SettingsStoreTest, FilesThatLoad) {
  struct Case {
    std::string text;
    LauncherSettings expected;
  };
  LauncherSettings gpu_only;
  gpu_only.gpu_dedicated = true;
  LauncherSettings later_key_wins;
  later_key_wins.controls.keyboard = {{"A", "KeyK"}, {"B", "KeyL"}};
  LauncherSettings array_form;
  array_form.gpu_dedicated = true;
  array_form.install_dir = "/g";
  array_form.controls.pad_style = "xbox";
  LauncherSettings scale_edges;
  scale_edges.game_scale = 255;
  const std::vector<Case> cases = {
      {R"({"gpu_dedicated": true})", gpu_only},
      {R"({"gpu_dedicated": true, "theme": {"nested": [1, 2, null]}, "theme": 1})", gpu_only},
      {R"({"controls": {"keyboard": {"A": "KeyJ", "B": "KeyL", "A": "KeyK"}}})", later_key_wins},
      {R"([true, "/g", null, null, [{}, {}, "xbox"]])", array_form},
      {" \n{\"game_scale\": 255}\r\n\t ", scale_edges},
      {R"({})", LauncherSettings{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_all(file(), c.text);
    EXPECT_EQ(load_settings(env_), c.expected);
  }
}

TEST_F(SettingsStoreTest, NextChangeWritesAllKeysAndDropsUnknownOnes) {
  write_all(file(), R"({"gpu_dedicated": true, "theme": "dark"})");
  ASSERT_TRUE(save_game_options_setting("de", std::nullopt, env_));
  const std::string text = read_all(file());
  for (const char* key : {"\"gpu_dedicated\": true", "\"install_dir\": null", "\"game_language\": \"de\"",
                          "\"game_scale\": null", "\"controls\": {"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(text.find("theme"), std::string::npos);
}

TEST_F(SettingsStoreTest, NamedChangesTouchOnlyTheirFields) {
  ASSERT_TRUE(save_game_options_setting("fr", 2, env_));
  ASSERT_TRUE(save_game_options_setting("en", std::nullopt, env_));
  EXPECT_EQ(load_settings(env_).game_scale, 2) << "an absent scale keeps the stored one";
  ASSERT_TRUE(save_game_options_setting(std::nullopt, 4, env_));
  EXPECT_EQ(load_settings(env_).game_language, "en");

  ASSERT_TRUE(update_settings(
      [](LauncherSettings& s) {
        s.controls.keyboard["A"] = "KeyJ";
        s.controls.gamepad["B"] = "east";
      },
      env_));
  ASSERT_TRUE(save_pad_style_setting("playstation", env_));
  ASSERT_TRUE(reset_controls_setting(env_));
  auto after_reset = load_settings(env_);
  EXPECT_TRUE(after_reset.controls.keyboard.empty());
  EXPECT_TRUE(after_reset.controls.gamepad.empty());
  EXPECT_EQ(after_reset.controls.pad_style, "playstation");

  ASSERT_TRUE(save_install_dir_setting("/x/quillomarch", env_));
  EXPECT_EQ(load_settings(env_).install_dir, "/x/quillomarch");
  ASSERT_TRUE(save_install_dir_setting(std::nullopt, env_));
  EXPECT_FALSE(load_settings(env_).install_dir);

  ASSERT_TRUE(save_gpu_dedicated_setting(true, env_));
  auto last = load_settings(env_);
  EXPECT_TRUE(last.gpu_dedicated);
  EXPECT_EQ(last.game_language, "en");
  EXPECT_EQ(last.game_scale, 4);
}

TEST_F(SettingsStoreTest, WithoutAppdataLoadsDefaultsAndEveryChangeFails) {
  for (const MapEnv& env : {env_with_appdata(std::nullopt), env_with_appdata(""), env_with_appdata("rel")}) {
    EXPECT_EQ(load_settings(env), LauncherSettings{});
    std::vector<Result<void>> results;
    const auto drop = [](auto r) -> Result<void> {
      if (!r) return std::unexpected(r.error());
      return {};
    };
    results.push_back(save_gpu_dedicated_setting(true, env));
    results.push_back(drop(save_pad_style_setting("xbox", env)));
    results.push_back(drop(save_game_options_setting("fr", 1, env)));
    results.push_back(drop(save_install_dir_setting("/a", env)));
    results.push_back(drop(reset_controls_setting(env)));
    results.push_back(drop(update_settings([](LauncherSettings&) {}, env)));
    for (const auto& r : results) {
      ASSERT_FALSE(r);
      EXPECT_EQ(serialize_app_error(r.error()).dump(), R"({"kind":"io","message":"APPDATA is not defined"})");
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsBadCopyBeforeReplacement) {
  const std::string garbage = "{\"gpu_dedicated\": true, \"install_dir\": \"/my/games\", oops";
  write_all(file(), garbage);
  EXPECT_EQ(load_settings(env_), LauncherSettings{});
  EXPECT_FALSE(fs::exists(folder() / "launcher_settings.json.bad")) << "loads never write";
  ASSERT_TRUE(save_pad_style_setting("xbox", env_));
  EXPECT_EQ(read_all(folder() / "launcher_settings.json.bad"), garbage);
  LauncherSettings expected;
  expected.controls.pad_style = "xbox";
  EXPECT_EQ(load_settings(env_), expected);
  // A good file is not copied again: the copy keeps the player's old values.
  ASSERT_TRUE(save_pad_style_setting("switch", env_));
  EXPECT_EQ(read_all(folder() / "launcher_settings.json.bad"), garbage);
}

// A second unreadable file does not take the first one's copy: both sets of the player's lines stay.
TEST_F(SettingsStoreTest, ASecondUnreadableFileIsKeptBesideTheFirstCopy) {
  const std::string first = "{\"install_dir\": \"/my/games\", oops";
  const std::string second = "{\"game_language\": \"fr\" oops";
  write_all(file(), first);
  ASSERT_TRUE(save_pad_style_setting("xbox", env_));
  write_all(file(), second);
  ASSERT_TRUE(save_pad_style_setting("switch", env_));
  EXPECT_EQ(read_all(folder() / "launcher_settings.json.bad"), first);
  EXPECT_EQ(read_all(folder() / "launcher_settings.json.bad.2"), second);
  EXPECT_EQ(load_settings(env_).controls.pad_style, "switch");
}

TEST_F(SettingsStoreTest, WhatIsNotARegularFileOfASaneSizeLoadsAsDefaultsAndFailsAChange) {
  // A valid record, padded past the bound: only its size keeps it from loading.
  std::string large = R"({"gpu_dedicated": true, "game_language": "fr")";
  large += std::string(2 * 1024 * 1024, ' ');
  large += "}";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string says;
  };
  const std::vector<Case> cases{
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is not a regular file"},
      {"a 2 MiB file", [&](const fs::path& p) { write_all(p, large); }, "is larger than 1 MiB"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "is not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(folder());
    c.make(file());
    // Both return at once: neither blocks on a FIFO without writer nor reads /dev/zero forever.
    EXPECT_EQ(load_settings(env_), LauncherSettings{});
    auto changed = save_gpu_dedicated_setting(true, env_);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, ErrorKind::Io);
    EXPECT_NE(changed.error().message.find(file().string()), std::string::npos) << changed.error().message;
    EXPECT_NE(changed.error().message.find(c.says), std::string::npos) << changed.error().message;
    EXPECT_FALSE(fs::exists(folder() / "launcher_settings.json.bad")) << "nothing is copied from it";
    EXPECT_FALSE(fs::exists(folder() / "launcher_settings.json.tmp"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(file()))) << "what stands there is left alone";
    fs::remove_all(folder());
  }
}

TEST_F(SettingsStoreTest, ARegularFileAtTheBoundStillLoads) {
  std::string text = R"({"gpu_dedicated": true})";
  text += std::string(kMaxSettingsFileSize - text.size(), ' ');
  write_all(file(), text);
  EXPECT_TRUE(load_settings(env_).gpu_dedicated);
  write_all(file(), text + " ");
  EXPECT_FALSE(load_settings(env_).gpu_dedicated);
}

TEST_F(SettingsStoreTest, ALauncherHoldingTheLockFailsTheChangeWithinTheBound) {
  fs::create_directories(folder());
  const std::string folder_path = folder().string();  // no allocation after the fork
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Another launcher that stopped while it held the lock.
    const int fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  struct Case {
    std::string name;
    std::function<Result<LauncherSettings>()> change;
  };
  const std::vector<Case> cases{
      {"a short bound",
       [&] { return update_settings([](LauncherSettings& s) { s.gpu_dedicated = true; }, env_, Millis(50)); }},
      {"the product's bound", [&] { return save_pad_style_setting("switch", env_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto changed = c.change();
    ASSERT_FALSE(changed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "a bounded wait";
    EXPECT_EQ(changed.error().kind, ErrorKind::Io);
    EXPECT_NE(changed.error().message.find("Another launcher is using the settings"), std::string::npos)
        << changed.error().message;
    EXPECT_FALSE(fs::exists(file())) << "nothing was written";
  }

  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(save_pad_style_setting("switch", env_)) << "the lock is free again once its holder is gone";
}

// A change of this process that waits for another launcher holds the process's own lock meanwhile: a
// second change waits for it no longer than its own bound (the event loop's short one) either.
TEST_F(SettingsStoreTest, AChangeWaitingForAnotherLauncherHoldsBackOthersOnlyWithinTheirBound) {
  fs::create_directories(folder());
  auto other_launcher = FolderLock::acquire(folder(), Millis(0));  // another open: flock conflicts
  ASSERT_TRUE(other_launcher.has_value());
  std::optional<FolderLock> held(std::move(*other_launcher));

  std::promise<Result<LauncherSettings>> slow_done;
  std::thread slow([&] {
    slow_done.set_value(update_settings([](LauncherSettings& s) { s.gpu_dedicated = true; }, env_, Millis(86'400'000)));
  });
  // Short changes until one meets the slow change holding this process's lock (not the folder's).
  std::promise<std::vector<std::string>> quick_done;
  std::thread quick([&] {
    std::vector<std::string> messages;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      auto changed = save_pad_style_setting("switch", env_, Millis(5));
      messages.push_back(changed ? std::string("written") : changed.error().message);
      if (messages.back().find("are busy") != std::string::npos) break;
    }
    quick_done.set_value(std::move(messages));
  });
  auto quick_answer = quick_done.get_future();
  const bool answered = quick_answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  held.reset();  // the other launcher lets go: the slow change goes through
  slow.join();
  quick.join();
  ASSERT_TRUE(answered) << "a short change waited as long as the slow one";
  const auto messages = quick_answer.get();
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("The settings in " + file().string() + " are busy"), std::string::npos)
      << messages.back();
  for (const auto& message : messages) EXPECT_NE(message, "written");
  EXPECT_TRUE(slow_done.get_future().get().has_value());
  EXPECT_TRUE(load_settings(env_).gpu_dedicated);
}

TEST_F(SettingsStoreTest, FailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(save_pad_style_setting("xbox", env_));
  const std::string before = read_all(file());
  test::block_temporary_names(folder() / "launcher_settings.json.tmp");  // the temporary cannot be written
  auto result = save_pad_style_setting("switch", env_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
  EXPECT_NE(result.error().message.find("(os error "), std::string::npos);
  EXPECT_EQ(read_all(file()), before);
  test::unblock_temporary_names(folder() / "launcher_settings.json.tmp");
  EXPECT_TRUE(save_pad_style_setting("switch", env_)) << "a failed change blocks no later one";
}

TEST_F(SettingsStoreTest, FolderThatCannotBeCreatedFailsTheChange) {
  write_all(dir_.path() / "blocker", "file");
  MapEnv env = env_with_appdata((dir_.path() / "blocker").string());
  auto result = save_gpu_dedicated_setting(true, env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
}

TEST_F(SettingsStoreTest, ConcurrentChangesLoseNothingAndReadersSeeWholeFiles) {
  constexpr int kThreads = 8, kEach = 50;
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (writing) {
      std::ifstream in(file(), std::ios::binary);
      if (!in) continue;
      const std::string text(std::istreambuf_iterator<char>(in), {});
      ++reads;
      if (!parse_settings(text)) ++torn;
    }
  });
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        const std::string action = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (!update_settings([&](LauncherSettings& s) { s.controls.keyboard[action] = "KeyA"; }, env_)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(load_settings(env_).controls.keyboard.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(SettingsStoreTest, ProcessesSharingTheFileLoseNoChange) {
  constexpr int kProcesses = 4, kEach = 25;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)::read(gate[0], &byte, 1);  // returns when the parent closes the gate: all start together
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string action = "p" + std::to_string(p) + "_" + std::to_string(i);
        // A generous lock bound: under a loaded machine one process may wait long for its turn, and
        // what this test is about is that no change is lost.
        if (!update_settings([&](LauncherSettings& s) { s.controls.gamepad[action] = "south"; }, env_, Millis(120'000)))
          ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(load_settings(env_).controls.gamepad.size(), static_cast<std::size_t>(kProcesses * kEach));
}

}  // namespace
}  // namespace ql
