/*
 * Tests the HTTP helpers and the shared client against a local content server whose answer or
 * misbehaviour is set per path. The pure helpers come first: resolving URLs against an API base,
 * stripping query and fragment for messages, decoding bodies by charset and byte-order mark, and
 * checking header values. The HttpClientTest cases then send real GETs through
 * shared_http_client(), checking status, headers, body and the request the server recorded, with
 * every failure classed as Transport. The last case sends from eight threads at once through the
 * one shared client.
 */
#include "commands/utils/http/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/utils/http/api_url.hpp"
#include "commands/utils/http/text_decode.hpp"
#include "online_fixture.hpp"

namespace ql {
namespace {

using standin::Answer;
using standin::ContentApiStandin;
using standin::Misbehaviour;

TEST(ResolveApiUrl, AppendsAnythingButAnAbsoluteHttpUrl) {
  const std::string base = "https://api.example";
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"/games/a.zip", "https://api.example/games/a.zip"},
      {"games/a.zip", "https://api.examplegames/a.zip"},
      {"", "https://api.example"},
      {"x", "https://api.examplex"},
      {"http://", "http://"},
      {"https://cdn.example/a.zip", "https://cdn.example/a.zip"},
      {"http://cdn.example/a.zip", "http://cdn.example/a.zip"},
      {"HTTPS://a", "https://api.exampleHTTPS://a"},
      {"https:/a", "https://api.examplehttps:/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_api_url(base, c.value), c.expected) << "value: " << c.value;
}

TEST(UrlForMessage, DropsQueryAndFragment) {
  // Dropping the query keeps tokens carried in it out of error text.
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
  // Cases cover the UTF-8 default, unknown charsets falling back to UTF-8, single-byte charsets
  // named in the header (quoted or not) and replacement of invalid bytes. They also cover a
  // byte-order mark, which is dropped and wins over a charset in the header.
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
      {"lone surrogate and odd byte replaced",
       std::string("\x00\xD8"
                   "A",
                   3),
       "text/plain; charset=utf-16le", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.expected) << c.name;
}

TEST(SafeHeaderValue, OnlyTabAndVisibleAscii) {
  // Tab, space and visible ASCII pass. CR, LF, DEL, bytes above 0x7F, NUL and other control bytes
  // fail, so a value can never split into a second header line.
  EXPECT_TRUE(is_safe_header_value("W/\"abc\" \t~"));
  EXPECT_TRUE(is_safe_header_value(""));
  for (std::string bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\x7F"),
                          std::string("a\x80"), std::string("a\0b", 3), std::string("\x1F")})
    EXPECT_FALSE(is_safe_header_value(bad)) << bad;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Builds a GET to the server's base URL plus path; every other field keeps its default.
  HttpRequest request(const std::string& path) {
    HttpRequest r;
    r.url = server.base_url() + path;
    return r;
  }
  ContentApiStandin server;
};

TEST_F(HttpClientTest, SendsHeaderAndReadsStatusHeadersBody) {
  // An unusual status shows the client passes any status through instead of failing on non-2xx.
  server.set_answer("/x", Answer{418, {{"Content-Type", "text/plain"}, {"X-Thing", "one"}}, "teapot"});
  HttpRequest r = request("/x?q=1");
  r.headers.emplace_back("if-none-match", "\"t\"");
  auto response = shared_http_client().get(r);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 418);
  // Header lookup ignores case in both directions.
  EXPECT_EQ(response->header("x-thing"), "one");
  EXPECT_EQ(response->header("X-THING"), "one");
  EXPECT_EQ(response->body, "teapot");
  // The response url holds the address without its query, while the server still saw the full
  // target /x?q=1.
  EXPECT_EQ(response->url, server.base_url() + "/x");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/x?q=1");
  EXPECT_EQ(sent[0].header("if-none-match"), "\"t\"");
  // The client adds no user-agent header of its own.
  EXPECT_FALSE(sent[0].header("user-agent").has_value());
}

TEST_F(HttpClientTest, RefusesAnUnsafeHeaderBeforeSending) {
  HttpRequest r = request("/ping");
  // A CRLF in a header value is caught before any connection is made, so the server records no
  // request for /ping.
  r.headers.emplace_back("if-none-match", "a\r\nX-Injected: 1");
  auto response = shared_http_client().get(r);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
  EXPECT_EQ(server.request_count("/ping"), 0u);
}

TEST_F(HttpClientTest, PerRequestTimeoutEndsASilentRequest) {
  server.set_misbehaviour("/slow", Misbehaviour::Silent);
  // The query is there so the message check below can show the path is kept and the query
  // stripped.
  HttpRequest r = request("/slow?secret=1");
  r.timeout = Millis(200);
  const auto started = std::chrono::steady_clock::now();
  auto response = shared_http_client().get(r);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
  EXPECT_NE(response.error().message.find(server.base_url() + "/slow"), std::string::npos);
  EXPECT_EQ(response.error().message.find("secret"), std::string::npos) << "the query must not reach messages";
  EXPECT_GE(took, std::chrono::milliseconds(200));  // a time-out never strikes early
  EXPECT_LT(took, std::chrono::seconds(5));         // and is not the client's 10 s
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
  // A body longer than max_body is not an error: the response still arrives with its status, and
  // only body_state marks it TooLarge.
  r.max_body = 4096;
  auto response = shared_http_client().get(r);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body_state, HttpResponse::Body::TooLarge);
  EXPECT_EQ(response->status, 200);
}

TEST_F(HttpClientTest, FollowsRedirectsWithinHttpOnly) {
  // A relative Location is resolved against the current URL and followed once, landing on /ping,
  // which answers 200.
  server.set_answer("/moved", Answer{302, {{"Location", "/ping"}}, {}});
  auto followed = shared_http_client().get(request("/moved"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(server.request_count("/ping"), 1u);

  // A redirect to a non-HTTP scheme fails as Transport instead of being followed.
  server.set_answer("/to-file", Answer{302, {{"Location", "file:///etc/passwd"}}, {}});
  auto refused = shared_http_client().get(request("/to-file"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().klass, HttpFailure::Class::Transport);

  // A redirect to itself repeats until the limit; the eleventh redirect is refused rather than
  // sent.
  server.set_answer("/loop", Answer{302, {{"Location", "/loop"}}, {}});
  auto looping = shared_http_client().get(request("/loop"));
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().klass, HttpFailure::Class::Transport);
  EXPECT_EQ(server.request_count("/loop"), 11u);  // the first request and ten redirects
}

TEST_F(HttpClientTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  // Requests from many threads at once share the client; none may see another's answer or fail.
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  for (int t = 0; t < kThreads; ++t)
    server.set_answer("/t" + std::to_string(t), Answer{200, {{"X-Thread", std::to_string(t)}}, std::to_string(t)});
  // Each thread writes only its own slot, so no lock is needed; an empty slot means every round
  // matched.
  std::vector<std::string> faults(kThreads);
  {
    // The jthreads join when this block closes, so faults and the request count are read only
    // after every thread has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // A thread stops at its first fault, so the count check below also fails if any thread
        // gave up early.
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
  // 8 threads × 40 rounds = 320 requests must reach the server, none lost or repeated.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace ql
