#include "commands/utils/controls/game_bindings.hpp"

#include <algorithm>
#include <limits>

#include "commands/utils/controls/tables.hpp"
#include "lib/text_file.hpp"

namespace ql {
namespace {

namespace jr = json_reader;

void add_once(std::vector<std::string>& names, std::string_view name) {
  if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
}

const jr::Value& default_map() {
  static const auto* map = new jr::Value(*parse_input_map(kDefaultInputMap));  // leaked constant
  return *map;
}

}  // namespace

const jr::Value* find_member(const jr::Value& object, std::string_view key) {
  // The last of repeated members wins, as a plain JSON reader would have it.
  const jr::Value* found = nullptr;
  for (const auto& [name, value] : object.members) {
    if (name == key) found = &value;
  }
  return found;
}

nlohmann::json plain_json(const jr::Value& value) {
  switch (value.type) {
    case jr::Value::Type::Scalar:
      return value.scalar;
    case jr::Value::Type::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value.items) out.push_back(plain_json(item));
      return out;
    }
    case jr::Value::Type::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : value.members) out[key] = plain_json(member);
      return out;
    }
  }
  return nullptr;
}

std::optional<std::int64_t> integer_code(const jr::Value& element) {
  if (element.type != jr::Value::Type::Scalar) return std::nullopt;
  return integer_code(element.scalar);
}

std::optional<std::int64_t> integer_code(const nlohmann::json& scalar) {
  if (scalar.is_number_unsigned()) {
    const auto value = scalar.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (scalar.is_number_integer()) return scalar.get<std::int64_t>();
  return std::nullopt;
}

std::vector<std::int64_t> integer_codes(const jr::Value& value) {
  std::vector<std::int64_t> codes;
  if (value.type != jr::Value::Type::Array) return codes;
  for (const auto& element : value.items) {
    if (auto code = integer_code(element)) codes.push_back(*code);
  }
  return codes;
}

std::optional<jr::Value> parse_input_map(std::string_view text) {
  auto value = jr::parse(text);
  if (!value || value->type != jr::Value::Type::Object) return std::nullopt;
  return std::move(*value);
}

GameBinding split_game_codes(std::span<const std::int64_t> codes) {
  GameBinding binding;
  for (const std::int64_t code : codes) {
    // Only the low 32 bits name the input, as the game reads them.
    const auto c = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(code)));
    if (c >= 0) {
      if (const KeyRow* row = key_by_index(static_cast<std::uint32_t>(c))) add_once(binding.keys, row->name);
    } else if (const PadButtonRow* row = pad_button_by_code(c)) {
      add_once(binding.buttons, row->name);
    }
  }
  return binding;
}

GameBindings read_game_bindings(const std::filesystem::path& env_dir) {
  std::optional<jr::Value> file_map;
  const TextRead read = read_text_file(env_dir / kInputFilePath);
  if (const auto* text = std::get_if<std::string>(&read)) file_map = parse_input_map(*text);
  GameBindings bindings;
  for (const std::string_view action : kActions) {
    const jr::Value* value = file_map ? find_member(*file_map, action) : nullptr;
    if (!value) value = find_member(default_map(), action);
    const auto codes = value ? integer_codes(*value) : std::vector<std::int64_t>{};
    bindings.emplace(std::string(action), split_game_codes(codes));
  }
  return bindings;
}

PageValue game_bindings_json(const GameBindings& bindings) {
  PageValue out = PageValue::object();
  for (const auto& [action, binding] : bindings) {
    PageValue entry = PageValue::object();
    entry["keys"] = binding.keys;
    entry["buttons"] = binding.buttons;
    out[action] = std::move(entry);
  }
  return out;
}

}  // namespace ql
