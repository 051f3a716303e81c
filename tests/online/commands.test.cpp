/*
 * Drives page commands by name through test::call_as_page against a FakeApp wired to a local
 * content server, checking each reply's ok flag and JSON value. The first test covers commands
 * answered from process-wide state (player_count and presence_state). The second covers commands
 * that read their arguments and query the server, plus the connectivity probe once the app's URLs
 * point at a refusing address.
 */
#include <gtest/gtest.h>

#include "commands/utils/ws/presence.hpp"
#include "online_fixture.hpp"
#include "tests/support/page_call.hpp"

namespace ql {
namespace {

using json = nlohmann::json;
using standin::ContentApiStandin;

class OnlineCommandsTest : public ::testing::Test {
 protected:
  // Each call takes the same path a page would, so replies carry the page's ok/value shape; args
  // defaults to an empty JSON object, not null.
  test::PageReply call(const std::string& name, json args = json::object()) {
    return test::call_as_page(app, name, std::move(args));
  }

  ContentApiStandin server;
  // app is built from server, which works because server is declared first and so is constructed
  // first.
  std::shared_ptr<test::FakeApp> app = test::app_for(server);
};

TEST_F(OnlineCommandsTest, InlineRowsAnswerFromProcessState) {
  const auto base = call("get_api_base");
  EXPECT_TRUE(base.ok);
  EXPECT_EQ(base.value, server.base_url());

  player_count().store(17);
  EXPECT_EQ(call("get_current_player_count").value, 17);
  // player_count() is shared process state, so the test stores 0 again rather than leaving 17
  // behind.
  player_count().store(0);
  EXPECT_EQ(call("get_current_player_count").value, 0);

  // The generation counter shows whether set_presence wrote anything; a non-string env must be
  // refused with an error text naming the field.
  const auto before = presence_state().read().generation;
  const auto refused = call("set_presence", {{"env", 5}, {"version", "1.0"}});
  EXPECT_FALSE(refused.ok);
  ASSERT_TRUE(refused.value.is_string());
  EXPECT_NE(refused.value.get<std::string>().find("env"), std::string::npos);
  EXPECT_EQ(presence_state().read().generation, before) << "a refused call leaves the presence alone";

  // An empty version string is accepted, and a successful store answers null.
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

  // A matching etag gives a fixed reply with null etag and data; comparing the dumped text makes
  // key order count too.
  const auto same = call("get_content", {{"doc", "news"}, {"etag", "\"news-3\""}});
  EXPECT_EQ(same.value.dump(), R"({"not_modified":true,"etag":null,"data":null})");

  // A non-string etag is an argument error with plain text, whereas a null etag passes and an
  // unknown document fails with a kind/message object.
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

}  // namespace
}  // namespace ql
