/*
 * Builds content-API addresses from a base and a value, and strips URLs for messages.
 */
#include "commands/utils/http/api_url.hpp"

#include "lib/app_handle.hpp"
#include "lib/ascii.hpp"
#include "lib/url.hpp"

namespace ql {

std::string resolve_api_url(std::string_view api_base, std::string_view value) {
  value = ascii::trim(value);
  if (url::scheme_of(value)) return std::string(value);
  std::string url(api_base);
  if (value.empty()) return url;
  // One separator between the base and the path, whichever of them brings it.
  const bool base_slash = url.ends_with('/');
  const bool path_slash = value.starts_with('/');
  if (base_slash && path_slash) value.remove_prefix(1);
  if (!base_slash && !path_slash) url += '/';
  url += value;
  return url;
}

// With no "?" or "#", find_first_of answers npos and the whole URL is kept.
std::string url_for_message(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

std::string get_api_base(const AppHandle& app) { return app.api_base_url(); }

}  // namespace ql
