#include "commands/utils/http/api_url.hpp"

#include "lib/app_handle.hpp"

namespace ql {

std::string resolve_api_url(std::string_view api_base, std::string_view value) {
  if (value.starts_with("http://") || value.starts_with("https://")) return std::string(value);
  std::string url(api_base);
  url += value;
  return url;
}

std::string url_for_message(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

std::string get_api_base(const AppHandle& app) { return app.api_base_url(); }

}  // namespace ql
