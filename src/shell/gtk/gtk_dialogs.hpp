#pragma once
// The native dialogs of the GTK host: the file or folder picker and the message dialogs, modal on the
// window; each answers once, when the player closes it.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/host_services.hpp"

namespace ql::shell {

// `answer` gets the chosen path, or nothing when the player cancelled.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::string>)> answer);

// `answer` gets true for OK or Yes.
void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options, std::function<void(bool)> answer);

}  // namespace ql::shell
