#pragma once
// The native dialogs of the WebView2 host, modal on the window: the system's folder (or file) picker and
// the message dialogs with the page's button labels. Each call returns when the player closes the
// dialog; the host calls them from posted work, so the page's call returns at once as on every host.
#include <windows.h>

#include <optional>
#include <string>

#include "shell/host_services.hpp"

namespace ql::shell {

// The chosen path, or nothing when the player cancelled or the picker could not be shown.
std::optional<std::string> show_open_dialog(HWND owner, const OpenDialogOptions& options);

// True for OK or Yes (or the page's label for them); false for the other button or a dialog closed
// without a choice.
bool show_message_dialog(HWND owner, const MessageDialogOptions& options);

}  // namespace ql::shell
