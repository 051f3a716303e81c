// The update check: the decision rule, the strict answer reader, and the request as the server sees it.
#include "commands/utils/extract_zip/update/update.hpp"

#include <gtest/gtest.h>

#include "content_api/content_api_standin.hpp"
#include "tests/support/online/online_fixture.hpp"

namespace ql {
namespace {

struct DecisionCase {
  std::string name;
  std::string body;
  std::optional<std::string> answer;  // nothing: "Unexpected update response"
};

// Each body goes through read_raw_update and then update_check_from_raw with the client at
// "0.9.0". The table expects an update only when a version and a non-empty url come and up_to_date
// is not true, as in "version and url", which gives update_type "full" and is_different true. Any
// other accepted body comes back with up_to_date true and an empty url.
TEST(UpdateDecision, Table) {
  const std::vector<DecisionCase> cases = {
      {"only up_to_date", R"({"up_to_date": true})",
       R"({"version":"0.9.0","update_type":"","url":"","size_mb":0.0,"sha256":null,"is_different":false,"up_to_date":true,"has_notes":false})"},
      {"only a version", R"({"version": "1.0.0"})",
       R"({"version":"1.0.0","update_type":"","url":"","size_mb":0.0,"sha256":null,"is_different":false,"up_to_date":true,"has_notes":false})"},
      {"version, up_to_date false, no url", R"({"version": "2.0.0", "up_to_date": false, "has_notes": true})",
       R"({"version":"2.0.0","update_type":"","url":"","size_mb":0.0,"sha256":null,"is_different":false,"up_to_date":true,"has_notes":true})"},
      {"version and url", R"({"version": "1.1.0", "url": "/a.zip"})",
       R"({"version":"1.1.0","update_type":"full","url":"/a.zip","size_mb":0.0,"sha256":null,"is_different":true,"up_to_date":false,"has_notes":false})"},
      {"the same with up_to_date", R"({"version": "1.1.0", "url": "/a.zip", "up_to_date": true})",
       R"({"version":"1.1.0","update_type":"","url":"","size_mb":0.0,"sha256":null,"is_different":false,"up_to_date":true,"has_notes":false})"},
      {"empty url", R"({"version": "1.1.0", "url": ""})",
       R"({"version":"1.1.0","update_type":"","url":"","size_mb":0.0,"sha256":null,"is_different":false,"up_to_date":true,"has_notes":false})"},
      {"full update",
       R"({"version":"1.2","update_type":"patch","url":"u","size_mb":12,"sha256":"AB","is_different":false,"has_notes":true})",
       R"({"version":"1.2","update_type":"patch","url":"u","size_mb":12.0,"sha256":"AB","is_different":false,"up_to_date":false,"has_notes":true})"},
      {"empty sha256", R"({"version":"1.2","url":"u","sha256":""})",
       R"({"version":"1.2","update_type":"full","url":"u","size_mb":0.0,"sha256":null,"is_different":true,"up_to_date":false,"has_notes":false})"},
      {"nulls act as absent",
       R"({"version":"1.2","url":"u","size_mb":null,"sha256":null,"update_type":null,"is_different":null,"up_to_date":null,"has_notes":null})",
       R"({"version":"1.2","update_type":"full","url":"u","size_mb":0.0,"sha256":null,"is_different":true,"up_to_date":false,"has_notes":false})"},
      {"other keys and other cases skipped", R"({"Version":"9","URL":"x","version":"1.0","extra":[1,{"a":2}]})",
       R"({"version":"1.0","update_type":"","url":"","size_mb":0.0,"sha256":null,"is_different":false,"up_to_date":true,"has_notes":false})"},
      {"array form", R"(["1.3", null, "u", 1.5, "ff", true, false, true])",
       R"({"version":"1.3","update_type":"full","url":"u","size_mb":1.5,"sha256":"ff","is_different":true,"up_to_date":false,"has_notes":true})"},
      {"is_different without url", R"({"version":"1.1.0","is_different":true})", std::nullopt},
      {"url without version", R"({"url":"/a.zip"})", std::nullopt},
      {"empty object", R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto raw = read_raw_update(c.body);
    // Every body here is well-formed, so a failure at this point means the reader rejected a body
    // it should accept, not a rule of the decision.
    ASSERT_TRUE(raw) << c.name << ": " << raw.error();
    // The first row shows "0.9.0" reported as the version when the body carries none.
    const auto check = update_check_from_raw(std::move(*raw), "0.9.0");
    if (c.answer) {
      ASSERT_TRUE(check) << c.name;
      // Comparing the dumped text also pins key order and number form, so size_mb 12 must come out
      // as 12.0 and an empty sha256 as null.
      EXPECT_EQ(update_check_json(*check).dump(), *c.answer) << c.name;
    } else {
      ASSERT_FALSE(check) << c.name;
      EXPECT_EQ(check.error(), app_error(ErrorKind::Server, "Unexpected update response")) << c.name;
    }
  }
}

// The reader refuses duplicate keys, values of the wrong JSON type, anything after the one value,
// and arrays whose length is not eight.
TEST(UpdateDecoding, StrictReaderRefuses) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"duplicate key", R"({"version":"1","version":"2"})"},
      {"size as a string", R"({"version":"1","size_mb":"12"})"},
      {"flag as a number", R"({"version":"1","up_to_date":1})"},
      {"version as a number", R"({"version":1})"},
      {"trailing text", R"({"version":"1"} x)"},
      {"two values", R"({"version":"1"}{})"},
      {"array too short", R"(["1", null, "u"])"},
      {"array too long", R"(["1",null,null,null,null,null,null,null,null])"},
      {"not JSON", "<html>"},
      {"empty", ""},
      {"a string", R"("1.0")"},
  };
  for (const auto& [name, body] : refused) EXPECT_FALSE(read_raw_update(body)) << name;
  // Trailing whitespace is accepted, unlike the trailing text refused above.
  EXPECT_TRUE(read_raw_update("{\"version\":\"1\"}  \n\t"));
  // A JSON integer is read as a double, while the string "12" was refused.
  EXPECT_EQ(read_raw_update(R"({"version":"1","size_mb":3})")->size_mb, 3.0);
}

// Spaces become "+", and reserved characters and each UTF-8 byte become uppercase %XX. "*", "-",
// "." and "_" pass unchanged, but "~" is escaped.
TEST(UpdateRequest, FormEncoding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.0.0", "1.0.0"}, {"a b&c=d", "a+b%26c%3Dd"}, {"", ""}, {"é", "%C3%A9"}, {"*-._~+", "*-._%7E%2B"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(form_encode(in), out) << in;
}

// Each test gets a fresh server and an app pointed at it; the server records every request, so a
// test reads the last one to see the exact query sent.
class UpdateCommand : public testing::Test {
 protected:
  standin::ContentApiStandin server;
  std::shared_ptr<test::FakeApp> app = test::app_for(server);
};

TEST_F(UpdateCommand, QueryAsTheServerSeesItAndChannels) {
  // The "stable" channel is sent as type=release, and the client version is form-encoded, so "&"
  // and "=" cannot add parameters.
  const auto stable = check_update_env(*app, "stable", "0.5 beta&x=1");
  ASSERT_TRUE(stable) << stable.error().message;
  const auto request = server.requests().back();
  EXPECT_EQ(request.target, "/games/update?type=release&client_version=0.5+beta%26x%3D1");
  EXPECT_EQ((*stable)["version"], server.game_version("release"));
  EXPECT_EQ((*stable)["sha256"], server.game_sha256("release"));
  EXPECT_EQ((*stable)["up_to_date"], false);

  // Sending the server's own beta version should report the client as up to date.
  const auto beta = check_update_env(*app, "beta", server.game_version("beta"));
  ASSERT_TRUE(beta);
  EXPECT_EQ(server.requests().back().target, "/games/update?type=beta&client_version=" + server.game_version("beta"));
  EXPECT_EQ((*beta)["up_to_date"], true);

  // An empty client version still sends the parameter, with an empty value.
  ASSERT_TRUE(check_update_env(*app, "stable", ""));
  EXPECT_EQ(server.requests().back().target, "/games/update?type=release&client_version=");
}

TEST_F(UpdateCommand, FailuresMapToTheirKinds) {
  // The request count is taken first to show that an unknown environment fails before anything is
  // sent. Matching is exact in case and spacing, and "release" is refused even though it is the
  // query's own word.
  const auto count = server.requests().size();
  for (const std::string env : {"Stable", " beta", "release"})
    EXPECT_EQ(check_update_env(*app, env, "1").error(), app_error(ErrorKind::InvalidEnv, "Unknown environment"));
  EXPECT_EQ(server.requests().size(), count);  // refused before any request

  struct Case {
    std::string name;
    standin::Answer answer;
    AppError error;
  };
  // A JSON error body supplies the message and code beside the status. Other failing statuses, 304
  // included, get a generic message. A 200 with a body the decision rejects carries no status.
  const std::vector<Case> cases = {
      {"API error body",
       {404, {}, R"({"error":"NO_VERSION_FOUND","message":"No version"})"},
       AppError{ErrorKind::Server, "No version", 404, "NO_VERSION_FOUND"}},
      {"plain 500", {500, {}, ""}, AppError{ErrorKind::Server, "Server responded with 500", 500, std::nullopt}},
      {"redirect status", {304, {}, ""}, AppError{ErrorKind::Server, "Server responded with 304", 304, std::nullopt}},
      {"unexpected shape", {200, {}, R"({"url":"x"})"}, app_error(ErrorKind::Server, "Unexpected update response")},
  };
  for (const auto& c : cases) {
    server.set_answer("/games/update", c.answer);
    EXPECT_EQ(check_update_env(*app, "stable", "1").error(), c.error) << c.name;
  }
  // This body passes the status check but fails the strict reader on its duplicate key, which
  // still counts as a Server error with no status.
  server.set_answer("/games/update", {200, {}, R"({"version":"1","version":"1"})"});
  const auto undecodable = check_update_env(*app, "stable", "1");
  EXPECT_EQ(undecodable.error().kind, ErrorKind::Server);
  EXPECT_EQ(undecodable.error().status, std::nullopt);

  // A refused connection maps to the Network kind, not Server.
  app->set_api_base_url(test::refused_base_url());
  EXPECT_EQ(check_update_env(*app, "stable", "1").error().kind, ErrorKind::Network);
}

}  // namespace
}  // namespace ql
