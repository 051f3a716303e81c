#include "shell/stopped_page.hpp"

#include <openssl/evp.h>
#include <optional>
#include <string_view>
#include <utility>

namespace ql::shell {
namespace {

struct Face {
  std::string_view family;
  std::string_view weight;
  std::string_view key;
};

// Only our build's own file names go into the page's markup.
bool plain_key(std::string_view key) {
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// "/assets/barlow-latin-400-normal-<hash>.woff2", "/assets/barlow-condensed-latin-600-normal-<hash>.woff2".
std::optional<Face> face_of(std::string_view key) {
  constexpr std::string_view kFolder = "/assets/";
  if (!key.starts_with(kFolder) || !key.ends_with(".woff2") || !plain_key(key)) return std::nullopt;
  std::string_view name = key.substr(kFolder.size());
  Face face{"", "", key};
  for (const auto& [prefix, family] :
       {std::pair<std::string_view, std::string_view>{"barlow-condensed-latin-", "Barlow Condensed"},
        {"barlow-latin-", "Barlow"}}) {
    if (name.starts_with(prefix)) {
      face.family = family;
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (face.family.empty() || name.size() < 10 || name.substr(3, 8) != "-normal-") return std::nullopt;
  face.weight = name.substr(0, 3);
  for (const char c : face.weight)
    if (c < '0' || c > '9') return std::nullopt;
  return face;
}

// The page is loaded from memory, not from the page's origin: what it shows of the table is written
// into it, so it depends on no load from the origin the failed page had.
std::optional<std::string> data_uri(const EmbeddedAssetTable& table, std::string_view key, std::string_view type) {
  const auto bytes = load_asset(table, key);
  if (!bytes) return std::nullopt;
  std::string encoded(4 * ((bytes->size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "data:" + std::string(type) + ";base64," + encoded;
}

std::string font_faces(const EmbeddedAssetTable& table) {
  std::string css;
  for (const AssetEntry& entry : table.entries) {
    const auto face = face_of(entry.key);
    if (!face) continue;
    const auto uri = data_uri(table, face->key, "font/woff2");
    if (!uri) continue;
    css += "@font-face{font-family:'";
    css += face->family;
    css += "';font-style:normal;font-weight:";
    css += face->weight;
    css += ";font-display:block;src:url(";
    css += *uri;
    css += ") format('woff2')}";
  }
  return css;
}

// The stage's colours and the caption strip's measures, as the page's own stylesheets have them.
constexpr std::string_view kStyle =
    "html,body{margin:0;height:100%;overflow:hidden;background:#010b26}"
    "body{display:flex;flex-direction:column;font-family:Barlow,system-ui,sans-serif;color:#c9d3e8}"
    ".caption{height:52px;flex-shrink:0;box-sizing:border-box;padding:0 12px 0 20px;display:flex;"
    "align-items:center;justify-content:space-between;gap:12px;background:#020e2e;"
    "border-bottom:1px solid #0f1f49;user-select:none}"
    ".left{display:flex;align-items:center;gap:12px}.left img{width:40px;height:40px;object-fit:contain}"
    ".title{font-size:16px;font-weight:600;color:#f4f7fc}"
    ".controls{display:flex;align-items:center;gap:4px}"
    ".icon-btn{width:36px;height:36px;border-radius:4px;display:flex;align-items:center;justify-content:center;"
    "background:transparent;border:none;color:#b4bfd8;cursor:pointer;padding:0}"
    ".icon-btn:hover{background:#0b1a45;color:#f4f7fc}.icon-btn.close:hover{background:#e5484d2e;color:#ffb4b6}"
    ".icon-btn:focus-visible,.primary:focus-visible{outline:2px solid #6bc1d1;outline-offset:-2px}"
    ".body{flex:1;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:16px;"
    "padding:0 48px;text-align:center;font-size:16px}"
    "h1{margin:0;font-family:'Barlow Condensed',Barlow,sans-serif;font-size:28px;font-weight:600;color:#f4f7fc}"
    "p{margin:0;max-width:640px;line-height:1.5}"
    ".primary{height:40px;padding:0 20px;border-radius:4px;border:1px solid #3a70e8;background:#3a70e8;"
    "color:#fff;font:inherit;font-size:15px;font-weight:600;cursor:pointer}";

// The texts in both languages; the script picks one and fills every element that names a text.
constexpr std::string_view kScript = R"JS(
const texts = {
  en: {title: "The launcher's page stopped working", text: "Its web process ended twice in a short time. Close the launcher and start it again.", close_launcher: 'Close the launcher', minimize: 'Minimize', close: 'Close'},
  fr: {title: 'La page du lanceur a cessé de fonctionner', text: 'Son processus web s’est arrêté deux fois en peu de temps. Fermez le lanceur et relancez-le.', close_launcher: 'Fermer le lanceur', minimize: 'Réduire', close: 'Fermer'},
};
let chosen = '';
try { chosen = localStorage.getItem('quillomarch_language') || ''; } catch (e) {}
if (!chosen) chosen = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
const lang = /^fr\b/i.test(chosen) ? 'fr' : 'en';
document.documentElement.lang = lang;
for (const el of document.querySelectorAll('[data-text]')) el.textContent = texts[lang][el.dataset.text];
for (const el of document.querySelectorAll('[data-label]')) {
  el.setAttribute('aria-label', texts[lang][el.dataset.label]);
  el.title = texts[lang][el.dataset.label];
}
let id = 1;
const call = (cmd) => {
  const frame = {id: id++, cmd, args: {}};
  try {
    if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage(frame);
    else window.webkit.messageHandlers.ipc.postMessage(frame).catch(() => {});
  } catch (e) {}
};
document.querySelector('.caption').addEventListener('mousedown', (e) => {
  if (e.button === 0 && !e.target.closest('button')) call('plugin:window|start_dragging');
});
document.getElementById('minimize').addEventListener('click', () => call('plugin:window|minimize'));
for (const b of document.querySelectorAll('[data-close]')) b.addEventListener('click', () => call('plugin:window|close'));
)JS";

constexpr std::string_view kMinusIcon =
    "<svg width=\"18\" height=\"18\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" aria-hidden=\"true\"><path d=\"M5 12h14\"/></svg>";
constexpr std::string_view kCrossIcon =
    "<svg width=\"18\" height=\"18\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" aria-hidden=\"true\"><path d=\"M6 6l12 12M18 6L6 18\"/></svg>";

}  // namespace

std::string stopped_page_html(const EmbeddedAssetTable& table) {
  std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  html += "<title>The page stopped working</title><style>";
  html += font_faces(table);
  html += kStyle;
  html += "</style></head><body><header class=\"caption\"><div class=\"left\">";
  if (const auto emblem = data_uri(table, "/favicon.svg", "image/svg+xml"))
    html += "<img src=\"" + *emblem + "\" alt=\"\" width=\"40\" height=\"40\">";
  html += "<span class=\"title\">Quillomarch</span></div><div class=\"controls\">";
  html += "<button type=\"button\" class=\"icon-btn\" id=\"minimize\" data-label=\"minimize\">";
  html += kMinusIcon;
  html += "</button><button type=\"button\" class=\"icon-btn close\" id=\"close\" data-close data-label=\"close\">";
  html += kCrossIcon;
  html += "</button></div></header><main class=\"body\" role=\"alert\"><h1 data-text=\"title\"></h1>";
  html += "<p data-text=\"text\"></p>";
  html += "<button type=\"button\" class=\"primary\" data-close data-text=\"close_launcher\"></button></main><script>";
  html += kScript;
  html += "</script></body></html>";
  return html;
}

}  // namespace ql::shell
