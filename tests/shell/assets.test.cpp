#include "shell/assets.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace ql::shell {
namespace {

namespace fs = std::filesystem;

const PageOrigin kOrigin{"app://localhost", "https://api.example.test"};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page's build output, as the table was generated from it.
const std::map<std::string, std::string>& dist_files() {
  static const auto* files = [] {
    auto* out = new std::map<std::string, std::string>;
    for (const auto& e : fs::recursive_directory_iterator(QL_PAGE_DIST)) {
      if (e.is_regular_file())
        (*out)["/" + fs::relative(e.path(), QL_PAGE_DIST).generic_string()] = read_file(e.path());
    }
    return out;
  }();
  return *files;
}

// The one dist key that starts with `prefix` and ends with `suffix`.
std::string dist_key(std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> found;
  for (const auto& [key, bytes] : dist_files())
    if (key.starts_with(prefix) && key.ends_with(suffix)) found.push_back(key);
  EXPECT_EQ(found.size(), 1u) << prefix << "*" << suffix;
  return found.empty() ? std::string() : found.front();
}

std::string header(const PageResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<missing>";
}

std::vector<unsigned char> brotli(std::string_view in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table of our own; keeps the compressed bytes alive.
struct TestTable {
  std::vector<std::string> keys;
  std::vector<std::vector<unsigned char>> data;
  std::vector<AssetEntry> entries;
  EmbeddedAssetTable table;

  TestTable(std::vector<std::pair<std::string, std::vector<unsigned char>>> raw) {
    for (auto& [k, d] : raw) {
      keys.push_back(k);
      data.push_back(std::move(d));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], data[i]});
    table = {entries, {}};
  }
};

TEST(AssetKey, SplitsAndDropsEmptyAndDotSegments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"assets//a-1.css", "/assets/a-1.css"},
      {"\\assets\\a.css", "/assets/a.css"},
      {"./a/./b", "/a/b"},
      {"a/../b", "/a/../b"},
      {"", "/"},
      {"/", "/"},
      {"a/", "/a"},
      {"A/B", "/A/B"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(asset_key(path), key) << "path: " << path;
}

// The API's origin as the page and its policy compare it: the web's form, never the base's user info
// (which the policy would hand to every page and no browser would read as a source).
TEST(PageOrigin, NamesTheApiOriginAsTheWebWritesIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.example.test/v1?x=1", "https://api.example.test"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://h:1#f", "http://h:1"},
      {"HTTPS://API.Example.test:443/v1", "https://api.example.test"},
      {"http://user:secret@127.0.0.1:9/v1", "http://127.0.0.1:9"},
      {"/v1?next=http://elsewhere", ""},
      {"not a url", ""},
  };
  for (const auto& [base, api_origin] : cases) {
    const PageOrigin origin = page_origin("app://localhost", base);
    EXPECT_EQ(origin.origin, "app://localhost") << base;
    EXPECT_EQ(origin.api_origin, api_origin) << base;
  }
  // An https API needs no source of its own; a loopback one is named without its credentials.
  const auto policy = [](std::string_view base) {
    return header(serve_page_request(embedded_assets(), "/", page_origin("app://localhost", base)),
                  "Content-Security-Policy");
  };
  EXPECT_NE(policy("HTTPS://API.Example.test/v1").find("img-src 'self' data: https:;"), std::string::npos);
  const std::string loopback = policy("http://user:secret@127.0.0.1:9/v1");
  EXPECT_NE(loopback.find("img-src 'self' data: https: http://127.0.0.1:9;"), std::string::npos) << loopback;
  EXPECT_EQ(loopback.find("secret"), std::string::npos) << loopback;
}

TEST(PageUrl, OnlyTheOwnOriginAndWhatFollowsIt) {
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"app://localhost", true},           {"app://localhost/", true},
      {"app://localhost/news?x=1", true},  {"app://localhost?x=1", true},
      {"app://localhost#top", true},       {"app://localhost.evil/", false},
      {"app://localhost:8080/", false},    {"app://localhos", false},
      {"https://app://localhost/", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_url(c.url, "app://localhost"), c.own) << c.url;
}

TEST(EmbeddedTable, HoldsEveryDistFileByteForByte) {
  const auto& table = embedded_assets();
  std::vector<std::string> keys;
  for (const auto& e : table.entries) keys.emplace_back(e.key);
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : dist_files()) expected.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, expected);
  for (const auto& [key, bytes] : dist_files()) {
    const auto loaded = load_asset(table, key);
    ASSERT_TRUE(loaded.has_value()) << key;
    EXPECT_TRUE(*loaded == bytes) << key;
  }
}

TEST(EmbeddedTable, ScriptHashesAreTheScriptsDigestsInFileNameOrder) {
  std::vector<std::pair<std::string, std::string>> scripts;  // file name, bytes
  for (const auto& [key, bytes] : dist_files())
    if (key.ends_with(".js")) scripts.emplace_back(key.substr(key.rfind('/') + 1), bytes);
  std::sort(scripts.begin(), scripts.end());
  const auto& hashes = embedded_assets().script_hashes;
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(scripts[i].second.data(), scripts[i].second.size(), digest, &n, EVP_sha256(), nullptr);
    std::string b64(64, '\0');
    b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, n)));
    EXPECT_EQ(hashes[i], "'sha256-" + b64 + "'") << scripts[i].first;
    EXPECT_EQ(hashes[i].size(), 53u);
  }
}

// The entry page holds, in this order: charset, SVG icon, viewport, title, the module script and the
// stylesheet (both crossorigin, both files of the build), and a body with only the root element.
TEST(EmbeddedTable, EntryPageOrder) {
  const std::string html = dist_files().at("/index.html");
  const std::vector<std::regex> order = {
      std::regex(R"re(<meta charset="UTF-8"\s*/?>)re"),
      std::regex(R"re(<link rel="icon" type="image/svg\+xml" href="(/[^"]+\.svg)"\s*/?>)re"),
      std::regex(R"re(<meta name="viewport" content="width=device-width, initial-scale=1\.0"\s*/?>)re"),
      std::regex(R"re(<title>[^<]+</title>)re"),
      std::regex(R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)"></script>)re"),
      std::regex(R"re(<link rel="stylesheet" crossorigin href="(/assets/[^"]+\.css)"\s*/?>)re"),
      std::regex(R"re(<body>\s*<div id="root"></div>\s*</body>)re"),
  };
  std::size_t from = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::smatch m;
    const std::string rest = html.substr(from);
    ASSERT_TRUE(std::regex_search(rest, m, order[i])) << "element " << i << " missing or out of order in\n" << html;
    if (m.size() > 1) {
      EXPECT_TRUE(dist_files().contains(m[1].str())) << m[1].str() << " is not a file of the build";
    }
    from += static_cast<std::size_t>(m.position(0) + m.length(0));
  }
}

// After the stylesheet the head asks for what the first screen draws from files, each embedded face
// and the key art, so they arrive while the main script is read and run.
TEST(EmbeddedTable, EntryPagePreloadsTheFirstScreensFiles) {
  const std::string html = dist_files().at("/index.html");
  const std::size_t styles = html.find("<link rel=\"stylesheet\"");
  const std::size_t head_end = html.find("</head>");
  ASSERT_NE(styles, std::string::npos);
  ASSERT_NE(head_end, std::string::npos);
  std::vector<std::string> wanted;
  for (const auto& [key, bytes] : dist_files())
    if (key.ends_with(".woff2"))
      wanted.push_back(R"(<link rel="preload" as="font" type="font/woff2" crossorigin href=")" + key + "\">");
  ASSERT_EQ(wanted.size(), 5u);
  wanted.push_back(R"(<link rel="preload" as="image" href=")" + dist_key("/assets/background-", ".webp") + "\">");
  for (const auto& tag : wanted) {
    const std::size_t at = html.find(tag);
    EXPECT_NE(at, std::string::npos) << tag << " missing in\n" << html;
    if (at != std::string::npos) {
      EXPECT_TRUE(at > styles && at < head_end) << tag << " is not after the stylesheet";
    }
  }
}

// The type each kind of page file must arrive with.
std::string expected_type(const std::string& key) {
  static const std::map<std::string, std::string> by_ext = {
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"woff", "application/font-woff"},
      {"woff2", "application/font-woff"},
      {"png", "image/png"},
      {"webp", "image/webp"},
  };
  const auto it = by_ext.find(key.substr(key.rfind('.') + 1));
  return it == by_ext.end() ? "unknown extension: " + key : it->second;
}

TEST(ServePageRequest, ServesEveryDistFileWithItsType) {
  for (const auto& [key, bytes] : dist_files()) {
    const auto r = serve_page_request(embedded_assets(), key, kOrigin);
    EXPECT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.content_type, expected_type(key)) << key;
    EXPECT_EQ(header(r, "Content-Type"), r.content_type) << key;
    EXPECT_TRUE(r.body == bytes) << key;
  }
}

TEST(ServePageRequest, RequestPathsTable) {
  const std::string css = dist_key("/assets/index-", ".css");
  const std::string js = dist_key("/assets/index-", ".js");
  const std::string icon = dist_key("/favicon", ".svg");
  const std::string css_name = css.substr(std::string("/assets/").size());
  struct Case {
    std::string url;
    std::string served_key;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/?a#b", "/index.html", "text/html"},
      {"app://localhost", "/index.html", "text/html"},
      {"app://localhost/", "/index.html", "text/html"},
      {"%2Fassets%2F" + css_name, css, "text/css"},
      {"\\assets\\" + css_name, css, "text/css"},
      {"/assets//" + css_name + "?v=1", css, "text/css"},
      {css + "?q=1#frag", css, "text/css"},
      {css + "/", css, "text/css"},
      {"app://localhost" + css, css, "text/css"},
      {"http://127.0.0.1:4242" + js + "?t=x", js, "text/javascript"},
      {"/ASSETS/" + css_name, "/index.html", "text/html"},
      {"/assets/../index.html", "/index.html", "text/html"},
      // ".." is never resolved: no key holds it, so these name no file.
      {"/assets/.." + css, "/index.html", "text/html"},
      {"/assets/%2E%2E" + css, "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
      {"/word", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {icon, icon, "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const auto r = serve_page_request(embedded_assets(), c.url, kOrigin);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.content_type, c.type) << c.url;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << c.url;
    EXPECT_TRUE(r.body == dist_files().at(c.served_key)) << c.url << " should serve " << c.served_key;
  }
}

TEST(ServePageRequest, PolicyHeaderOnEveryAnswer) {
  struct Case {
    PageOrigin origin;
    std::string connect;
    std::string img;
  };
  const std::vector<Case> cases = {
      {{"app://localhost", "https://api.example.test"}, "connect-src 'self';", "img-src 'self' data: https:;"},
      {{"http://127.0.0.1:4242", "http://127.0.0.1:9"},
       "connect-src 'self' ws://127.0.0.1:4242;",
       "img-src 'self' data: https: http://127.0.0.1:9;"},
      {{"app://localhost", ""}, "connect-src 'self';", "img-src 'self' data: https:;"},
  };
  const TestTable broken({{"/index.html", {1, 2, 3}}});
  for (const auto& c : cases) {
    for (const auto* table : {&embedded_assets(), &broken.table}) {
      const std::string csp = header(serve_page_request(*table, "/", c.origin), "Content-Security-Policy");
      for (const std::string part : {"script-src 'self';", "frame-src 'none';", "object-src 'none';", "base-uri 'none'",
                                     "font-src 'self';", "style-src 'self';"}) {
        EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
      }
      EXPECT_NE(csp.find(c.connect), std::string::npos) << csp;
      EXPECT_NE(csp.find(c.img), std::string::npos) << csp;
      EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
    }
  }
}

TEST(ServePageRequest, UndecodableEntryPageAnswers500) {
  const auto good = brotli("<!doctype html><p>x</p>");
  const std::vector<unsigned char> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<unsigned char> trailing = good;
  trailing.push_back(0x42);
  struct Case {
    std::string name;
    std::vector<unsigned char> index;
  };
  const std::vector<Case> tables = {
      {"garbage", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"truncated", truncated},
      {"bytes after the stream", trailing},
      {"empty", {}},
  };
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"", "asset not found: index.html"},
      {"/nope/?x", "asset not found: nope"},
      {"/%FF", "asset not found: \xEF\xBF\xBD"},
  };
  for (const auto& t : tables) {
    const TestTable table({{"/index.html", t.index}});
    EXPECT_FALSE(load_asset(table.table, "/index.html").has_value()) << t.name;
    for (const auto& [url, body] : requests) {
      const auto r = serve_page_request(table.table, url, kOrigin);
      EXPECT_EQ(r.status, 500) << t.name << " " << url;
      EXPECT_EQ(r.content_type, "text/plain") << t.name;
      EXPECT_EQ(header(r, "Content-Type"), "text/plain") << t.name;
      EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << t.name;
      EXPECT_EQ(r.body, body) << t.name;
    }
  }
}

// The type follows the bytes (sniffed) and the request path, never the key that was served instead.
TEST(ServePageRequest, ContentTypeFromBytesThenRequestPath) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  struct Case {
    std::string index;  // the entry page's bytes
    std::string url;
    std::string type;
  };
  const TestTable table({
      {"/index.html", brotli("<!DOCTYPE html><title>t</title>")},
      {"/pic.bin", brotli(png)},
      {"/page.svg", brotli("<html>not sniffed</html>")},
      {"/data.json", brotli("{}")},
      {"/mod.mjs", brotli("export {}")},
      {"/font.txt", brotli("wOF2....")},
      {"/a.weird", brotli("plain")},
      {"/noext", brotli("plain")},
      {"/help.html", brotli("plain words")},
  });
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/pic.bin", "image/png"},
      {"/page.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/mod.mjs", "text/javascript"},
      {"/font.txt", "application/font-woff"},
      {"/a.weird", "text/html"},
      {"/noext", "text/html"},
      {"/help", "text/html"},
      {"/missing.css", "text/html"},
      {"/missing.svg", "image/svg+xml"},
  };
  for (const auto& [url, type] : cases)
    EXPECT_EQ(serve_page_request(table.table, url, kOrigin).content_type, type) << url;

  // An entry page that does not sniff as HTML: a missing stylesheet path then decides the type.
  const TestTable plain({{"/index.html", brotli("hello")}});
  EXPECT_EQ(serve_page_request(plain.table, "/missing.css", kOrigin).content_type, "text/css");
  EXPECT_EQ(serve_page_request(plain.table, "/missing.js", kOrigin).content_type, "text/javascript");
}

TEST(ServePageRequest, PagesAreLossyTextOtherFilesExactBytes) {
  const std::string bytes = "<html>caf\xE9 \xFF</html>";
  const TestTable table({{"/index.html", brotli(bytes)}, {"/raw.bin", brotli(bytes)}, {"/doc.html", brotli(bytes)}});
  const std::string lossy = "<html>caf\xEF\xBF\xBD \xEF\xBF\xBD</html>";
  EXPECT_EQ(serve_page_request(table.table, "/", kOrigin).body, lossy);
  EXPECT_EQ(serve_page_request(table.table, "/doc", kOrigin).body, lossy);
  EXPECT_EQ(serve_page_request(table.table, "/raw.bin", kOrigin).body, bytes);
}

TEST(LoadAsset, LargeEntriesRoundTrip) {
  // Spans many 4 KiB input and output chunks, with poorly compressible bytes.
  std::string big;
  unsigned x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    big.push_back(static_cast<char>(x >> 16));
  }
  const TestTable table({{"/big.bin", brotli(big)}});
  const auto loaded = load_asset(table.table, "/big.bin");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(*loaded == big);
  EXPECT_FALSE(load_asset(table.table, "/BIG.bin").has_value());
  EXPECT_FALSE(load_asset(table.table, "big.bin").has_value());
}

}  // namespace
}  // namespace ql::shell
