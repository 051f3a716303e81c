#pragma once
// The one strict JSON reader of the back end. It keeps every object member in file order, duplicates
// included, so that each record reader decides for itself whether a repeated key is a fault. Faults are
// returned as short reasons ("invalid type: integer `5`, expected a string") that callers show as they
// stand, so every reader of outside JSON words its faults the same way.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/try.hpp"

namespace ql::json_reader {

struct Member;

// A parsed value. Scalars (null, boolean, integer, float, string) are held in `scalar`; arrays in
// `items`; objects in `members`, in file order, repeated keys kept.
struct Value {
  enum class Type : std::uint8_t { Scalar, Array, Object };
  Type type = Type::Scalar;
  nlohmann::json scalar;
  std::vector<Value> items;
  // A struct of its own, not a pair: a pair's members must be complete where the vector is declared.
  std::vector<Member> members;

  bool is_null() const { return type == Type::Scalar && scalar.is_null(); }
};

struct Member {
  std::string key;
  Value value;
};

// A reason why a value was refused; callers wrap it in their own message.
using Reason = std::string;

template <class T>
using Read = std::expected<T, Reason>;

// Parses exactly one JSON value. A byte-order mark or any text before the value, or anything but
// white space after it, is a fault, and so is text that is not UTF-8, that holds a raw NUL byte, or
// that nests arrays and objects deeper than kMaxDepth.
inline constexpr std::size_t kMaxDepth = 256;
Read<Value> parse(std::string_view text);

// The same reading as a plain JSON document, for JSON from outside that is handed on whole (API
// bodies, live-status pushes, the page's call frames). The depth bound keeps the recursive copy and
// serialisation of the result within the stack; a key given twice keeps its first place and its last
// value. Member order follows the text for ordered_json and is sorted for json.
Read<nlohmann::ordered_json> parse_ordered_document(std::string_view text);
Read<nlohmann::json> parse_document(std::string_view text);

// What the value is, as fault reasons name it: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "a sequence", "a map".
std::string describe(const nlohmann::json& value);
std::string describe(const Value& value);

// "invalid type: <what it is>, expected <expected>".
Reason invalid_type(const nlohmann::json& value, std::string_view expected);
Reason invalid_type(const Value& value, std::string_view expected);
Reason missing_field(std::string_view key);
Reason duplicate_field(std::string_view key);

// The typed readers shared by argument reading and the record readers. They accept exactly what
// their names say; a whole number is one written without fraction or exponent.
Read<std::string> read_string(const nlohmann::json& value);
Read<bool> read_bool(const nlohmann::json& value);
Read<std::uint8_t> read_u8(const nlohmann::json& value);

Read<std::string> read_string(const Value& value);
Read<std::optional<std::string>> read_optional_string(const Value& value);  // null -> absent
Read<bool> read_bool(const Value& value);
Read<std::optional<std::uint8_t>> read_optional_u8(const Value& value);  // null -> absent

// One field of a record: its key, and how its value is stored when present. A field that is absent
// keeps whatever default the caller put in place.
struct Field {
  std::string_view key;
  std::function<std::expected<void, Reason>(const Value&)> read;
};

// A field's reader that stores what `read` gives into `out`; `read`'s fault is the field's.
template <class T, class U>
std::function<std::expected<void, Reason>(const Value&)> store_into(T& out, Read<U> (*read)(const Value&)) {
  return [&out, read](const Value& value) -> std::expected<void, Reason> {
    out = QL_TRY(read(value));
    return {};
  };
}

// Reads a record given as an object (unknown keys skipped whatever their values, a known key twice is
// a fault) or as an array of the field values in declared order (missing trailing values keep their
// defaults, more values than fields is a fault). `what` names the record in reasons ("struct X").
std::expected<void, Reason> read_record(const Value& value, std::span<const Field> fields, std::string_view what);

// Reads an object of texts into `out`; a repeated key is no fault, the later value wins.
std::expected<void, Reason> read_string_map(const Value& value,
                                            const std::function<void(std::string, std::string)>& put);

}  // namespace ql::json_reader
