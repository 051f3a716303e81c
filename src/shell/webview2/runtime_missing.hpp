#pragma once
// What a player sees when the launcher cannot have its webview: no runtime, one too old for the
// interfaces the host uses, or a runtime whose environment or controller could not be created. One
// native message in the launcher's language says that the WebView2 runtime is missing and where to get
// it; the host then ends the start as failed.
#include <optional>
#include <string>
#include <string_view>

namespace ql::shell {

// The runtime's public download page.
inline constexpr std::string_view kRuntimeDownloadUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

enum class MessageLanguage { English, French };

// The language the page is most likely shown in: the language stored in the settings (the page stores
// its own there with the game's options), else the system's user-interface language ("fr-CA", "en-US");
// French for any "fr" language, English otherwise.
MessageLanguage message_language(const std::optional<std::string>& stored, std::string_view system_tag);

struct MissingRuntimeText {
  std::string title;
  std::string body;
};

// `detail` says what failed ("not found", "version 86.0 is older than ...", "0x80004005 ...").
MissingRuntimeText missing_runtime_text(MessageLanguage language, std::string_view product_name,
                                        std::string_view detail);

// The system's user-interface language as a tag ("fr-FR"); empty when the system names none.
std::string system_language_tag();

// Shows the message, modal, with no owner window; returns when the player closes it.
void show_missing_runtime(const MissingRuntimeText& text);

}  // namespace ql::shell
