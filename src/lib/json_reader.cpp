#include "lib/json_reader.hpp"

#include <charconv>
#include <limits>

#include "lib/decimal.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"

namespace ql::json_reader {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kU8Expected = "a whole number from 0 to 255";

// The library's messages start with a tag such as "[json.exception.parse_error.101] "; the rest says
// where and why, which is all a reader of ours shows.
Reason without_library_tag(std::string_view text) {
  if (auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string_view::npos) {
    text.remove_prefix(end + 2);
  }
  return Reason(text);
}

// Builds a Value from the parser's events with an explicit stack, so nesting costs no recursion.
class Builder {
 public:
  using json = nlohmann::json;

  bool null() { return put(scalar(nullptr)); }
  bool boolean(bool value) { return put(scalar(value)); }
  bool number_integer(json::number_integer_t value) { return put(scalar(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(scalar(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(scalar(value)); }
  bool string(json::string_t& value) { return put(scalar(std::move(value))); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Value::Type::Object); }
  bool key(json::string_t& key) {
    stack_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Type::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail(without_library_tag(error.what()));
  }

  std::optional<Value>& root() { return root_; }
  const Reason& reason() const { return reason_; }

 private:
  struct Frame {
    Value value;
    std::string key;
  };

  static Value scalar(json value) {
    Value v;
    v.scalar = std::move(value);
    return v;
  }

  bool open(Value::Type type) {
    if (stack_.size() >= kMaxDepth) return fail("nesting deeper than " + decimal(kMaxDepth) + " levels");
    Frame frame;
    frame.value.type = type;
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    Value value = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(value));
  }

  bool put(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& parent = stack_.back();
    if (parent.value.type == Value::Type::Array) {
      parent.value.items.push_back(std::move(value));
    } else {
      parent.value.members.push_back(Member{std::move(parent.key), std::move(value)});
    }
    return true;
  }

  bool fail(Reason reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    return false;
  }

  std::vector<Frame> stack_;
  std::optional<Value> root_;
  Reason reason_;
};

std::string format_float(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "?";
  std::string text(buffer, end);
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";  // keep 2.0 recognisable as a float
  return text;
}

// Recursion is bounded by the reader's depth limit.
template <class Json>
Json to_document(Value&& value) {
  switch (value.type) {
    case Value::Type::Scalar:
      return Json(std::move(value.scalar));
    case Value::Type::Array: {
      Json out = Json::array();
      for (Value& item : value.items) out.push_back(to_document<Json>(std::move(item)));
      return out;
    }
    case Value::Type::Object:
      break;
  }
  Json out = Json::object();
  for (auto& [key, member] : value.members) out[key] = to_document<Json>(std::move(member));
  return out;
}

template <class Json>
Read<Json> parse_as(std::string_view text) {
  auto value = QL_TRY(parse(text));
  try {
    return to_document<Json>(std::move(value));
  } catch (const std::exception& error) {
    return std::unexpected(without_library_tag(error.what()));
  }
}

}  // namespace

Read<nlohmann::ordered_json> parse_ordered_document(std::string_view text) {
  return parse_as<nlohmann::ordered_json>(text);
}

Read<nlohmann::json> parse_document(std::string_view text) { return parse_as<nlohmann::json>(text); }

Read<Value> parse(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) return std::unexpected(Reason("a byte-order mark before the value"));
  if (!is_valid_utf8(text)) return std::unexpected(Reason("text that is not UTF-8"));
  // The parser takes a NUL byte for the end of the input, which would let anything after it through.
  // No JSON text holds a raw NUL (inside a string it must be escaped), so one anywhere is a fault.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("a NUL byte at offset " + decimal(nul));
  }
  Builder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& error) {
    return std::unexpected(without_library_tag(error.what()));
  }
  if (!ok || !builder.root()) {
    return std::unexpected(builder.reason().empty() ? Reason("not a JSON value") : builder.reason());
  }
  return std::move(*builder.root());
}

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + decimal(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + decimal(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "a sequence";
    case nlohmann::json::value_t::object:
      return "a map";
    default:
      return "a value that is not JSON";
  }
}

std::string describe(const Value& value) {
  switch (value.type) {
    case Value::Type::Array:
      return "a sequence";
    case Value::Type::Object:
      return "a map";
    case Value::Type::Scalar:
      break;
  }
  return describe(value.scalar);
}

Reason invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Reason invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Reason missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Reason duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

Read<std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<bool> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Read<std::uint8_t> read_u8(const nlohmann::json& value) {
  // Only integers written without a point reach these two branches; 2.0 is a float and refused.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint8_t>::max()) return static_cast<std::uint8_t>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint8_t>::max()) return static_cast<std::uint8_t>(n);
  } else {
    return std::unexpected(invalid_type(value, kU8Expected));
  }
  return std::unexpected("invalid value: " + describe(value) + ", expected " + std::string(kU8Expected));
}

Read<std::string> read_string(const Value& value) {
  if (value.type != Value::Type::Scalar) return std::unexpected(invalid_type(value, "a string"));
  return read_string(value.scalar);
}

Read<std::optional<std::string>> read_optional_string(const Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = QL_TRY(read_string(value));
  return std::optional<std::string>(std::move(text));
}

Read<bool> read_bool(const Value& value) {
  if (value.type != Value::Type::Scalar) return std::unexpected(invalid_type(value, "a boolean"));
  return read_bool(value.scalar);
}

Read<std::optional<std::uint8_t>> read_optional_u8(const Value& value) {
  if (value.is_null()) return std::optional<std::uint8_t>();
  if (value.type != Value::Type::Scalar) return std::unexpected(invalid_type(value, kU8Expected));
  auto n = QL_TRY(read_u8(value.scalar));
  return std::optional<std::uint8_t>(n);
}

std::expected<void, Reason> read_record(const Value& value, std::span<const Field> fields, std::string_view what) {
  if (value.type == Value::Type::Array) {
    if (value.items.size() > fields.size()) {
      return std::unexpected("invalid length " + decimal(value.items.size()) + ", expected " + std::string(what) +
                             " with " + decimal(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      QL_TRY(fields[i].read(value.items[i]));
    }
    return {};
  }
  if (value.type != Value::Type::Object) return std::unexpected(invalid_type(value, what));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : value.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen[i]) return std::unexpected(duplicate_field(key));
      seen[i] = true;
      QL_TRY(fields[i].read(member));
      break;
    }
  }
  return {};
}

std::expected<void, Reason> read_string_map(const Value& value,
                                            const std::function<void(std::string, std::string)>& put) {
  if (value.type != Value::Type::Object) return std::unexpected(invalid_type(value, "a map"));
  for (const auto& [key, member] : value.members) {
    auto text = QL_TRY(read_string(member));
    put(key, std::move(text));
  }
  return {};
}

}  // namespace ql::json_reader
