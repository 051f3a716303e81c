/*
 * Tests dispatch_request over a table of command rows. It covers how each row reads and
 * type-checks its named arguments before its body runs, and that names must match exactly with
 * unhandled requests left untouched. It checks how a body's result, failure or throw becomes a
 * reply, and that async bodies run concurrently without blocking the caller. Every handled request
 * must be answered even when its task is dropped, the app handle is null or the resolver is
 * destroyed. Replies are caught in a ReplySlot and collected with wait().
 */
#include "lib/dispatch.hpp"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/fake_app.hpp"
#include "tests/support/rendezvous.hpp"

namespace ql {
namespace {

using nlohmann::json;
using test::FakeApp;
using test::PageReply;
using test::ReplySlot;

// Gives the optional's value or JSON null, so echoed records show an absent argument as null.
json optional_json(const auto& value) { return value ? json(*value) : json(); }

// A table whose bodies echo what they received, so each case shows what reached the body.
class DispatchTest : public ::testing::Test {
 protected:
  // Every body bumps calls_ and echoes what it received, so one reply shows both that the body ran
  // and which values the table handed it.
  DispatchTest() {
    table_ = {
        sync_command(
            "set_presence",
            [this](AppHandle&, std::string env, std::string version) {
              ++calls_;
              return json{{"env", env}, {"version", version}};
            },
            arg::text("env"), arg::text("version")),
        sync_command(
            "get_content",
            [this](AppHandle&, std::string doc, std::optional<std::string> etag) {
              ++calls_;
              return json{{"doc", doc}, {"etag", optional_json(etag)}};
            },
            arg::text("doc"), arg::optional_text("etag")),
        sync_command(
            "launch",
            [this](AppHandle&, std::string env, std::optional<bool> allow) {
              ++calls_;
              return json{{"env", env}, {"allowMultiple", optional_json(allow)}};
            },
            arg::text("env"), arg::optional_boolean("allowMultiple")),
        sync_command(
            "set_game_options",
            [this](AppHandle&, std::optional<std::string> language, std::optional<std::uint8_t> scale) {
              ++calls_;
              return json{{"language", optional_json(language)}, {"scale", optional_json(scale)}};
            },
            arg::optional_text("language"), arg::optional_u8("scale")),
        sync_command(
            "set_gpu_preference",
            [this](AppHandle&, bool enabled) {
              ++calls_;
              return json{{"enabled", enabled}};
            },
            arg::boolean("enabled")),
        sync_command(
            "download",
            [this](AppHandle&, std::optional<double> size) {
              ++calls_;
              return json{{"size_mb", optional_json(size)}};
            },
            arg::optional_number("size_mb")),
        async_command(
            "get_game_notes",
            [this](AppHandle&, std::string env) {
              ++calls_;
              return json(env);
            },
            arg::text("env")),
    };
  }

  // Fails the test if the table does not claim the name or no reply arrives. An empty PageReply is
  // returned in that case so the case loop can go on.
  PageReply call(const std::string& name, json args) {
    ReplySlot slot;
    Request request = test::make_request(name, std::move(args), slot, app_);
    EXPECT_TRUE(dispatch_request(table_, request)) << name;
    auto reply = slot.wait();
    EXPECT_TRUE(reply) << name << " was never answered";
    return reply.value_or(PageReply{});
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::vector<CommandRow> table_;
  // Atomic because async bodies bump it from another thread.
  std::atomic<int> calls_{0};
};

struct ArgCase {
  std::string command;
  json args;
  // The body's view of its arguments when accepted, or the rejection text.
  json received;
  // Empty means the call must succeed; otherwise this is the exact rejection text.
  std::string error;
};

TEST_F(DispatchTest, ArgumentsAreReadByTheTable) {
  // The expectation shared by every u8 rejection, appended after the value that was found.
  const std::string u8 = "expected a whole number from 0 to 255";
  // Extra members are ignored, and null arguments count as every field missing. Optional readers
  // accept an absent or null member but refuse any other wrong type. Integers are read as numbers
  // and become doubles, so 0 echoes as 0.0, while negative numbers are refused. The u8 reader
  // takes only integer-written values from 0 to 255: 300 and -1 are invalid values, while 2.5, and
  // even 2.0 written with a point, are invalid types.
  const std::vector<ArgCase> cases = {
      {"set_presence", {{"env", "stable"}, {"version", "1.0"}}, {{"env", "stable"}, {"version", "1.0"}}, ""},
      {"set_presence", {{"env", "nowhere"}, {"version", ""}, {"extra", 1}}, {{"env", "nowhere"}, {"version", ""}}, ""},
      {"set_presence",
       {{"env", 5}, {"version", "1"}},
       nullptr,
       "invalid args `env` for command `set_presence`: invalid type: integer `5`, expected a string"},
      {"set_presence",
       {{"env", nullptr}, {"version", "1"}},
       nullptr,
       "invalid args `env` for command `set_presence`: invalid type: null, expected a string"},
      {"set_presence",
       {{"version", "1"}},
       nullptr,
       "invalid args `env` for command `set_presence`: missing field `env`"},
      {"set_presence",
       {{"env", "beta"}, {"version", 1.5}},
       nullptr,
       "invalid args `version` for command `set_presence`: invalid type: floating point `1.5`, expected a string"},
      // The first fault in the table's order is the one reported.
      {"set_presence",
       {{"env", true}},
       nullptr,
       "invalid args `env` for command `set_presence`: invalid type: boolean `true`, expected a string"},
      {"set_presence", nullptr, nullptr, "invalid args `env` for command `set_presence`: missing field `env`"},

      {"get_content", {{"doc", "news"}}, {{"doc", "news"}, {"etag", nullptr}}, ""},
      {"get_content", {{"doc", "news"}, {"etag", nullptr}}, {{"doc", "news"}, {"etag", nullptr}}, ""},
      {"get_content", {{"doc", "news"}, {"etag", "W/\"1\""}}, {{"doc", "news"}, {"etag", "W/\"1\""}}, ""},
      {"get_content",
       {{"doc", "news"}, {"etag", 5}},
       nullptr,
       "invalid args `etag` for command `get_content`: invalid type: integer `5`, expected a string"},

      {"download", json::object(), {{"size_mb", nullptr}}, ""},
      {"download", {{"size_mb", nullptr}}, {{"size_mb", nullptr}}, ""},
      {"download", {{"size_mb", 12.5}}, {{"size_mb", 12.5}}, ""},
      {"download", {{"size_mb", 0}}, {{"size_mb", 0.0}}, ""},
      {"download",
       {{"size_mb", -1}},
       nullptr,
       "invalid args `size_mb` for command `download`: invalid type: integer `-1`, expected a number of 0 or more"},
      {"download",
       {{"size_mb", "12"}},
       nullptr,
       "invalid args `size_mb` for command `download`: invalid type: string \"12\", expected a number of 0 or more"},

      {"launch", {{"env", "stable"}}, {{"env", "stable"}, {"allowMultiple", nullptr}}, ""},
      {"launch", {{"env", "stable"}, {"allowMultiple", nullptr}}, {{"env", "stable"}, {"allowMultiple", nullptr}}, ""},
      {"launch", {{"env", "stable"}, {"allowMultiple", true}}, {{"env", "stable"}, {"allowMultiple", true}}, ""},
      {"launch",
       {{"env", "stable"}, {"allowMultiple", "true"}},
       nullptr,
       "invalid args `allowMultiple` for command `launch`: invalid type: string \"true\", expected a boolean"},
      {"launch",
       {{"env", "stable"}, {"allowMultiple", 1}},
       nullptr,
       "invalid args `allowMultiple` for command `launch`: invalid type: integer `1`, expected a boolean"},

      {"set_game_options", {{"scale", 0}}, {{"language", nullptr}, {"scale", 0}}, ""},
      {"set_game_options", {{"scale", 255}}, {{"language", nullptr}, {"scale", 255}}, ""},
      {"set_game_options",
       {{"scale", 300}},
       nullptr,
       "invalid args `scale` for command `set_game_options`: invalid value: integer `300`, " + u8},
      {"set_game_options",
       {{"scale", -1}},
       nullptr,
       "invalid args `scale` for command `set_game_options`: invalid value: integer `-1`, " + u8},
      {"set_game_options",
       {{"scale", 2.5}},
       nullptr,
       "invalid args `scale` for command `set_game_options`: invalid type: floating point `2.5`, " + u8},
      {"set_game_options", json::parse(R"({"scale": 2.0})"), nullptr,
       "invalid args `scale` for command `set_game_options`: invalid type: floating point `2.0`, " + u8},
      {"set_game_options",
       {{"scale", "2"}},
       nullptr,
       "invalid args `scale` for command `set_game_options`: invalid type: string \"2\", " + u8},
      {"set_game_options", {{"scale", nullptr}, {"language", "fr"}}, {{"language", "fr"}, {"scale", nullptr}}, ""},
      {"set_game_options", json::object(), {{"language", nullptr}, {"scale", nullptr}}, ""},

      {"set_gpu_preference", {{"enabled", false}}, {{"enabled", false}}, ""},
      {"set_gpu_preference",
       {{"enabled", nullptr}},
       nullptr,
       "invalid args `enabled` for command `set_gpu_preference`: invalid type: null, expected a boolean"},

      // Async rows read their arguments inside the task, with the same texts.
      {"get_game_notes", {{"env", "beta"}}, "beta", ""},
      {"get_game_notes",
       {{"env", 7}},
       nullptr,
       "invalid args `env` for command `get_game_notes`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Comparing calls_ before and after proves the body ran exactly once when the arguments were
    // accepted, and never when they were rejected.
    const int before = calls_;
    const auto reply = call(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(reply.ok) << reply.value.dump();
      EXPECT_EQ(reply.value, c.received);
      EXPECT_EQ(calls_, before + 1);
    } else {
      EXPECT_FALSE(reply.ok);
      ASSERT_TRUE(reply.value.is_string()) << "argument errors are plain texts, not records";
      EXPECT_EQ(reply.value.get<std::string>(), c.error);
      EXPECT_EQ(calls_, before) << "the body must not run";
    }
  }
}

// Wrong case, added blanks, a truncated name, a plugin-style name and an embedded NUL are all
// unmatched. The NUL name is built with an explicit length so the byte stays part of the string.
TEST_F(DispatchTest, NamesMatchExactly) {
  for (const std::string& name :
       std::vector<std::string>{"Set_presence", "set_presence ", " set_presence", "", "plugin:x|y", "set_presenc",
                                std::string("set_presence\0", 13)}) {
    ReplySlot slot;
    Request request = test::make_request(name, {{"env", "a"}, {"version", "b"}}, slot, app_);
    EXPECT_FALSE(dispatch_request(table_, request)) << name;
    // An unmatched name returns false without touching the resolver, so another handler can still
    // take and answer the request.
    EXPECT_TRUE(request.resolver.pending()) << "a request that is not handled stays untouched";
    EXPECT_EQ(request.name, name);
  }
  // None of the rejected names reached any body.
  EXPECT_EQ(calls_, 0);
  // The not-found text wraps the name as given.
  EXPECT_EQ(command_not_found_text("get_api_bas"), "Command get_api_bas not found");
}

// A failed Result rejects with the error's full record. A void body or a successful Result<void>
// answers null, and a value is serialised. A throw from a sync or an async body becomes an Io
// error whose message is "command failed: " followed by the exception's text.
TEST(DispatchOutcome, BodiesAnswerInTheirForms) {
  auto app = std::make_shared<FakeApp>();
  const std::vector<CommandRow> table = {
      sync_command("fails",
                   [](AppHandle&) -> Result<int> {
                     return std::unexpected(AppError{ErrorKind::Server, "Gone", 410, "GONE"});
                   }),
      sync_command("nothing", [](AppHandle&) {}),
      sync_command("void_result", [](AppHandle&) -> Result<void> { return {}; }),
      sync_command("void_failure",
                   [](AppHandle&) -> Result<void> {
                     return std::unexpected(app_error(ErrorKind::Busy, "The game is being moved"));
                   }),
      sync_command("value",
                   [](AppHandle&) -> Result<std::vector<std::string>> {
                     return std::vector<std::string>{"a", "b"};
                   }),
      sync_command("throws", [](AppHandle&) -> int { throw std::runtime_error("boom"); }),
      async_command("async_throws", [](AppHandle&) -> int { throw std::runtime_error("late boom"); }),
      async_command("async_fails",
                    [](AppHandle&) -> Result<int> {
                      return std::unexpected(app_error(ErrorKind::InvalidEnv, "Unknown environment"));
                    }),
  };
  struct Case {
    const char* name;
    bool ok;
    std::string dump;
  };
  const std::vector<Case> cases = {
      {"fails", false, R"({"code":"GONE","kind":"server","message":"Gone","status":410})"},
      {"nothing", true, "null"},
      {"void_result", true, "null"},
      {"void_failure", false, R"({"kind":"busy","message":"The game is being moved"})"},
      {"value", true, R"(["a","b"])"},
      {"throws", false, R"({"kind":"io","message":"command failed: boom"})"},
      {"async_throws", false, R"({"kind":"io","message":"command failed: late boom"})"},
      {"async_fails", false, R"({"kind":"invalid_env","message":"Unknown environment"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplySlot slot;
    Request request = test::make_request(c.name, json::object(), slot, app);
    ASSERT_TRUE(dispatch_request(table, request));
    auto reply = slot.wait();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_EQ(reply->value.dump(), c.dump);
  }
}

TEST(DispatchOutcome, AsyncBodiesRunSideBySideAndTheHandlerDoesNotWait) {
  auto app = std::make_shared<FakeApp>();
  // The bodies only meet when both run at the same time; each answers whether they met.
  auto both_running = std::make_shared<test::Rendezvous>(2);
  auto release = std::make_shared<test::Rendezvous>(1);
  auto finished = std::make_shared<std::atomic<int>>(0);
  const std::vector<CommandRow> table = {
      async_command("wait",
                    [=](AppHandle&) {
                      const bool met = both_running->arrive_and_wait();
                      release->wait();
                      ++*finished;
                      return met;
                    }),
  };
  ReplySlot first, second;
  Request a = test::make_request("wait", json::object(), first, app);
  Request b = test::make_request("wait", json::object(), second, app);
  ASSERT_TRUE(dispatch_request(table, a));
  // Each dispatch returns right after handing the body to the runtime, so the second is dispatched
  // while the first body is still blocked.
  ASSERT_TRUE(dispatch_request(table, b));
  // Both handler calls returned while the bodies are still held by `release`.
  EXPECT_EQ(*finished, 0);
  EXPECT_FALSE(first.answered());
  EXPECT_FALSE(second.answered());
  // Only now are the bodies let go; each then finishes and answers its own slot.
  release->arrive_and_wait();
  auto ra = first.wait(), rb = second.wait();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->value, json(true));
  EXPECT_EQ(rb->value, json(true));
  EXPECT_EQ(*finished, 2);
}

// A run time that cannot run anything: every job it is handed is destroyed unrun.
class DroppingRuntime final : public TaskRuntime {
 public:
  void spawn(std::function<void()> task) override { task = nullptr; }
  void spawn_blocking(std::function<void()> work) override { work = nullptr; }
};

TEST(DispatchOutcome, AsyncRequestWhoseTaskNeverRunsIsStillAnswered) {
  auto app = std::make_shared<FakeApp>();
  // The runtime is replaced before dispatch, so the async row's task goes to DroppingRuntime and
  // is destroyed unrun.
  app->set_runtime(std::make_unique<DroppingRuntime>());
  bool ran = false;
  const std::vector<CommandRow> table = {async_command("never", [&](AppHandle&) { ran = true; })};
  ReplySlot slot;
  Request request = test::make_request("never", json::object(), slot, app);
  ASSERT_TRUE(dispatch_request(table, request));
  auto reply = slot.wait();
  ASSERT_TRUE(reply) << "the page would wait for ever";
  EXPECT_FALSE(reply->ok);
  // The dropped task still produces an Io rejection, and the body never ran.
  EXPECT_EQ(reply->value.at("kind"), "io");
  EXPECT_FALSE(ran);
}

TEST(DispatchOutcome, RequestWithoutApplicationHandleIsAnsweredWithIoError) {
  const std::vector<CommandRow> table = {sync_command("x", [](AppHandle&) { return 1; })};
  ReplySlot slot;
  // A null app handle: the row still claims the request, but it answers with an Io rejection
  // instead of calling the body.
  Request request = test::make_request("x", json::object(), slot, nullptr);
  ASSERT_TRUE(dispatch_request(table, request));
  auto reply = slot.wait();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value.at("kind"), "io");
}

TEST(DispatchOutcome, DroppedResolverRejectsWithIoError) {
  ReplySlot slot;
  {
    // Moving hands the pending reply to the new resolver; the moved-from one is no longer pending.
    Resolver resolver = slot.resolver();
    Resolver moved = std::move(resolver);
    EXPECT_FALSE(resolver.pending());
    EXPECT_TRUE(moved.pending());
  }
  // Destroying the still-pending resolver at the end of the block rejects the request with an Io
  // error, so a lost resolver cannot leave the page waiting.
  auto reply = slot.wait();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value.at("kind"), "io");
}

}  // namespace
}  // namespace ql
