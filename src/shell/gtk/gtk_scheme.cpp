#include "shell/gtk/gtk_scheme.hpp"

#include <libsoup/soup.h>

namespace ql::shell {

void answer_scheme_request(WebKitURISchemeRequest* request, const EmbeddedAssetTable& assets,
                           const PageOrigin& origin) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  PageResponse page = serve_page_request(assets, uri ? uri : "", origin);

  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  // Once headers are set the content type above is no longer seen: the headers carry it too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace ql::shell
