#include "commands/utils/api/api_response.hpp"

#include <gtest/gtest.h>

namespace ql {
namespace {

HttpResponse response_with(std::uint16_t status, std::string body, std::string content_type = "application/json") {
  HttpResponse r;
  r.status = status;
  r.headers = {{"content-type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

TEST(CheckApiResponse, ErrorBodiesInTheirCharset) {
  struct Case {
    std::string charset;
    std::string message_bytes;
    std::string message;  // as UTF-8
  };
  const std::vector<Case> cases{
      {"iso-8859-2",
       "B\xB3\xB1"
       "d",
       "B\xC5\x82\xC4\x85"
       "d"},
      {"koi8-r", "\xEF\xDB\xC9\xC2\xCB\xC1", "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"},
      {"x-unknown-name", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto checked = check_api_response(response_with(503, "{\"error\":\"DOWN\",\"message\":\"" + c.message_bytes + "\"}",
                                                    "application/json; charset=" + c.charset));
    ASSERT_FALSE(checked) << c.charset;
    EXPECT_EQ(checked.error().message, c.message) << c.charset;
    EXPECT_EQ(checked.error().code, "DOWN") << c.charset;
  }
}

TEST(CheckApiResponse, OnlyTwoHundredsPass) {
  struct Case {
    std::uint16_t status;
    bool passes;
  };
  const std::vector<Case> cases{{199, false}, {200, true},  {204, true},  {299, true},
                                {300, false}, {304, false}, {404, false}, {500, false}};
  for (const auto& c : cases) {
    auto checked = check_api_response(response_with(c.status, "{\"message\":\"m\"}"));
    EXPECT_EQ(checked.has_value(), c.passes) << c.status;
    if (checked) {
      EXPECT_EQ(checked->body, "{\"message\":\"m\"}") << "a passing response is handed back unread";
    } else {
      EXPECT_EQ(checked.error().status, c.status);
      EXPECT_EQ(checked.error().kind, ErrorKind::Server);
    }
  }
}

TEST(ParseApiError, BodyMembersDecideMessageAndCode) {
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string body;
    std::string message;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases{
      {"both", 500, R"({"error":"MAINTENANCE","message":"Back soon"})", "Back soon", "MAINTENANCE"},
      {"only error", 503, R"({"error":"MAINTENANCE"})", "Server responded with 503", "MAINTENANCE"},
      {"only message", 400, R"({"message":"Bad channel"})", "Bad channel", std::nullopt},
      {"neither", 502, R"({})", "Server responded with 502", std::nullopt},
      {"nulls are absent", 502, R"({"error":null,"message":null})", "Server responded with 502", std::nullopt},
      {"empty message is present", 500, R"({"message":""})", "", std::nullopt},
      {"extra keys skipped", 500, R"({"trace":[1,2,{"x":1}],"message":"m","error":"E"})", "m", "E"},
      {"white space around", 500, " \n {\"message\":\"m\"} \t", "m", std::nullopt},
      {"array of two by position", 409, R"(["CONFLICT","Already there"])", "Already there", "CONFLICT"},
      {"empty body", 404, "", "Server responded with 404", std::nullopt},
      {"not json", 500, "<html>oops</html>", "Server responded with 500", std::nullopt},
      {"number message", 500, R"({"message":5,"error":"E"})", "Server responded with 500", std::nullopt},
      {"repeated key", 500, R"({"message":"a","message":"b"})", "Server responded with 500", std::nullopt},
      {"text after the object", 500, R"({"message":"a"} x)", "Server responded with 500", std::nullopt},
      {"array of three", 500, R"(["E","m","x"])", "Server responded with 500", std::nullopt},
      {"array of one", 500, R"(["E"])", "Server responded with 500", std::nullopt},
      {"not an object", 500, R"("message")", "Server responded with 500", std::nullopt},
      {"keys are case-sensitive", 500, R"({"Message":"m","ERROR":"E"})", "Server responded with 500", std::nullopt},
  };
  for (const auto& c : cases) {
    const AppError error = parse_api_error(c.status, c.body);
    EXPECT_EQ(error.kind, ErrorKind::Server) << c.name;
    EXPECT_EQ(error.status, c.status) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
  }
}

TEST(CheckApiResponse, DecodesTheFailedBodyWithItsCharset) {
  // {"message":"Été"} in UTF-16LE with a byte-order mark, under a header that claims UTF-8.
  std::string body = "\xFF\xFE";
  for (char16_t unit : std::u16string(u"{\"message\":\"\u00C9t\u00E9\"}")) {
    body += static_cast<char>(unit & 0xFF);
    body += static_cast<char>(unit >> 8);
  }
  auto checked = check_api_response(response_with(500, body, "application/json; charset=utf-8"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "\xC3\x89t\xC3\xA9");

  auto latin = check_api_response(response_with(500, "{\"message\":\"caf\xE9\"}", "application/json; charset=latin1"));
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().message, "caf\xC3\xA9");
}

TEST(CheckApiResponse, BrokenBodyGivesTheGenericMessage) {
  HttpResponse r = response_with(500, R"({"message":"half)");
  r.body_state = HttpResponse::Body::Broken;
  auto checked = check_api_response(std::move(r));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "Server responded with 500");
  EXPECT_EQ(checked.error().code, std::nullopt);
}

}  // namespace
}  // namespace ql
