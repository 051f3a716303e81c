#include "commands/utils/api/content.hpp"

#include "commands/utils/api/api_request.hpp"
#include "commands/utils/api/api_response.hpp"
#include "commands/utils/api/json_body.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

Result<PageValue> get_json(const AppHandle& app, std::string_view path) {
  auto response = QL_TRY(send_api_request(api_request(app, path)));
  auto checked = QL_TRY(check_api_response(std::move(response)));
  return decode_json_body(checked);
}

}  // namespace

nlohmann::ordered_json content_response_json(const ContentResponse& response) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["not_modified"] = response.not_modified;
  out["etag"] = response.etag ? nlohmann::ordered_json(*response.etag) : nlohmann::ordered_json(nullptr);
  out["data"] = response.data;
  return out;
}

Result<void> check_content_doc(std::string_view doc) {
  if (doc == "credits" || doc == "news" || doc == "team") return {};
  return std::unexpected(app_error(ErrorKind::InvalidOption, "Unknown document"));
}

Result<PageValue> get_banner_images(const AppHandle& app) { return get_json(app, "/content/images"); }

Result<PageValue> get_content_versions(const AppHandle& app) { return get_json(app, "/content/versions"); }

namespace {

Result<HttpRequest> content_request(const AppHandle& app, std::string_view doc,
                                    const std::optional<std::string>& etag) {
  QL_TRY(check_content_doc(doc));
  HttpRequest request = api_request(app, "/content/" + std::string(doc));
  if (etag && !etag->empty()) {
    if (!is_safe_header_value(*etag)) return std::unexpected(app_error(ErrorKind::InvalidOption, "Invalid entity tag"));
    request.headers.emplace_back("if-none-match", *etag);
  }
  return request;
}

Result<ContentResponse> read_content_response(Result<HttpResponse> sent) {
  auto response = QL_TRY(std::move(sent));
  if (response.status == 304) return ContentResponse{true, std::nullopt, nullptr};

  auto checked = QL_TRY(check_api_response(std::move(response)));

  std::optional<std::string> new_etag = checked.header("etag");
  if (new_etag && !is_safe_header_value(*new_etag)) new_etag.reset();

  auto data = QL_TRY(decode_json_body(checked));
  return ContentResponse{false, std::move(new_etag), std::move(data)};
}

}  // namespace

Result<ContentResponse> fetch_content(const AppHandle& app, std::string_view doc,
                                      const std::optional<std::string>& etag) {
  auto request = QL_TRY(content_request(app, doc, etag));
  return read_content_response(send_api_request(request));
}

Later<PageValue> get_content(AppHandle& app, std::string_view doc, const std::optional<std::string>& etag) {
  auto request = content_request(app, doc, etag);
  if (!request) return Later<PageValue>::ready(std::unexpected(std::move(request.error())));
  return read_later(app.runtime(), start_api_request(std::move(*request)),
                    [](Result<HttpResponse> sent) -> Result<PageValue> {
                      return content_response_json(QL_TRY(read_content_response(std::move(sent))));
                    });
}

}  // namespace ql
