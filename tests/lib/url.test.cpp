// The one URL reader, over the addresses its earlier readers answered differently: letter case, a
// default port written or not, brackets, user info, escapes, and text that is no URL.
#include "lib/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"

namespace ql::url {
namespace {

struct Parts {
  std::string scheme;
  std::optional<std::string> user_info;
  std::string host;
  bool ipv6 = false;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> port_or_default;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string origin;  // empty: the address has no origin
};

struct UrlCase {
  const char* name;
  std::string text;
  std::optional<Parts> parts;  // nothing: refused, for `refusal`
  std::string refusal = {};
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

// An origin, or its refusal, as one readable text.
std::string shown(const Read<std::string>& origin) { return origin ? *origin : "refused: " + origin.error(); }

constexpr auto none = std::nullopt;

const UrlCase kUrls[] = {
    {"Plain", "https://api.example/v1/news?lang=en#top",
     Parts{"https", none, "api.example", false, none, 443, "/v1/news", "lang=en", "top", "https://api.example"}},
    {"SchemeAndHostInUpperCase", "HTTPS://Host/x",
     Parts{"https", none, "host", false, none, 443, "/x", none, none, "https://host"}},
    {"DefaultPortWritten", "https://API.example:443/a?b",
     Parts{"https", none, "api.example", false, 443, 443, "/a", "b", none, "https://api.example"}},
    {"DefaultPortLeftOut", "http://a.example",
     Parts{"http", none, "a.example", false, none, 80, "", none, none, "http://a.example"}},
    {"OtherPort", "http://127.0.0.1:9/x",
     Parts{"http", none, "127.0.0.1", false, 9, 9, "/x", none, none, "http://127.0.0.1:9"}},
    {"PortWithLeadingZeros", "http://h:0080/", Parts{"http", none, "h", false, 80, 80, "/", none, none, "http://h"}},
    {"EmptyPortIsTheDefault", "http://h:/x", Parts{"http", none, "h", false, none, 80, "/x", none, none, "http://h"}},
    {"Ipv6WithPort", "ws://[::1]:81/s?x=1", Parts{"ws", none, "::1", true, 81, 81, "/s", "x=1", none, "ws://[::1]:81"}},
    {"Ipv6InUpperCaseWithTheDefault", "WSS://[FE80::A]:443/s",
     Parts{"wss", none, "fe80::a", true, 443, 443, "/s", none, none, "wss://[fe80::a]"}},
    {"Ipv4InIpv6", "http://[::ffff:127.0.0.1]/",
     Parts{"http", none, "::ffff:127.0.0.1", true, none, 80, "/", none, none, "http://[::ffff:127.0.0.1]"}},
    {"UserInfoIsNotTheHost", "http://user:secret@127.0.0.1:9/v1",
     Parts{"http", "user:secret", "127.0.0.1", false, 9, 9, "/v1", none, none, "http://127.0.0.1:9"}},
    {"UserInfoNamedLikeAHost", "https://localhost@Evil.example/",
     Parts{"https", "localhost", "evil.example", false, none, 443, "/", none, none, "https://evil.example"}},
    {"EmptyUserInfo", "http://@h/", Parts{"http", "", "h", false, none, 80, "/", none, none, "http://h"}},
    {"EscapesKeptInTheParts", "https://h/a%20b?q=%41+b#%7E",
     Parts{"https", none, "h", false, none, 443, "/a%20b", "q=%41+b", "%7E", "https://h"}},
    {"QueryWithoutPath", "ws://h?x=1", Parts{"ws", none, "h", false, none, 80, "", "x=1", none, "ws://h"}},
    {"EmptyQueryAndFragment", "https://h/?#", Parts{"https", none, "h", false, none, 443, "/", "", "", "https://h"}},
    {"AnAddressInTheQuery", "https://h/?next=http://other/#a?b",
     Parts{"https", none, "h", false, none, 443, "/", "next=http://other/", "a?b", "https://h"}},
    {"OwnSchemeWithoutDefaultPort", "app://localhost/index.html",
     Parts{"app", none, "localhost", false, none, none, "/index.html", none, none, "app://localhost"}},
    {"OwnSchemeWithPort", "App://LocalHost:8/",
     Parts{"app", none, "localhost", false, 8, 8, "/", none, none, "app://localhost:8"}},
    {"FileHasNoHost", "file:///etc/passwd", Parts{"file", none, "", false, none, none, "/etc/passwd", none, none, ""}},
    {"NoAuthority", "mailto:someone@example.com?subject=x",
     Parts{"mailto", none, "", false, none, none, "someone@example.com", "subject=x", none, ""}},
    {"HostAndPortReadAsASchemeAndPath", "localhost:8080/g.zip",
     Parts{"localhost", none, "", false, none, none, "8080/g.zip", none, none, ""}},
    {"NonAsciiHost", "https://bücher.example/",
     Parts{"https", none, "bücher.example", false, none, 443, "/", none, none, "https://bücher.example"}},

    {"Path", "/relative", none, "no scheme: not an absolute address"},
    {"Empty", "", none, "no scheme: not an absolute address"},
    {"SchemeWithoutColon", "https//h/", none, "no scheme: not an absolute address"},
    {"SchemeStartingWithADigit", "1http://h/", none, "no scheme: not an absolute address"},
    {"Prose", "not a url", none, "a space or control character in the address"},
    {"SpaceInThePath", "https://h/a b", none, "a space or control character in the address"},
    {"LineFeedAtTheEnd", "https://h/\n", none, "a space or control character in the address"},
    {"Delete", "https://h/\x7F", none, "a space or control character in the address"},
    {"NoHost", "http:///x", none, "the address has no host"},
    {"NoAuthorityForHttp", "http:h/x", none, "the address has no host"},
    {"OnlyUserInfo", "https://user@/", none, "the address has no host"},
    {"TwoAtSigns", "http://localhost@a@evil.example/", none, "more than one \"@\" in the authority"},
    {"UnclosedBracket", "http://[::1/x", none, "an IPv6 host without its closing \"]\""},
    {"BracketsAroundAName", "http://[localhost]/", none, "the bracketed host is not an IPv6 address"},
    {"BracketsAroundIpv4", "http://[127.0.0.1]/", none, "the bracketed host is not an IPv6 address"},
    {"ZoneInBrackets", "http://[fe80::1%25eth0]/", none, "the bracketed host is not an IPv6 address"},
    {"EmptyBrackets", "http://[]/", none, "the bracketed host is not an IPv6 address"},
    {"TextAfterTheBrackets", "http://[::1]x/", none, "text after the bracketed host"},
    {"EscapeInTheHost", "http://%6Cocalhost/", none, "the host holds a character no host name has"},
    {"BracketInAName", "http://a]b/", none, "the host holds a character no host name has"},
    {"PortWithLetters", "ws://host:80a/socket", none, "the port is not a number"},
    {"SecondColon", "http://h:1:2/", none, "the port is not a number"},
    {"SignedPort", "http://h:+80/", none, "the port is not a number"},
    {"PortTooLarge", "http://h:65536/", none, "the port is out of range"},
    {"PortFarTooLarge", "http://h:99999999999999999999/", none, "the port is out of range"},
};

class UrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTable, Reads) {
  const UrlCase& c = GetParam();
  const auto read = parse(c.text);
  if (!c.parts) {
    ASSERT_FALSE(read) << "read as scheme " << read->scheme << ", host " << read->host;
    EXPECT_EQ(read.error(), c.refusal);
    EXPECT_EQ(shown(origin_of(c.text)), "refused: " + c.refusal);
    return;
  }
  ASSERT_TRUE(read) << read.error();
  const Parts& want = *c.parts;
  EXPECT_EQ(read->scheme, want.scheme);
  EXPECT_EQ(read->user_info, want.user_info);
  EXPECT_EQ(read->host, want.host);
  EXPECT_EQ(read->ipv6, want.ipv6);
  EXPECT_EQ(read->port, want.port);
  EXPECT_EQ(read->port_or_default(), want.port_or_default);
  EXPECT_EQ(read->path, want.path);
  EXPECT_EQ(read->query, want.query);
  EXPECT_EQ(read->fragment, want.fragment);
  EXPECT_EQ(read->bracketed_host(), want.ipv6 ? "[" + want.host + "]" : want.host);
  EXPECT_EQ(shown(origin_of(c.text)), want.origin.empty() ? "refused: the address has no host" : want.origin);
  EXPECT_EQ(shown(origin(*read)), shown(origin_of(c.text)));
}

INSTANTIATE_TEST_SUITE_P(Addresses, UrlTable, ::testing::ValuesIn(kUrls), ql::test::case_name);

TEST(UrlScheme, AsWrittenBeforeTheFirstColon) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HTTPS://host/", "HTTPS"},
      {"ftp:x", "ftp"},
      {"c++-x.y:z", "c++-x.y"},
      {"javascript:alert(1)", "javascript"},
      {"http:", "http"},
      {"/games/a.zip", none},
      {"games/a.zip", none},
      {"1a:b", none},
      {"a b:c", none},
      {":x", none},
      {"nocolon", none},
      {"", none},
  };
  for (const auto& [text, scheme] : cases) {
    const auto got = scheme_of(text);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : none, scheme) << text;
  }
}

TEST(UrlDefaultPort, TheNetworkSchemesOnly) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  // Compared after the reader lower-cases the scheme.
  EXPECT_EQ(default_port("HTTPS"), none);
  EXPECT_EQ(default_port("ftp"), none);
  EXPECT_EQ(default_port(""), none);
}

TEST(UrlPercentDecode, EscapesBecomeBytesAndBrokenOnesStay) {
  struct Case {
    std::string text;
    std::string kept;   // Plus::Kept
    std::string space;  // Plus::Space
  };
  const std::vector<Case> cases = {
      {"a%20b", "a b", "a b"},
      {"%41%62", "Ab", "Ab"},
      {"%e9%E9", "\xE9\xE9", "\xE9\xE9"},  // bytes, not necessarily UTF-8
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"a+b", "a+b", "a b"},
      {"%2B", "+", "+"},
      {"%", "%", "%"},
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"x%4", "x%4", "x%4"},
      {"%41x", "Ax", "Ax"},
      {"%zz", "%zz", "%zz"},
      {"%4g", "%4g", "%4g"},
      {"%%41", "%A", "%A"},
      {"%2541", "%41", "%41"},  // decoded once
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.kept) << c.text;
    EXPECT_EQ(percent_decode(c.text, Plus::Space), c.space) << c.text;
  }
}

TEST(UrlQueryParameter, TheLastPairOfThatNameAsAFormDecodesIt) {
  struct Case {
    std::string query;
    std::string name;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"token=abc", "token", "abc"},
      {"a=1&token=x%2By+z", "token", "x+y z"},
      {"token=1&token=2", "token", "2"},
      {"token=%61bc", "token", "abc"},
      {"%74oken=abc", "token", "abc"},
      {"to+ken=abc", "to ken", "abc"},
      {"a=b=c", "a", "b=c"},
      {"token", "token", ""},
      {"token=", "token", ""},
      {"&&token=a&", "token", "a"},
      {"tokens=abc", "token", none},
      {"xtoken=abc", "token", none},
      {"Token=abc", "token", none},
      {"", "token", none},
      {"=abc", "token", none},
  };
  for (const auto& c : cases) EXPECT_EQ(query_parameter(c.query, c.name), c.value) << c.query << " / " << c.name;
}

}  // namespace
}  // namespace ql::url
