#include "shell/webview2/runtime_missing.hpp"

#include <windows.h>

#include "lib/ascii.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::shell {
namespace {

bool is_french(std::string_view tag) {
  return tag.size() >= 2 && ascii::to_lower(tag[0]) == 'f' && ascii::to_lower(tag[1]) == 'r' &&
         (tag.size() == 2 || tag[2] == '-' || tag[2] == '_');
}

}  // namespace

MessageLanguage message_language(const std::optional<std::string>& stored, std::string_view system_tag) {
  if (stored && !stored->empty()) return is_french(*stored) ? MessageLanguage::French : MessageLanguage::English;
  return is_french(system_tag) ? MessageLanguage::French : MessageLanguage::English;
}

MissingRuntimeText missing_runtime_text(MessageLanguage language, std::string_view product_name,
                                        std::string_view detail) {
  const std::string url(kRuntimeDownloadUrl);
  if (language == MessageLanguage::French) {
    return {std::string(product_name),
            "Le lanceur a besoin du runtime Microsoft Edge WebView2, qui est absent de cet ordinateur ou trop "
            "ancien.\n\nTéléchargez-le et installez-le depuis " +
                url + " puis relancez le lanceur.\n\nDétail : " + std::string(detail)};
  }
  return {std::string(product_name),
          "The launcher needs the Microsoft Edge WebView2 Runtime, which is missing from this computer or too "
          "old.\n\nDownload and install it from " +
              url + " and start the launcher again.\n\nDetail: " + std::string(detail)};
}

std::string system_language_tag() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LANGID language = ::GetUserDefaultUILanguage();
  if (::LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) <= 0) return {};
  return platform::windows::to_utf8_lossy(name);
}

void show_missing_runtime(const MissingRuntimeText& text) {
  const auto title = platform::windows::to_wide(text.title).value_or(L"");
  const auto body = platform::windows::to_wide(text.body).value_or(L"");
  ::MessageBoxW(nullptr, body.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace ql::shell
