#include "shell/page_languages.hpp"

#include <algorithm>

#include "lib/ascii.hpp"

namespace ql::shell {
namespace {

bool is_c_locale(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  return name == "C" || name == "POSIX";
}

std::string first_set(const EnvSource& env, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    if (auto value = env.get(name); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

std::string language_tag(std::string_view locale_name) {
  if (is_c_locale(locale_name)) return "en";
  const std::string_view language = locale_name.substr(0, locale_name.find_first_of(".@"));
  if (language.empty() || !ascii::is_alpha(language.front())) return {};
  std::string tag;
  for (const char c : language) {
    if (c == '_' || c == '-') {
      tag += '-';
    } else if (ascii::is_alnum(c)) {
      tag += c;
    } else {
      return {};
    }
  }
  return tag;
}

std::vector<std::string> page_languages(const EnvSource& env) {
  const std::string locale = first_set(env, {"LC_ALL", "LC_MESSAGES", "LANG"});
  std::vector<std::string> names;
  if (!locale.empty() && !is_c_locale(locale)) {
    const std::string languages = env.get("LANGUAGE").value_or("");
    std::string_view list = languages;
    while (!list.empty()) {
      const auto colon = list.find(':');
      names.emplace_back(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  names.push_back(locale);

  std::vector<std::string> tags;
  for (const auto& name : names) {
    std::string tag = language_tag(name);
    if (!tag.empty() && std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
  }
  if (tags.empty()) tags.emplace_back("en");
  return tags;
}

}  // namespace ql::shell
