#pragma once
// The page a window host shows in place of the launcher's page once that page's web process has ended
// twice in a short time: the stage's caption strip (drag, minimise, close, through the page's own
// command channel), a message in the launcher's language, the embedded faces.
#include <string>

#include "shell/assets.hpp"

namespace ql::shell {

// The language is the one the page stored (its "quillomarch_language"), else the webview's; French for
// any "fr" language, English otherwise. The faces are the table's WOFF2 files of Barlow and Barlow
// Condensed and the emblem its "/favicon.svg", written into the page; an entry that does not
// decompress is left out.
std::string stopped_page_html(const EmbeddedAssetTable& table);

}  // namespace ql::shell
