#include "commands/utils/api/content.hpp"

#include <gtest/gtest.h>

#include "tests/support/online/listed_roots.hpp"
#include "tests/support/online/online_fixture.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

using standin::Answer;
using standin::ContentApiStandin;
using standin::Document;

class ContentTest : public ::testing::Test {
 protected:
  ContentApiStandin server;
  std::shared_ptr<test::FakeApp> app = test::app_for(server);
};

TEST_F(ContentTest, BannerImagesAndVersionsAreTheBodiesAsValues) {
  server.set_answer("/content/images", Answer{200,
                                              {{"Content-Type", "application/json"}},
                                              R"([{"url":"https://cdn/b.png"}, {"url":"https://cdn/a.png"}])"});
  auto images = get_banner_images(*app);
  ASSERT_TRUE(images) << images.error().message;
  EXPECT_EQ(images->dump(), R"([{"url":"https://cdn/b.png"},{"url":"https://cdn/a.png"}])");

  server.set_answer("/content/versions",
                    Answer{200, {}, R"({ "team": {"version": 3}, "news": {"version": 1}, "news": {"version": 12} })"});
  auto versions = get_content_versions(*app);
  ASSERT_TRUE(versions) << versions.error().message;
  // Members stay in the order the server sent them; a repeated key keeps its last value.
  EXPECT_EQ(versions->dump(), R"({"team":{"version":3},"news":{"version":12}})");
}

TEST_F(ContentTest, FailuresMapToTheirKinds) {
  server.set_answer("/content/images", Answer{503, {}, R"({"error":"MAINTENANCE","message":"Back soon"})"});
  auto failed = get_banner_images(*app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (AppError{ErrorKind::Server, "Back soon", 503, "MAINTENANCE"}));

  server.set_answer("/content/versions", Answer{200, {}, "not json"});
  auto undecodable = get_content_versions(*app);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind, ErrorKind::Server);
  EXPECT_EQ(undecodable.error().status, std::nullopt);

  server.set_answer("/content/versions", Answer{200, {}, ""});
  auto empty = get_content_versions(*app);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, ErrorKind::Server);

  app->set_api_base_url(test::refused_base_url());
  auto unreachable = get_content_versions(*app);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, ErrorKind::Network);
  EXPECT_EQ(unreachable.error().status, std::nullopt);
}

TEST_F(ContentTest, RefusalsSendNothing) {
  struct Case {
    std::string doc;
    std::optional<std::string> etag;
    std::string message;
  };
  const std::vector<Case> cases{
      {"News", std::nullopt, "Unknown document"},
      {" news", std::nullopt, "Unknown document"},
      {"news ", std::nullopt, "Unknown document"},
      {"", std::nullopt, "Unknown document"},
      {"../games/update", std::nullopt, "Unknown document"},
      {"news", std::string("\"a\"\r\nX-Injected: 1"), "Invalid entity tag"},
      {"news", std::string("\"a\x01\""), "Invalid entity tag"},
      {"team", std::string("\"caf\xC3\xA9\""), "Invalid entity tag"},
  };
  for (const auto& c : cases) {
    auto result = fetch_content(*app, c.doc, c.etag);
    ASSERT_FALSE(result) << c.doc;
    EXPECT_EQ(result.error(), app_error(ErrorKind::InvalidOption, c.message)) << c.doc;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ContentTest, NotModifiedAnswerIsExact) {
  server.set_document("news", Document{nlohmann::json{{"version", 4}, {"items", nlohmann::json::array()}}, "\"n4\""});
  auto fresh = fetch_content(*app, "news", std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(content_response_json(*fresh).dump(),
            R"({"not_modified":false,"etag":"\"n4\"","data":{"items":[],"version":4}})");

  // The stand-in also sends its ETag with the 304; the answer carries none of it.
  auto same = fetch_content(*app, "news", fresh->etag);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(content_response_json(*same).dump(), R"({"not_modified":true,"etag":null,"data":null})");
  EXPECT_EQ(server.requests().back().header("if-none-match"), "\"n4\"");

  // A 304 without any tag sent, and with a body, is still not modified.
  server.set_answer("/content/team", Answer{304, {{"ETag", "\"t\""}}, "ignored"});
  auto unasked = fetch_content(*app, "team", std::nullopt);
  ASSERT_TRUE(unasked);
  EXPECT_EQ(*unasked, (ContentResponse{true, std::nullopt, nullptr}));
}

TEST_F(ContentTest, EmptyTagSendsNoConditionalHeader) {
  for (const std::optional<std::string>& etag : {std::optional<std::string>(), std::optional<std::string>("")}) {
    server.clear_requests();
    auto result = fetch_content(*app, "credits", etag);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->not_modified);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].header("if-none-match").has_value());
  }
}

TEST_F(ContentTest, WeakTagTravelsUnchangedBothWays) {
  server.set_document(
      "team", Document{nlohmann::json{{"version", 2}, {"categories", nlohmann::json::array()}}, "W/\"team-2\""});
  auto first = fetch_content(*app, "team", std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->etag, "W/\"team-2\"");
  auto second = fetch_content(*app, "team", first->etag);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->not_modified);
  EXPECT_EQ(server.requests().back().header("if-none-match"), "W/\"team-2\"");
}

TEST_F(ContentTest, ServerTagsOutsideVisibleAsciiBecomeNull) {
  struct Case {
    std::string name;
    std::optional<std::string> etag_header;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"no header", std::nullopt, std::nullopt},
      {"byte 0x80", std::string("\"a\x80\""), std::nullopt},
      {"utf-8 letter", std::string("\"\xC3\xA9\""), std::nullopt},
      {"tab kept", std::string("\"a\tb\""), std::string("\"a\tb\"")},
  };
  for (const auto& c : cases) {
    standin::Headers headers{{"Content-Type", "application/json"}};
    if (c.etag_header) headers.emplace_back("ETag", *c.etag_header);
    server.set_answer("/content/news", Answer{200, headers, R"({"version":1,"items":[]})"});
    auto result = fetch_content(*app, "news", std::nullopt);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->etag, c.expected) << c.name;
    EXPECT_EQ(result->data.dump(), R"({"version":1,"items":[]})") << c.name;
  }
}

// The client refuses a head with a NUL byte in it: that is the server's fault, not the network's.
TEST_F(ContentTest, ANulByteInTheTagIsAMalformedServerAnswer) {
  server.set_answer("/content/news",
                    Answer{200,
                           {{"Content-Type", "application/json"}, {"ETag", std::string("\"a\0b\"", 5)}},
                           R"({"version":1,"items":[]})"});
  auto result = fetch_content(*app, "news", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Server);
  EXPECT_EQ(result.error().status, std::nullopt);
  EXPECT_NE(result.error().message.find("the server's answer"), std::string::npos) << result.error().message;
  EXPECT_NE(result.error().message.find("was malformed"), std::string::npos) << result.error().message;
}

TEST_F(ContentTest, DocumentAnswersAndFailures) {
  server.set_answer("/content/credits", Answer{200, {}, "null"});
  auto null_body = fetch_content(*app, "credits", std::nullopt);
  ASSERT_TRUE(null_body);
  EXPECT_EQ(content_response_json(*null_body).dump(), R"({"not_modified":false,"etag":null,"data":null})");

  server.set_answer("/content/credits", Answer{404, {}, ""});
  auto missing = fetch_content(*app, "credits", std::string("\"c1\""));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (AppError{ErrorKind::Server, "Server responded with 404", 404, std::nullopt}));

  server.set_answer("/content/credits", Answer{200, {}, "{"});
  auto broken = fetch_content(*app, "credits", std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::Server);
  EXPECT_EQ(broken.error().status, std::nullopt);
}

TEST_F(ContentTest, OversizedAnswerIsAServerError) {
  server.set_answer("/content/news", Answer{200, {}, std::string(16u * 1024u * 1024u + 16u, ' ') + "1"});
  auto result = fetch_content(*app, "news", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Server);
  EXPECT_EQ(result.error().status, std::nullopt);
}

// Over https the content client trusts the host's CA file in place of the system's authorities, and
// those are the ones the handle's TLS trust gives.
TEST(ContentOverHttps, TrustsTheHostsCaFileOrElseTheHandlesTrust) {
  test::TempDir dir;
  test::TlsServer server(dir / "ca.pem");
  server.route("/content/images", {200, {{"Content-Type", "application/json"}}, R"([{"url":"https://cdn/a.png"}])"});
  for (const auto& c : test::handle_trust_cases(dir / "ca.pem")) {
    SCOPED_TRACE(c.label);
    auto app = std::make_shared<test::FakeApp>();
    app->set_api_base_url(server.url(""));
    if (c.named) app->set_tls_ca_file(dir / "ca.pem");
    app->capabilities().tls_trust = c.trust;
    const auto images = get_banner_images(*app);
    if (c.trusted) {
      ASSERT_TRUE(images) << images.error().message;
      EXPECT_EQ(images->dump(), R"([{"url":"https://cdn/a.png"}])");
    } else {
      ASSERT_FALSE(images) << "the system trusted the test's authority";
      EXPECT_EQ(images.error().kind, ErrorKind::Network);
      EXPECT_NE(images.error().message.find("certificate"), std::string::npos) << images.error().message;
    }
  }
  EXPECT_EQ(server.requests("/content/images"), 2);
}

}  // namespace
}  // namespace ql
