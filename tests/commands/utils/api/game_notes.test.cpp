#include "commands/utils/api/game_notes.hpp"

#include <gtest/gtest.h>

#include "tests/support/online/online_fixture.hpp"

namespace ql {
namespace {

using standin::Answer;
using standin::ContentApiStandin;

class GameNotesTest : public ::testing::Test {
 protected:
  ContentApiStandin server;
  std::shared_ptr<test::FakeApp> app = test::app_for(server);
};

TEST_F(GameNotesTest, RefusalsSendNothing) {
  struct Case {
    std::string env;
    std::string version;
    AppError error;
  };
  const AppError bad_env = app_error(ErrorKind::InvalidEnv, "Unknown environment");
  const AppError bad_version = app_error(ErrorKind::InvalidOption, "Invalid version");
  const std::vector<Case> cases{
      {"Stable", "1.0", bad_env},
      {"", "1.0", bad_env},
      {"release", "1.0", bad_env},
      {"beta ", "1.0", bad_env},
      {"nightly", "x", bad_env},  // env is checked first
      {"stable", "", bad_version},
      {"stable", "1.0a", bad_version},
      {"stable", "1-0", bad_version},
      {"beta", "1 .0", bad_version},
      {"beta", "1.0/../../x", bad_version},
      {"beta", "\xD9\xA1", bad_version},  // ARABIC-INDIC DIGIT ONE
      {"stable", ".", bad_version},
      {"stable", "..", bad_version},
  };
  for (const auto& c : cases) {
    auto result = fetch_game_notes(*app, c.env, c.version);
    ASSERT_FALSE(result) << c.env << " / " << c.version;
    EXPECT_EQ(result.error(), c.error) << c.env << " / " << c.version;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(GameNotesTest, PathNamesTheApiChannel) {
  struct Case {
    std::string env;
    std::string version;
    std::string path;
  };
  const std::vector<Case> cases{
      {"stable", "1.2.0", "/games/notes/release/1.2.0"},
      {"beta", "1.3.0", "/games/notes/beta/1.3.0"},
      {"beta", "...", "/games/notes/beta/..."},
      {"stable", "1..2.", "/games/notes/release/1..2."},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    auto notes = fetch_game_notes(*app, c.env, c.version);
    ASSERT_TRUE(notes) << notes.error().message;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, c.path);
  }
}

TEST_F(GameNotesTest, BodyShapes) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> answer;  // the answer's JSON text, or nothing for a decoding failure
  };
  const std::vector<Case> cases{
      {"both", R"({"published_at":"2026-12-01","notes":"n","extra":[1]})",
       R"({"notes":"n","published_at":"2026-12-01"})"},
      {"no date", R"({"notes":"n"})", R"({"notes":"n","published_at":null})"},
      {"null date", R"({"notes":"n","published_at":null})", R"({"notes":"n","published_at":null})"},
      {"array form", R"(["n",null])", R"({"notes":"n","published_at":null})"},
      {"null notes", R"({"notes":null})", std::nullopt},
      {"no notes", R"({"published_at":"x"})", std::nullopt},
      {"numeric notes", R"({"notes":5})", std::nullopt},
      {"numeric date", R"({"notes":"n","published_at":5})", std::nullopt},
      {"repeated notes", R"({"notes":"a","notes":"b"})", std::nullopt},
      {"array of one", R"(["n"])", std::nullopt},
      {"array of three", R"(["n",null,1])", std::nullopt},
      {"trailing text", R"({"notes":"n"} {})", std::nullopt},
  };
  for (const auto& c : cases) {
    server.set_answer("/games/notes/release/1.0", Answer{200, {{"Content-Type", "application/json"}}, c.body});
    auto notes = fetch_game_notes(*app, "stable", "1.0");
    if (c.answer) {
      ASSERT_TRUE(notes) << c.name << ": " << notes.error().message;
      EXPECT_EQ(game_notes_json(*notes).dump(), *c.answer) << c.name;
    } else {
      ASSERT_FALSE(notes) << c.name;
      EXPECT_EQ(notes.error().kind, ErrorKind::Server) << c.name;
      EXPECT_EQ(notes.error().status, std::nullopt) << c.name;
    }
  }
}

TEST_F(GameNotesTest, NotFoundIsAnErrorNotEmptyNotes) {
  server.set_answer("/games/notes/beta/9.9", Answer{404, {}, R"({"error":"NO_NOTES","message":"No notes"})"});
  auto notes = fetch_game_notes(*app, "beta", "9.9");
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error(), (AppError{ErrorKind::Server, "No notes", 404, "NO_NOTES"}));
}

}  // namespace
}  // namespace ql
