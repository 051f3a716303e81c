#include "lib/json_reader.hpp"

#include <gtest/gtest.h>

namespace ql::json_reader {
namespace {

TEST(JsonReader, ParseAcceptsOneValueWithWhiteSpaceAround) {
  const std::vector<std::string> ok = {"{}", " \t\r\n{\"a\": [1, 2.5, null, true, \"x\"]} \n\t\r", "5", "\"text\"",
                                       "[]"};
  for (const auto& text : ok) EXPECT_TRUE(parse(text).has_value()) << text;
}

TEST(JsonReader, ParseRefusesWhatIsNotExactlyOneValue) {
  const std::vector<std::string> bad = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",     // byte-order mark
      "{} x",               // trailing text
      "{}{}",               // two values
      "{\"a\": 1,}",        // trailing comma
      "{\"a\": \"\xFF\"}",  // not UTF-8
      "// c\n{}",           // comments are not JSON
      "{\"a\": NaN}",
      std::string("{}\0", 3),                     // the parser alone would stop at a NUL
      std::string("{\"a\": 1}\0{\"a\": 2}", 17),  // and take what follows for nothing
      std::string("{\"a\": \"x\0y\"}", 12),       // a raw NUL inside a string
  };
  for (const auto& text : bad) {
    auto value = parse(text);
    EXPECT_FALSE(value.has_value()) << text;
    if (!value) {
      EXPECT_FALSE(value.error().empty()) << "a fault always says why";
    }
  }
}

TEST(JsonReader, ParseKeepsRepeatedKeysInOrder) {
  auto value = parse(R"({"k": 1, "other": {"x": []}, "k": 2})");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->type, Value::Type::Object);
  ASSERT_EQ(value->members.size(), 3u);
  EXPECT_EQ(value->members[0].key, "k");
  EXPECT_EQ(value->members[0].value.scalar, 1);
  EXPECT_EQ(value->members[1].value.members[0].value.type, Value::Type::Array);
  EXPECT_EQ(value->members[2].key, "k");
  EXPECT_EQ(value->members[2].value.scalar, 2);
}

TEST(JsonReader, ParseBoundsNesting) {
  EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')));
  auto deep = parse(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_FALSE(deep);
}

TEST(JsonReader, DocumentsAreReadAsStrictlyAsRecords) {
  struct Case {
    std::string text;
    std::string reason;  // a part of the fault's reason
  };
  const std::vector<Case> bad{
      {"\xEF\xBB\xBF[1]", "byte-order mark"},
      {std::string(257, '[') + std::string(257, ']'), "nesting deeper than 256 levels"},
      {"{\"a\": [1, 2", "unexpected end of input"},
      {"[1] [2]", "syntax error"},
  };
  for (const auto& c : bad) {
    const auto sorted = parse_document(c.text);
    const auto ordered = parse_ordered_document(c.text);
    ASSERT_FALSE(sorted) << c.text.substr(0, 40);
    ASSERT_FALSE(ordered) << c.text.substr(0, 40);
    for (const auto& reason : {sorted.error(), ordered.error()}) {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_EQ(reason.find("json.exception"), std::string::npos) << "no library tag: " << reason;
    }
  }
  EXPECT_TRUE(parse_document(std::string(256, '[') + std::string(256, ']')));
}

TEST(JsonReader, DocumentsKeepTheLastOfARepeatedKeyAndTheirOrder) {
  const auto ordered = parse_ordered_document(R"({"z": 1, "a": {"k": [true, null, 2.5, "x"]}, "z": 3})");
  ASSERT_TRUE(ordered) << ordered.error();
  EXPECT_EQ(ordered->dump(), R"({"z":3,"a":{"k":[true,null,2.5,"x"]}})");
  const auto sorted = parse_document(R"({"z": 1, "a": -7, "z": 3})");
  ASSERT_TRUE(sorted) << sorted.error();
  EXPECT_EQ(sorted->dump(), R"({"a":-7,"z":3})");
}

TEST(JsonReader, DescribeNamesWhatWasFound) {
  struct Case {
    const char* json;
    const char* description;
  };
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.5", "floating point `2.5`"},
      {"2.0", "floating point `2.0`"},
      {"\"a\\\"b\"", "string \"a\\\"b\""},
      {"[1]", "a sequence"},
      {"{}", "a map"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(describe(*value), c.description);
    if (value->type == Value::Type::Scalar) {
      EXPECT_EQ(describe(nlohmann::json::parse(c.json)), c.description);
    }
  }
}

TEST(JsonReader, TypedReadersAcceptOnlyTheirType) {
  struct Case {
    const char* json;
    std::optional<std::string> text;
    std::optional<bool> boolean;
    std::optional<int> u8;
  };
  const std::vector<Case> cases = {
      {"\"x\"", "x", {}, {}}, {"true", {}, true, {}}, {"0", {}, {}, 0},    {"255", {}, {}, 255},
      {"256", {}, {}, {}},    {"-1", {}, {}, {}},     {"2.0", {}, {}, {}}, {"2e0", {}, {}, {}},
      {"\"2\"", "2", {}, {}}, {"null", {}, {}, {}},   {"1", {}, {}, 1},    {"[]", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto json = nlohmann::json::parse(c.json);
    auto text = read_string(json);
    auto boolean = read_bool(json);
    auto u8 = read_u8(json);
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text);
    EXPECT_EQ(boolean ? std::optional<bool>(*boolean) : std::nullopt, c.boolean);
    EXPECT_EQ(u8 ? std::optional<int>(*u8) : std::nullopt, c.u8);
  }
}

TEST(JsonReader, ReasonsAreStable) {
  EXPECT_EQ(read_string(nlohmann::json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_bool(nlohmann::json("true")).error(), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_u8(nlohmann::json(300)).error(),
            "invalid value: integer `300`, expected a whole number from 0 to 255");
  EXPECT_EQ(read_u8(nlohmann::json(2.5)).error(),
            "invalid type: floating point `2.5`, expected a whole number from 0 to 255");
  EXPECT_EQ(missing_field("env"), "missing field `env`");
}

// A two-field record used to show the record reader's rules.
struct Pair {
  std::optional<std::string> name;
  bool flag = false;
};

std::expected<Pair, Reason> read_pair(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  Pair out;
  const Field fields[] = {
      {"name",
       [&](const Value& v) -> std::expected<void, Reason> {
         auto r = read_optional_string(v);
         if (!r) return std::unexpected(r.error());
         out.name = *r;
         return {};
       }},
      {"flag",
       [&](const Value& v) -> std::expected<void, Reason> {
         auto r = read_bool(v);
         if (!r) return std::unexpected(r.error());
         out.flag = *r;
         return {};
       }},
  };
  if (auto ok = read_record(*value, fields, "struct Pair"); !ok) return std::unexpected(ok.error());
  return out;
}

TEST(JsonReader, RecordReaderRules) {
  struct Case {
    const char* json;
    bool loads;
    std::optional<std::string> name;
    bool flag;
  };
  const std::vector<Case> cases = {
      {R"({"name": "a", "flag": true})", true, "a", true},
      {R"({"flag": true})", true, {}, true},
      {R"({"name": null})", true, {}, false},
      {R"({"unknown": {"deep": [1, {"x": null}]}, "unknown": 3})", true, {}, false},
      {R"(["a", true])", true, "a", true},
      {R"(["a"])", true, "a", false},
      {R"([])", true, {}, false},
      {R"(["a", true, 1])", false, {}, false},
      {R"({"name": "a", "name": "b"})", false, {}, false},
      {R"({"flag": null})", false, {}, false},
      {R"({"name": 5})", false, {}, false},
      {R"("text")", false, {}, false},
      {R"(null)", false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto pair = read_pair(c.json);
    ASSERT_EQ(pair.has_value(), c.loads) << (pair ? "" : pair.error());
    if (!pair) continue;
    EXPECT_EQ(pair->name, c.name);
    EXPECT_EQ(pair->flag, c.flag);
  }
  EXPECT_EQ(read_pair(R"({"name": "a", "name": "b"})").error(), "duplicate field `name`");
}

TEST(JsonReader, StringMapLetsTheLaterValueWin) {
  auto value = parse(R"({"A": "x", "B": "y", "A": "z"})");
  ASSERT_TRUE(value);
  std::map<std::string, std::string> out;
  ASSERT_TRUE(read_string_map(*value, [&](std::string k, std::string v) { out[k] = v; }));
  EXPECT_EQ(out, (std::map<std::string, std::string>{{"A", "z"}, {"B", "y"}}));
  auto bad = parse(R"({"A": 1})");
  EXPECT_FALSE(read_string_map(*bad, [](std::string, std::string) {}));
}

}  // namespace
}  // namespace ql::json_reader
