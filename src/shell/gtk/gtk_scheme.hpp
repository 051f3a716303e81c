#pragma once
// The webview's app:// scheme: each request is answered from the embedded page's assets, with the
// headers the page's own origin gets.
#include <webkit2/webkit2.h>

#include "shell/assets.hpp"

namespace ql::shell {

void answer_scheme_request(WebKitURISchemeRequest* request, const EmbeddedAssetTable& assets, const PageOrigin& origin);

}  // namespace ql::shell
