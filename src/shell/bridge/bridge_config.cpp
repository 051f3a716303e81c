#include "shell/bridge/bridge_config.hpp"

#include "lib/path_text.hpp"
#include "lib/try.hpp"
#include "lib/url.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <utility>

namespace ql::bridge {
namespace {

constexpr std::uint64_t kMaxTimingMs = 86'400'000;  // one day

std::expected<std::uint16_t, std::string> parse_listen(std::string_view value) {
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected("--listen wants 127.0.0.1:<port>, got \"" + std::string(value) + "\"");
  if (value.substr(0, colon) != "127.0.0.1")
    return std::unexpected("the bridge listens on 127.0.0.1 only, not \"" + std::string(value.substr(0, colon)) + "\"");
  const std::string_view digits = value.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port > 65535)
    return std::unexpected("--listen: \"" + std::string(digits) + "\" is not a port number");
  return static_cast<std::uint16_t>(port);
}

std::expected<void, std::string> read_url(const nlohmann::json& doc, const char* key, std::optional<std::string>& out) {
  const auto it = doc.find(key);
  if (it == doc.end()) return {};
  if (!it->is_string()) return std::unexpected(std::string("config: \"") + key + "\" must be a text");
  std::string text = it->get<std::string>();
  const auto read = url::parse(text);
  if (!read || (read->scheme != "http" && read->scheme != "https"))
    return std::unexpected(std::string("config: \"") + key + "\" must be an http or https URL");
  out = std::move(text);
  return {};
}

std::expected<void, std::string> read_text(const nlohmann::json& doc, const char* key,
                                           std::optional<std::string>& out) {
  const auto it = doc.find(key);
  if (it == doc.end()) return {};
  if (!it->is_string() || it->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("config: \"") + key + "\" must be a non-empty text");
  out = it->get<std::string>();
  return {};
}

}  // namespace

std::expected<void, std::string> apply_config(const nlohmann::json& doc, BridgeConfig& config) {
  if (!doc.is_object()) return std::unexpected("config: the file must hold one JSON object");
  for (const auto& [key, value] : doc.items()) {
    if (key != "api_base_url" && key != "connectivity_url" && key != "timings" && key != "dialog_answers" &&
        key != "updater_endpoint" && key != "updater_pubkey" && key != "tls_ca_file" &&
        key != "updater_install_target" && key != "updater_installer" && key != "pads")
      return std::unexpected("config: unknown key \"" + key + "\"");
  }
  // The endpoint may name any scheme: refusing one that is not https is the updater's own check.
  QL_TRY(read_text(doc, "updater_endpoint", config.updater_endpoint));
  QL_TRY(read_text(doc, "updater_pubkey", config.updater_pubkey));
  QL_TRY(read_text(doc, "tls_ca_file", config.tls_ca_file));
  QL_TRY(read_text(doc, "updater_install_target", config.updater_install_target));
  if (config.updater_install_target && !path_from_utf8(*config.updater_install_target).is_absolute())
    return std::unexpected(std::string("config: \"updater_install_target\" must be an absolute path"));
  QL_TRY(read_text(doc, "updater_installer", config.updater_installer));
  if (config.updater_installer && !path_from_utf8(*config.updater_installer).is_absolute())
    return std::unexpected(std::string("config: \"updater_installer\" must be an absolute path"));
  QL_TRY(read_url(doc, "api_base_url", config.api_base_url));
  if (config.api_base_url) {
    while (config.api_base_url->ends_with('/')) config.api_base_url->pop_back();
  }
  QL_TRY(read_url(doc, "connectivity_url", config.connectivity_url));

  if (const auto t = doc.find("timings"); t != doc.end()) {
    if (!t->is_object()) return std::unexpected("config: \"timings\" must be an object of milliseconds");
    for (const auto& [name, value] : t->items()) {
      const TimingField* field = nullptr;
      for (const auto& f : kTimingFields)
        if (f.name == name) field = &f;
      if (!field) return std::unexpected("config: unknown timing \"" + name + "\"");
      // Bounded so that adding a timing to a clock reading can never overflow.
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() > kMaxTimingMs)
        return std::unexpected("config: timing \"" + name + "\" must be a whole number of milliseconds, at most " +
                               std::to_string(kMaxTimingMs));
      config.timings.*(field->field) = Millis(value.get<std::uint64_t>());
    }
  }

  if (const auto d = doc.find("dialog_answers"); d != doc.end()) {
    if (!d->is_object())
      return std::unexpected("config: \"dialog_answers\" must be an object with \"open\" and \"ask\"");
    for (const auto& [key, list] : d->items()) {
      if (key != "open" && key != "ask") return std::unexpected("config: unknown dialog_answers key \"" + key + "\"");
      if (!list.is_array()) return std::unexpected("config: dialog_answers \"" + key + "\" must be a list");
      for (const auto& answer : list) {
        if (key == "open") {
          if (answer.is_null()) {
            config.dialog_answers.open.emplace_back(std::nullopt);
          } else if (answer.is_string()) {
            config.dialog_answers.open.emplace_back(answer.get<std::string>());
          } else {
            return std::unexpected("config: dialog_answers \"open\" holds paths (texts) or null");
          }
        } else {
          if (!answer.is_boolean()) return std::unexpected("config: dialog_answers \"ask\" holds true or false");
          config.dialog_answers.ask.push_back(answer.get<bool>());
        }
      }
    }
  }
  if (const auto p = doc.find("pads"); p != doc.end()) {
    if (!p->is_array()) return std::unexpected("config: \"pads\" must be a list of pad names");
    std::vector<std::string> names;
    for (const auto& name : *p) {
      if (!name.is_string() || name.get_ref<const std::string&>().empty())
        return std::unexpected("config: \"pads\" must be a list of pad names");
      names.push_back(name.get<std::string>());
    }
    config.pads = std::move(names);
  }
  return {};
}

std::expected<BridgeConfig, std::string> parse_command_line(const std::vector<std::string>& args) {
  BridgeConfig config;
  bool listen = false;
  std::optional<std::string> config_file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--stop-when-stdin-closes") {
      config.stop_when_stdin_closes = true;
      continue;
    }
    if (arg != "--listen" && arg != "--config") return std::unexpected("unknown argument \"" + arg + "\"");
    if (i + 1 == args.size()) return std::unexpected(arg + " needs a value");
    const std::string& value = args[++i];
    if (arg == "--listen") {
      auto port = QL_TRY(parse_listen(value));
      config.port = port;
      listen = true;
    } else {
      config_file = value;
    }
  }
  if (!listen) return std::unexpected("--listen 127.0.0.1:<port> is required");

  if (config_file) {
    std::ifstream in(path_from_utf8(*config_file), std::ios::binary);
    if (!in) return std::unexpected("cannot read the config file " + *config_file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::unexpected("config: " + *config_file + " is not valid JSON");
    QL_TRY(apply_config(doc, config));
  }
  return config;
}

}  // namespace ql::bridge
