#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/command_table.hpp"
#include "commands/utils/ws/live_status.hpp"
#include "commands/utils/ws/presence.hpp"
#include "lib/dispatch.hpp"
#include "platform/thread_count.hpp"
#include "shell/router.hpp"
#include "tests/support/online/online_fixture.hpp"
#include "tests/support/page_call.hpp"

namespace ql {
namespace {

using json = nlohmann::json;
using standin::Answer;
using standin::ContentApiStandin;

class OnlineCommandsTest : public ::testing::Test {
 protected:
  test::PageReply call(const std::string& name, json args = json::object()) {
    return test::call_as_page(app, name, std::move(args));
  }

  ContentApiStandin server;
  std::shared_ptr<test::FakeApp> app = test::app_for(server);
};

using platform::thread_count;

TEST_F(OnlineCommandsTest, SequentialContentCallsUseOneConnection) {
  for (int i = 0; i < 20; ++i) {
    const auto news = call("get_content", {{"doc", i % 2 == 0 ? "news" : "team"}});
    ASSERT_TRUE(news.ok) << news.value.dump();
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 20u);
  for (const auto& r : seen) EXPECT_EQ(r.connection, seen.front().connection) << r.target;
}

TEST_F(OnlineCommandsTest, ContentCallsInFlightHoldNoThreadAndEndWhenTheServerGoes) {
  ASSERT_TRUE(call("get_content", {{"doc", "news"}}).ok);  // the client and the pools are up
  const std::size_t before = thread_count();

  std::optional<ContentApiStandin> silent(std::in_place);
  silent->set_misbehaviour("", standin::Misbehaviour::Silent);
  auto silent_app = test::app_for(*silent);
  silent_app->timings_mut().http_request_timeout = std::chrono::minutes(10);
  constexpr int kCalls = 30;  // within the connections one host may have at once
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto failed = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kCalls; ++i) {
    Request request;
    request.name = "get_content";
    request.args = {{"doc", "credits"}};
    request.app = silent_app;
    request.resolver = Resolver([answered, failed](bool ok, PageValue) {
      if (!ok) ++*failed;
      ++*answered;
    });
    ASSERT_TRUE(dispatch_request(command_table(), request));
  }
  ASSERT_TRUE(test::eventually([&] { return silent->request_count("/content/credits") == kCalls; }));
  // Idle pool workers may linger, but none waits on a request.
  EXPECT_TRUE(test::eventually([&] { return thread_count() < before + kCalls / 2; }))
      << thread_count() << " threads, " << before << " before the calls";
  EXPECT_EQ(answered->load(), 0);

  silent.reset();
  ASSERT_TRUE(test::eventually([&] { return answered->load() == kCalls; })) << answered->load() << " answered";
  EXPECT_EQ(failed->load(), kCalls);
}

TEST_F(OnlineCommandsTest, InlineRowsAnswerFromProcessState) {
  const auto base = call("get_api_base");
  EXPECT_TRUE(base.ok);
  EXPECT_EQ(base.value, server.base_url());

  player_count().store(17);
  EXPECT_EQ(call("get_current_player_count").value, 17);
  player_count().store(0);
  EXPECT_EQ(call("get_current_player_count").value, 0);

  const auto before = presence_state().read().generation;
  const auto refused = call("set_presence", {{"env", 5}, {"version", "1.0"}});
  EXPECT_FALSE(refused.ok);
  ASSERT_TRUE(refused.value.is_string());
  EXPECT_NE(refused.value.get<std::string>().find("env"), std::string::npos);
  EXPECT_EQ(presence_state().read().generation, before) << "a refused call leaves the presence alone";

  const auto stored = call("set_presence", {{"env", "nightly"}, {"version", ""}});
  EXPECT_TRUE(stored.ok);
  EXPECT_EQ(stored.value, nullptr);
  EXPECT_EQ(presence_state().read().value, (Presence{"nightly", ""}));
}

TEST_F(OnlineCommandsTest, AsyncRowsReadTheirArgumentsAndAnswerJson) {
  const auto images = call("get_banner_images");
  ASSERT_TRUE(images.ok) << images.value.dump();
  ASSERT_TRUE(images.value.is_array());
  EXPECT_EQ(images.value.size(), 3u);
  EXPECT_EQ(images.value[0]["url"], server.base_url() + "/banners/1.svg");

  const auto versions = call("get_content_versions");
  ASSERT_TRUE(versions.ok);
  EXPECT_EQ(versions.value["news"]["version"], 3);

  const auto news = call("get_content", {{"doc", "news"}});
  ASSERT_TRUE(news.ok) << news.value.dump();
  EXPECT_EQ(news.value["not_modified"], false);
  EXPECT_EQ(news.value["etag"], "\"news-3\"");
  EXPECT_EQ(news.value["data"]["version"], 3);

  const auto same = call("get_content", {{"doc", "news"}, {"etag", "\"news-3\""}});
  EXPECT_EQ(same.value.dump(), R"({"not_modified":true,"etag":null,"data":null})");

  const auto bad_tag = call("get_content", {{"doc", "news"}, {"etag", 5}});
  EXPECT_FALSE(bad_tag.ok);
  EXPECT_TRUE(bad_tag.value.is_string()) << "an argument error is the shell's text";

  const auto unknown = call("get_content", {{"doc", "faq"}, {"etag", nullptr}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, (json{{"kind", "invalid_option"}, {"message", "Unknown document"}}));

  const auto notes = call("get_game_notes", {{"env", "beta"}, {"version", "1.3.0"}});
  ASSERT_TRUE(notes.ok) << notes.value.dump();
  EXPECT_TRUE(notes.value["notes"].is_string());
  EXPECT_TRUE(notes.value.contains("published_at"));
  EXPECT_EQ(server.requests().back().target, "/games/notes/beta/1.3.0");

  EXPECT_EQ(call("has_internet_access").value, true);
  app->set_api_base_url(test::refused_base_url());
  app->set_connectivity_url(test::refused_base_url() + "/generate_204");
  const auto offline = call("has_internet_access");
  EXPECT_TRUE(offline.ok) << "the probe never rejects";
  EXPECT_EQ(offline.value, false);
}

// JSON from outside that nests deeper than the strict reader's bound: each command fails as a server
// fault (the body is undecodable), a push is ignored, a call frame is refused, and the process, whose
// copies and serialisations of such a value would recurse, stays up.
TEST_F(OnlineCommandsTest, TooDeeplyNestedJsonFromOutsideIsRefused) {
  enum class Source { Banner, Content, Push, CallFrame };
  struct Case {
    std::string name;
    Source source;
    std::size_t depth;
  };
  std::vector<Case> cases;
  for (const std::size_t depth : {std::size_t{1'000}, std::size_t{100'000}}) {
    cases.push_back({"a banner answer", Source::Banner, depth});
    cases.push_back({"a content document", Source::Content, depth});
    cases.push_back({"a content_updated push", Source::Push, depth});
    cases.push_back({"a call frame", Source::CallFrame, depth});
  }

  PresenceState presence;
  std::atomic<std::uint64_t> count{0};
  std::jthread channel([this, &presence, &count](std::stop_token stop) {
    LiveStatusOptions options;
    options.presence = &presence;
    options.count = &count;
    options.stop = stop;
    options.log = [](std::string_view) {};
    run_live_status(app, options);
  });
  ASSERT_TRUE(server.wait_for_connections(1, std::chrono::seconds(10)));
  std::size_t pushes_after = 0;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " nested " + std::to_string(c.depth) + " deep");
    const std::string deep = std::string(c.depth, '[') + std::string(c.depth, ']');
    switch (c.source) {
      case Source::Banner:
      case Source::Content: {
        const std::string path = c.source == Source::Banner ? "/content/images" : "/content/news";
        server.set_answer(path, Answer{200, {{"Content-Type", "application/json"}}, deep});
        const auto reply =
            c.source == Source::Banner ? call("get_banner_images") : call("get_content", {{"doc", "news"}});
        server.clear_answer(path);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value["kind"], "server") << reply.value.dump();
        EXPECT_FALSE(reply.value.contains("status")) << "a decoding fault, not a status";
        ASSERT_TRUE(reply.value["message"].is_string());
        EXPECT_NE(reply.value["message"].get<std::string>().find("nesting deeper than"), std::string::npos)
            << reply.value.dump();
        EXPECT_EQ(reply.value["message"].get<std::string>().find("json.exception"), std::string::npos);
        break;
      }
      case Source::Push: {
        server.push_text(R"({"type":"content_updated","value":)" + deep + "}");
        // A readable push behind it is the proof that the deep one was read and dropped.
        server.push_text(R"({"type":"content_updated","value":"after"})");
        ++pushes_after;
        ASSERT_TRUE(test::eventually([&] { return test::payloads(*app, "content_updated").size() == pushes_after; }));
        for (const auto& payload : test::payloads(*app, "content_updated")) EXPECT_EQ(payload, "after");
        break;
      }
      case Source::CallFrame: {
        const auto frame = shell::parse_call_frame_text(R"({"id":7,"cmd":"get_api_base","args":{"x":)" + deep + "}}");
        ASSERT_FALSE(frame);
        EXPECT_NE(frame.error().message.find("nesting deeper than"), std::string::npos) << frame.error().message;
        break;
      }
    }
  }
  EXPECT_EQ(server.connections(), 1u) << "the channel stayed on its connection";
  EXPECT_EQ(call("get_api_base").value, server.base_url()) << "and the launcher goes on answering";

  // Within the bound the same frame is read.
  const auto shallow = shell::parse_call_frame_text(R"({"id":7,"cmd":"get_api_base","args":{"x":[[[]]]}})");
  ASSERT_TRUE(shallow) << shallow.error().message;
  EXPECT_EQ(shallow->args["x"], json::parse("[[[]]]"));
}

}  // namespace
}  // namespace ql
