#include "commands/utils/http/http_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/utils/http/api_url.hpp"
#include "commands/utils/http/text_decode.hpp"
#include "tests/support/online/online_fixture.hpp"

namespace ql {
namespace {

using standin::Answer;
using standin::ContentApiStandin;
using standin::Misbehaviour;

// An address with a scheme, in any letter case, stays whole: the download judges its scheme itself,
// rather than request a garbled address under the base.
TEST(ResolveApiUrl, AppendsAnythingButAnAbsoluteAddress) {
  const std::string base = "https://api.example";
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"/games/a.zip", "https://api.example/games/a.zip"},
      {"games/a.zip", "https://api.example/games/a.zip"},
      {" /games/a.zip", "https://api.example/games/a.zip"},
      {"\tgames/a.zip\r\n", "https://api.example/games/a.zip"},
      {" https://cdn.example/a.zip", "https://cdn.example/a.zip"},
      {"", "https://api.example"},
      {"  ", "https://api.example"},
      {"x", "https://api.example/x"},
      {"http://", "http://"},
      {"https://cdn.example/a.zip", "https://cdn.example/a.zip"},
      {"http://cdn.example/a.zip", "http://cdn.example/a.zip"},
      {"HTTPS://a", "HTTPS://a"},
      {"Http://cdn.example/a.zip", "Http://cdn.example/a.zip"},
      {"https:/a", "https:/a"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"svn+ssh://host/a", "svn+ssh://host/a"},
      {"1http://a", "https://api.example/1http://a"},
      {"/games/a:b.zip", "https://api.example/games/a:b.zip"},
      {"games/a.zip?at=1:2", "https://api.example/games/a.zip?at=1:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_api_url(base, c.value), c.expected) << "value: " << c.value;
  // A base given with its slash keeps one separator too.
  EXPECT_EQ(resolve_api_url("https://api.example/", "/games/a.zip"), "https://api.example/games/a.zip");
  EXPECT_EQ(resolve_api_url("https://api.example/", "games/a.zip"), "https://api.example/games/a.zip");
}

TEST(UrlForMessage, DropsQueryAndFragment) {
  EXPECT_EQ(url_for_message("https://a.example/p?token=secret"), "https://a.example/p");
  EXPECT_EQ(url_for_message("https://a.example/p#frag"), "https://a.example/p");
  EXPECT_EQ(url_for_message("https://a.example/p"), "https://a.example/p");
}

TEST(DecodeBodyText, CharsetAndByteOrderMark) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string content_type;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"utf-8 by default", "caf\xC3\xA9", "", "caf\xC3\xA9"},
      {"unknown charset reads as utf-8", "caf\xC3\xA9", "text/plain; charset=klingon", "caf\xC3\xA9"},
      {"latin-1 named", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"windows-1252 euro", "\x80", "text/plain; charset=\"windows-1252\"", "\xE2\x82\xAC"},
      {"invalid utf-8 replaced",
       "a\xFF"
       "b",
       "application/json",
       "a\xEF\xBF\xBD"
       "b"},
      {"utf-8 mark dropped", "\xEF\xBB\xBF{}", "", "{}"},
      {"utf-16le mark beats the header", std::string("\xFF\xFE{\0}\0", 6), "application/json; charset=utf-8", "{}"},
      {"utf-16be mark", std::string("\xFE\xFF\0{\0}", 6), "", "{}"},
      {"utf-16le named, surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "text/plain; charset=utf-16le",
       "\xF0\x9F\x98\x80"},
      {"iso-8859-2 through iconv",
       "\xB3\xF3"
       "d\xBC",
       "text/plain; charset=iso-8859-2",
       "\xC5\x82\xC3\xB3"
       "d\xC5\xBA"},
      {"koi8-r through iconv", "\xCD\xC9\xD2", "text/plain; charset=KOI8-R", "\xD0\xBC\xD0\xB8\xD1\x80"},
      {"unknown charset stays utf-8", "caf\xC3\xA9", "text/plain; charset=x-no-such-charset", "caf\xC3\xA9"},
      {"an iconv option in the name is no charset", "caf\xC3\xA9", "text/plain; charset=\"latin2//IGNORE\"",
       "caf\xC3\xA9"},
      {"bytes iconv cannot convert are replaced",
       "a\xA1"
       "b",
       "text/plain; charset=iso-8859-6",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone surrogate and odd byte replaced",
       std::string("\x00\xD8"
                   "A",
                   3),
       "text/plain; charset=utf-16le", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.expected) << c.name;
}

TEST(SafeHeaderValue, OnlyTabAndVisibleAscii) {
  EXPECT_TRUE(is_safe_header_value("W/\"abc\" \t~"));
  EXPECT_TRUE(is_safe_header_value(""));
  for (std::string bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\x7F"),
                          std::string("a\x80"), std::string("a\0b", 3), std::string("\x1F")})
    EXPECT_FALSE(is_safe_header_value(bad)) << bad;
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpRequest request(const std::string& path) {
    HttpRequest r;
    r.url = server.base_url() + path;
    return r;
  }
  ContentApiStandin server;
};

TEST_F(HttpClientTest, SendsHeaderAndReadsStatusHeadersBody) {
  server.set_answer("/x", Answer{418, {{"Content-Type", "text/plain"}, {"X-Thing", "one"}}, "teapot"});
  HttpRequest r = request("/x?q=1");
  r.headers.emplace_back("if-none-match", "\"t\"");
  auto response = shared_http_client().get(r);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->header("x-thing"), "one");
  EXPECT_EQ(response->header("X-THING"), "one");
  EXPECT_EQ(response->body, "teapot");
  EXPECT_EQ(response->url, server.base_url() + "/x");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/x?q=1");
  EXPECT_EQ(sent[0].header("if-none-match"), "\"t\"");
  EXPECT_FALSE(sent[0].header("user-agent").has_value());
}

TEST_F(HttpClientTest, RefusesAnUnsafeHeaderBeforeSending) {
  HttpRequest r = request("/ping");
  r.headers.emplace_back("if-none-match", "a\r\nX-Injected: 1");
  auto response = shared_http_client().get(r);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
  EXPECT_EQ(server.request_count("/ping"), 0u);
}

TEST_F(HttpClientTest, PerRequestTimeoutEndsASilentRequest) {
  server.set_misbehaviour("/slow", Misbehaviour::Silent);
  HttpRequest r = request("/slow?secret=1");
  r.timeout = Millis(200);
  const auto started = std::chrono::steady_clock::now();
  auto response = shared_http_client().get(r);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
  EXPECT_NE(response.error().message.find(server.base_url() + "/slow"), std::string::npos);
  EXPECT_EQ(response.error().message.find("secret"), std::string::npos) << "the query must not reach messages";
  // A time-out never strikes early; Windows' timers tick coarser than its steady clock reads.
#ifdef _WIN32
  constexpr auto kTimerTick = std::chrono::milliseconds(16);
#else
  constexpr auto kTimerTick = std::chrono::milliseconds(0);
#endif
  EXPECT_GE(took, std::chrono::milliseconds(200) - kTimerTick);
  EXPECT_LT(took, std::chrono::seconds(5));  // and is not the client's 10 s
}

// A time-out spent before the first hop begins takes the path that ends the job before any transfer.
TEST_F(HttpClientTest, SpentTimeoutEndsTheRequestBeforeItIsSent) {
  HttpRequest r = request("/ping");
  r.timeout = Millis(0);
  auto response = shared_http_client().get(r);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
  EXPECT_NE(response.error().message.find("timed out after 0 milliseconds"), std::string::npos)
      << response.error().message;
  EXPECT_EQ(server.request_count("/ping"), 0u);
}

TEST_F(HttpClientTest, ConnectionClosedWithoutAnswerIsATransportFailure) {
  server.set_misbehaviour("/cut", Misbehaviour::Close);
  auto response = shared_http_client().get(request("/cut"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
}

TEST_F(HttpClientTest, RefusedConnectionIsATransportFailure) {
  HttpRequest r;
  r.url = test::refused_base_url() + "/ping";
  auto response = shared_http_client().get(r);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
}

TEST_F(HttpClientTest, BodyOverTheLimitIsMarkedTooLarge) {
  server.set_answer("/big", Answer{200, {{"Content-Type", "application/json"}}, std::string(5000, ' ') + "1"});
  HttpRequest r = request("/big");
  r.max_body = 4096;
  auto response = shared_http_client().get(r);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body_state, HttpResponse::Body::TooLarge);
  EXPECT_EQ(response->status, 200);
}

TEST_F(HttpClientTest, FollowsRedirectsWithinHttpOnly) {
  server.set_answer("/moved", Answer{302, {{"Location", "/ping"}}, {}});
  auto followed = shared_http_client().get(request("/moved"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(server.request_count("/ping"), 1u);

  server.set_answer("/to-file", Answer{302, {{"Location", "file:///etc/passwd"}}, {}});
  auto refused = shared_http_client().get(request("/to-file"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().klass, HttpFailure::Class::Transport);

  server.set_answer("/loop", Answer{302, {{"Location", "/loop"}}, {}});
  auto looping = shared_http_client().get(request("/loop"));
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().klass, HttpFailure::Class::Transport);
  EXPECT_EQ(server.request_count("/loop"), 11u);  // the first request and ten redirects
}

TEST_F(HttpClientTest, SequentialRequestsAndRedirectHopsShareOneConnection) {
  server.set_answer("/moved", Answer{302, {{"Location", "/ping"}}, {}});
  for (int i = 0; i < 20; ++i) {
    auto response = shared_http_client().get(request(i % 2 == 0 ? "/ping" : "/moved"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 30u);  // every /moved is followed by one more /ping
  for (const auto& r : seen) EXPECT_EQ(r.connection, seen.front().connection) << r.target;
}

TEST_F(HttpClientTest, ShuttingDownEndsARequestInFlightWithAFailure) {
  server.set_misbehaviour("/slow", Misbehaviour::Silent);
  auto client = std::make_unique<HttpClient>();
  auto outcome = std::make_shared<std::promise<HttpOutcome>>();
  auto ended = outcome->get_future();
  HttpRequest r = request("/slow");
  r.timeout = Millis(600'000);
  client->start(r, [outcome](HttpOutcome o) { outcome->set_value(std::move(o)); });
  ASSERT_TRUE(test::eventually([&] { return server.request_count("/slow") == 1; }));

  auto stopped = std::async(std::launch::async, [&] { client.reset(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop waited on the request";
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the request was left open";
  const auto got = ended.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().klass, HttpFailure::Class::Transport);
  EXPECT_NE(got.error().message.find("shut down"), std::string::npos) << got.error().message;
}

TEST(RedirectRefusal, NeverDownToHttpNorOutOfHttp) {
  struct Case {
    std::string from;
    std::string to;
    bool followed;
  };
  const std::vector<Case> cases{
      {"https://api.example/a", "https://cdn.example/b", true},
      {"https://api.example/a", "https://api.example:8443/b", true},
      {"http://127.0.0.1:9/a", "https://api.example/b", true},
      {"http://127.0.0.1:9/a", "http://localhost:9/b", true},
      {"https://api.example/a", "http://api.example/b", false},
      {"https://api.example/a", "HTTP://cdn.example/b", false},
      {"https://api.example/a", "ftp://api.example/b", false},
      {"http://api.example/a", "file:///etc/passwd", false},
      {"https://api.example/a", "not a url", false},
      {"HTTPS://API.example/a", "http://api.example/b", false},
      {"https://api.example/a", "https://user@cdn.example/b", true},
      {"https://api.example/a", "https://api.example@cdn.example@other.example/b", false},
      {"https://api.example/a", "/relative", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!redirect_refusal(c.from, c.to), c.followed) << c.from << " -> " << c.to;
}

TEST_F(HttpClientTest, TheCallersHeadersStayWithTheirOrigin) {
  ContentApiStandin other;  // the same loopback address under another host name is another origin
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port());
  server.set_answer("/same", Answer{302, {{"Location", "/content/news"}}, {}});
  server.set_answer("/away", Answer{302, {{"Location", elsewhere + "/content/news"}}, {}});
  struct Case {
    std::string path;
    const ContentApiStandin* lands_on;
    bool keeps_etag;
    unsigned status;  // 304 only when the entity tag arrived
  };
  const std::vector<Case> cases{{"/same", &server, true, 304}, {"/away", &other, false, 200}};
  for (const auto& c : cases) {
    server.clear_requests();
    other.clear_requests();
    HttpRequest r = request(c.path);
    r.headers.emplace_back("if-none-match", "\"news-3\"");
    auto response = shared_http_client().get(r);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status) << c.path;
    const auto landed = c.lands_on->requests();
    ASSERT_FALSE(landed.empty()) << c.path;
    EXPECT_EQ(landed.back().path(), "/content/news");
    EXPECT_EQ(landed.back().header("if-none-match").has_value(), c.keeps_etag) << c.path;
    EXPECT_EQ(server.requests().front().header("if-none-match"), "\"news-3\"") << "the first hop always has it";
  }
}

TEST_F(HttpClientTest, HeadOnlyRequestEndsWhenTheHeadIsIn) {
  server.set_answer("/stall", Answer{200, {{"Content-Type", "text/plain"}}, "never sent"});
  server.set_misbehaviour("/stall", Misbehaviour::HeadOnly);
  HttpRequest r = request("/stall");
  r.head_only = true;
  r.timeout = Millis(600'000);
  auto response = std::async(std::launch::async, [&] { return shared_http_client().get(r); });
  ASSERT_EQ(response.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "it waited for the body";
  auto got = response.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body_state, HttpResponse::Body::Complete);
}

TEST_F(HttpClientTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  // Requests from many threads at once share the client; none may see another's answer or fail.
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  for (int t = 0; t < kThreads; ++t)
    server.set_answer("/t" + std::to_string(t), Answer{200, {{"X-Thread", std::to_string(t)}}, std::to_string(t)});
  std::vector<std::string> faults(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
          auto response = shared_http_client().get(request("/t" + std::to_string(t)));
          if (!response) {
            faults[t] = response.error().message;
          } else if (response->body != std::to_string(t) || response->header("x-thread") != std::to_string(t)) {
            faults[t] = "answer of another request: " + response->body;
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace ql
