#include "lib/charset_decode.hpp"

#include <windows.h>

#include <climits>
#include <utility>

#include "platform/windows/core/wide.hpp"

namespace ql {
namespace {

// The names servers write for the code pages Windows converts; Windows has no lookup by name.
constexpr std::pair<std::string_view, UINT> kCodePages[] = {
    {"us-ascii", 20127},    {"ascii", 20127},        {"iso-8859-1", 28591},  {"latin1", 28591},
    {"iso-8859-2", 28592},  {"latin2", 28592},       {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},  {"iso-8859-6", 28596},   {"iso-8859-7", 28597},  {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},  {"latin5", 28599},       {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
    {"latin-9", 28605},     {"windows-1250", 1250},  {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253}, {"windows-1254", 1254},  {"windows-1255", 1255}, {"windows-1256", 1256},
    {"windows-1257", 1257}, {"windows-1258", 1258},  {"cp1250", 1250},       {"cp1251", 1251},
    {"cp1252", 1252},       {"cp1253", 1253},        {"cp1254", 1254},       {"cp1255", 1255},
    {"cp1256", 1256},       {"cp1257", 1257},        {"cp1258", 1258},       {"koi8-r", 20866},
    {"koi8-u", 21866},      {"ibm866", 866},         {"cp866", 866},         {"cp437", 437},
    {"ibm437", 437},        {"cp850", 850},          {"ibm850", 850},        {"macintosh", 10000},
    {"shift_jis", 932},     {"sjis", 932},           {"cp932", 932},         {"windows-31j", 932},
    {"euc-jp", 20932},      {"iso-2022-jp", 50220},  {"gb2312", 936},        {"gbk", 936},
    {"cp936", 936},         {"gb18030", 54936},      {"big5", 950},          {"cp950", 950},
    {"euc-kr", 51949},      {"ks_c_5601-1987", 949}, {"cp949", 949},         {"windows-874", 874},
    {"tis-620", 874},       {"utf-7", 65000},
};

}  // namespace

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  UINT code_page = 0;
  for (const auto& [name, page] : kCodePages) {
    if (name == charset) code_page = page;
  }
  if (code_page == 0 || !::IsValidCodePage(code_page)) return std::nullopt;
  if (bytes.empty()) return std::string();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  CPINFO info{};
  if (!::GetCPInfo(code_page, &info)) return std::nullopt;
  if (info.MaxCharSize == 1) {
    // One byte, one character: a byte the code page does not define (which Windows would map into the
    // private use area) becomes U+FFFD, as everywhere else.
    wchar_t table[256];
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      wchar_t c = 0;
      const bool ok = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &byte, 1, &c, 1) == 1;
      table[b] = ok && !(c >= 0xE000 && c <= 0xF8FF) ? c : 0xFFFD;
    }
    std::wstring wide;
    wide.reserve(bytes.size());
    for (const char byte : bytes) wide.push_back(table[static_cast<unsigned char>(byte)]);
    return platform::windows::to_utf8_lossy(wide);
  }
  // Without MB_ERR_INVALID_CHARS, what cannot be converted becomes U+FFFD (or the code page's default).
  const int length = static_cast<int>(bytes.size());
  const int units = ::MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), length, wide.data(), units);
  return platform::windows::to_utf8_lossy(wide);
}

}  // namespace ql
