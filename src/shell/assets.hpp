#pragma once
// The page's files, compressed at build time into one read-only table, and how a request of the
// webview for the page's own origin is answered from it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::shell {

struct AssetEntry {
  std::string_view key;                 // "/" + path relative to the build output, "/" between folders
  std::span<const unsigned char> data;  // one Brotli stream
};

struct EmbeddedAssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
};

// The table generated from the page's build output.
const EmbeddedAssetTable& embedded_assets();

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
  std::string body;
};

struct PageOrigin {
  std::string origin;      // the page's own origin, e.g. "app://localhost"
  std::string api_origin;  // the content API's origin, allowed for images by the policy
};

// The table key of a request path: segments split at "/" or "\\", empty and "." segments dropped.
std::string asset_key(std::string_view path);
// The entry's bytes, decompressed afresh on every call; nothing when the key is absent or its data
// does not decompress.
std::optional<std::string> load_asset(const EmbeddedAssetTable& table, std::string_view key);
// The whole answer to one request of the page's origin (`url` may be absolute or a bare path). Every
// answer carries Content-Type, Access-Control-Allow-Origin and the page's Content-Security-Policy.
PageResponse serve_page_request(const EmbeddedAssetTable& table, std::string_view url, const PageOrigin& origin);

// The page's origin, with the content API's origin as the web writes it (no API origin when the base
// has none).
PageOrigin page_origin(std::string own_origin, std::string_view api_base);

// True for `own_origin` itself and for a path, query or fragment after it; a longer host such as
// "app://localhost.evil" is another origin.
bool is_page_url(std::string_view url, std::string_view own_origin);

}  // namespace ql::shell
