#pragma once
// The editorial content commands: banner images, content versions and content documents with
// entity-tag caching. Nothing is cached or retried here; the page keeps the documents and their tags.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"
#include "lib/later.hpp"

namespace ql {

struct ContentResponse {
  bool not_modified = false;
  std::optional<std::string> etag;
  PageValue data;  // null when not modified, else as the server sent it

  friend bool operator==(const ContentResponse&, const ContentResponse&) = default;
};

// {"not_modified", "etag", "data"} in that order.
nlohmann::ordered_json content_response_json(const ContentResponse& response);

// "credits", "news" or "team", byte for byte; else invalid_option "Unknown document".
Result<void> check_content_doc(std::string_view doc);

Result<PageValue> get_banner_images(const AppHandle& app);
Result<PageValue> get_content_versions(const AppHandle& app);
// A non-empty etag goes out as "if-none-match"; one that is not TAB/0x20-0x7E only is refused with
// invalid_option "Invalid entity tag" before anything is sent.
Result<ContentResponse> fetch_content(const AppHandle& app, std::string_view doc,
                                      const std::optional<std::string>& etag);

// The page command: fetch_content's answer as content_response_json shapes it, without holding a
// thread while the request is in flight.
Later<PageValue> get_content(AppHandle& app, std::string_view doc, const std::optional<std::string>& etag);

}  // namespace ql
