// The response-head reader every HTTP client shares, over the lines its three earlier readers took
// apart differently.
#include "lib/http_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"

namespace ql::http {
namespace {

struct HeadCase {
  const char* name;
  std::vector<std::string> lines;  // as the transfer library hands them over, line ends included
  std::uint16_t status;            // 0: no valid status
  bool complete;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> length;
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

const HeadCase kHeads[] = {
    {"Plain", {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "\r\n"}, 200, true, {{"content-length", "5"}}, 5},
    {"FourDigitCode", {"HTTP/1.1 2000 X\r\n", "Content-Length: 5\r\n", "\r\n"}, 0, false, {}, std::nullopt},
    {"TwoDigitCode", {"HTTP/1.1 20 OK\r\n", "\r\n"}, 0, false, {}, std::nullopt},
    {"CodeGluedToText", {"HTTP/1.1 200OK\r\n", "\r\n"}, 0, false, {}, std::nullopt},
    {"CodeBelowOneHundred", {"HTTP/1.1 099 X\r\n", "\r\n"}, 0, false, {}, std::nullopt},
    {"NoReasonPhrase", {"HTTP/1.1 204\r\n", "\r\n"}, 204, true, {}, std::nullopt},
    {"NoReasonPhraseBareLineFeeds", {"HTTP/1.1 204\n", "X-A: b\n", "\n"}, 204, true, {{"x-a", "b"}}, std::nullopt},
    {"HttpTwo",
     {"HTTP/2 206\r\n", "content-range: bytes 0-4/10\r\n", "\r\n"},
     206,
     true,
     {{"content-range", "bytes 0-4/10"}},
     std::nullopt},
    {"HttpThreeWithReason", {"HTTP/3 200 OK\r\n", "\r\n"}, 200, true, {}, std::nullopt},
    {"NoVersion", {"HTTP/ 200 OK\r\n", "\r\n"}, 0, false, {}, std::nullopt},
    {"FoldedHeader",
     {"HTTP/1.1 200 OK\r\n", "X-Long: one\r\n", " two\r\n", "\tthree\r\n", "\r\n"},
     200,
     true,
     {{"x-long", "one two three"}},
     std::nullopt},
    {"FoldedLineWithAColonStaysAValue",
     {"HTTP/1.1 200 OK\r\n", "X-A: b\r\n", " Content-Length: 9\r\n", "\r\n"},
     200,
     true,
     {{"x-a", "b Content-Length: 9"}},
     std::nullopt},
    {"RepeatedHeaderKeptInOrder",
     {"HTTP/1.1 200 OK\r\n", "Set-Cookie: a\r\n", "set-cookie: b\r\n", "\r\n"},
     200,
     true,
     {{"set-cookie", "a"}, {"set-cookie", "b"}},
     std::nullopt},
    {"RepeatedEqualLengths",
     {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 5\r\n", "\r\n"},
     200,
     true,
     {{"content-length", "5"}, {"content-length", "5"}},
     5},
    {"RepeatedDifferentLengths",
     {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 7\r\n", "\r\n"},
     200,
     true,
     {{"content-length", "5"}, {"content-length", "7"}},
     std::nullopt},
    {"SignedLength",
     {"HTTP/1.1 200 OK\r\n", "Content-Length: +5\r\n", "\r\n"},
     200,
     true,
     {{"content-length", "+5"}},
     std::nullopt},
    {"LoneCarriageReturnEndsTheHead", {"HTTP/1.1 200 OK\r", "X-A: b\r", "\r"}, 200, true, {{"x-a", "b"}}, std::nullopt},
    {"CarriageReturnInsideALineIsNoHeader",
     {"HTTP/1.1 200 OK\r\n", "X-A: b\rContent-Length: 3\r\n", "\r\n"},
     200,
     true,
     {},
     std::nullopt},
    {"InterimHeadThenFinal",
     {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "X-Late: 2\r\n", "\r\n"},
     200,
     true,
     {{"x-late", "2"}},
     std::nullopt},
    {"InterimHeadAlone",
     {"HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n"},
     103,
     false,
     {{"link", "</a>"}},
     std::nullopt},
    {"NameLowerCaseValueTrimmed",
     {"HTTP/1.1 200 OK\r\n", "X-Odd :  v  \r\n", "\r\n"},
     200,
     true,
     {{"x-odd", "v"}},
     std::nullopt},
    {"FoldWithNothingBefore", {"HTTP/1.1 200 OK\r\n", "  X-A: b\r\n", "\r\n"}, 200, true, {}, std::nullopt},
    {"HeaderBeforeAnyStatus", {"X-A: b\r\n", "\r\n"}, 0, false, {}, std::nullopt},
    {"LineWithoutColon",
     {"HTTP/1.1 200 OK\r\n", "garbage\r\n", "X-A:b\r\n", "\r\n"},
     200,
     true,
     {{"x-a", "b"}},
     std::nullopt},
};

class HeadTable : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadTable, Reads) {
  const HeadCase& c = GetParam();
  ResponseHead head;
  for (const auto& line : c.lines) head.feed(line);
  EXPECT_EQ(head.status(), c.status);
  EXPECT_EQ(head.complete(), c.complete);
  EXPECT_EQ(head.headers(), c.headers);
  EXPECT_EQ(head.content_length(), c.length);
}

INSTANTIATE_TEST_SUITE_P(Lines, HeadTable, ::testing::ValuesIn(kHeads), ql::test::case_name);

TEST(HttpHead, ARedirectNeedsALocation) {
  ResponseHead with;
  for (const char* line : {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n"}) with.feed(line);
  EXPECT_TRUE(with.is_redirect());
  EXPECT_EQ(with.header("LOCATION"), "/b");
  ResponseHead without;
  for (const char* line : {"HTTP/1.1 302 Found\r\n", "\r\n"}) without.feed(line);
  EXPECT_FALSE(without.is_redirect());
}

TEST(HttpHead, ContentRangeTable) {
  struct Case {
    const char* value;
    std::uint64_t offset;
    bool starts_at;
    bool names_offset_as_size;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"bytes 5-9/10", 5, true, false, 10},
      {"bytes 5-9/*", 5, true, false, std::nullopt},
      {"BYTES  5-9/10 ", 5, true, false, 10},
      {"bytes 4-9/10", 5, false, false, 10},
      {"bytes 5-10/10", 5, false, false, 10},
      {"bytes 9-5/10", 9, false, false, 10},
      {"bytes */10", 10, false, true, 10},
      {"bytes */11", 10, false, false, 11},
      {"bytes */", 10, false, false, std::nullopt},
      {"items 5-9/10", 5, false, false, std::nullopt},
      {"bytes 5-9/18446744073709551616", 5, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_range_starts_at(c.value, c.offset), c.starts_at) << c.value;
    EXPECT_EQ(content_range_names_size(c.value, c.offset), c.names_offset_as_size) << c.value;
    EXPECT_EQ(content_range_total(c.value), c.total) << c.value;
  }
}

}  // namespace
}  // namespace ql::http
