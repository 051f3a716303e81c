#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <brotli/decode.h>

#include "lib/ascii.hpp"
#include "lib/url.hpp"
#include "lib/utf8.hpp"

namespace ql::shell {
namespace {

constexpr std::size_t kChunk = 4096;

// Strips "scheme://authority" (or the page's own origin) from the front of a URL.
std::string_view strip_origin(std::string_view url, std::string_view own_origin) {
  if (!own_origin.empty() && url.starts_with(own_origin)) {
    const std::string_view rest = url.substr(own_origin.size());
    if (rest.empty() || rest.front() == '/') return rest;
  }
  const auto scheme = url::scheme_of(url);
  if (!scheme || !url.substr(scheme->size()).starts_with("://")) return url;
  const auto path = url.find('/', scheme->size() + 3);
  return path == std::string_view::npos ? std::string_view{} : url.substr(path);
}

struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// Leading signatures of the common file formats.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"sv},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{0, "GIF87a"sv, "image/gif"sv},
    Signature{0, "GIF89a"sv, "image/gif"sv},
    Signature{8, "WEBP"sv, "image/webp"sv},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
    Signature{0, "wOFF"sv, "application/font-woff"sv},
    Signature{0, "wOF2"sv, "application/font-woff"sv},
    Signature{0, "%PDF-"sv, "application/pdf"sv},
    Signature{0, "PK\x03\x04"sv, "application/zip"sv},
    Signature{0, "\x1F\x8B"sv, "application/gzip"sv},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"sv},
    Signature{4, "ftyp"sv, "video/mp4"sv},
};

std::optional<std::string_view> sniff(std::string_view bytes) {
  for (const auto& sig : kSignatures) {
    if (bytes.size() >= sig.offset + sig.magic.size() && bytes.substr(sig.offset, sig.magic.size()) == sig.magic) {
      if (sig.offset == 8 && !bytes.starts_with("RIFF")) continue;
      return sig.type;
    }
  }
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  if (ascii::starts_with_ignoring_case(text, "<!doctype html") || ascii::starts_with_ignoring_case(text, "<html"))
    return "text/html"sv;
  return std::nullopt;
}

std::string_view type_from_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  };
  for (const auto& row : kTable) {
    if (row.ext == ext) return row.type;
  }
  return "text/html";
}

std::string_view content_type(std::string_view bytes, std::string_view path) {
  if (!path.ends_with(".svg")) {
    if (const auto sniffed = sniff(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return type_from_extension(path);
}

struct Found {
  std::string key;
  std::string bytes;
};

std::optional<Found> load_first(const EmbeddedAssetTable& table, const std::string& path) {
  for (std::string key :
       {asset_key(path), asset_key(path + ".html"), asset_key(path + "/index.html"), std::string("/index.html")}) {
    if (auto bytes = load_asset(table, key)) return Found{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string content_security_policy(const PageOrigin& origin) {
  // Banners and avatars are absolute addresses that may sit on any https host; the API's own origin is
  // named besides when it is not https (the loopback stand-in).
  std::string img = "'self' data: https:";
  if (!origin.api_origin.empty() && !origin.api_origin.starts_with("https://")) img += " " + origin.api_origin;
  std::string connect = "'self'";
  // The test bridge's page talks to its WebSocket on its own host.
  if (origin.origin.starts_with("http://")) connect += " ws://" + origin.origin.substr(7);
  if (origin.origin.starts_with("https://")) connect += " wss://" + origin.origin.substr(8);
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src " + img + "; font-src 'self'; connect-src " +
         connect + "; frame-src 'none'; object-src 'none'; base-uri 'none'";
}

}  // namespace

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::optional<std::string> load_asset(const EmbeddedAssetTable& table, std::string_view key) {
  const AssetEntry* entry = nullptr;
  for (const auto& e : table.entries) {
    if (e.key == key) {
      entry = &e;
      break;
    }
  }
  if (!entry) return std::nullopt;

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(entry->data.size());
  std::array<std::uint8_t, kChunk> in_buf{}, out_buf{};
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    const std::size_t take = std::min(kChunk, entry->data.size() - offset);
    std::copy_n(entry->data.data() + offset, take, in_buf.data());
    offset += take;
    std::size_t avail_in = take;
    const std::uint8_t* next_in = in_buf.data();
    do {
      std::size_t avail_out = out_buf.size();
      std::uint8_t* next_out = out_buf.data();
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(out_buf.data()), out_buf.size() - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    if (result == BROTLI_DECODER_RESULT_SUCCESS && (avail_in != 0 || offset != entry->data.size())) {
      result = BROTLI_DECODER_RESULT_ERROR;
    }
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset == entry->data.size()) break;
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early, fails, or carries bytes after its end counts as not found.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

PageOrigin page_origin(std::string own_origin, std::string_view api_base) {
  return PageOrigin{std::move(own_origin), url::origin_of(api_base).value_or(std::string())};
}

bool is_page_url(std::string_view url, std::string_view own_origin) {
  if (!url.starts_with(own_origin)) return false;
  const std::string_view rest = url.substr(own_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

PageResponse serve_page_request(const EmbeddedAssetTable& table, std::string_view url, const PageOrigin& origin) {
  // 1-2: query and fragment never count; what follows the origin is the path.
  std::string_view raw = url.substr(0, url.find_first_of("?#"));
  raw = strip_origin(raw, origin.origin);
  // 3: one trailing "/".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // 4-5: the escapes decoded, read as UTF-8 with U+FFFD for what does not decode.
  std::string path = utf8_lossy(url::percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  PageResponse response;
  const auto add_common = [&] {
    response.headers.emplace_back("Content-Type", response.content_type);
    response.headers.emplace_back("Access-Control-Allow-Origin", origin.origin);
    response.headers.emplace_back("Content-Security-Policy", content_security_policy(origin));
  };

  // 6: the path itself, then ".html", then "/index.html", then the entry page.
  std::optional<Found> found = load_first(table, path);
  if (!found) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "asset not found: " + path;
    add_common();
    return response;
  }
  // 7: pages are served as text; what is not UTF-8 becomes U+FFFD.
  std::string body = std::move(found->bytes);
  if (found->key.ends_with(".html")) body = utf8_lossy(body);
  // 8-9.
  response.status = 200;
  response.content_type = std::string(content_type(body, path));
  response.body = std::move(body);
  add_common();
  return response;
}

}  // namespace ql::shell
