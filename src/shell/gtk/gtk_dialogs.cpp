#include "shell/gtk/gtk_dialogs.hpp"

#include <utility>

namespace ql::shell {
namespace {

struct DialogAnswer {
  std::function<void(std::optional<std::string>)> path;
  std::function<void(bool)> accepted;
};

}  // namespace

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::string>)> answer) {
  const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title ? options.title->c_str() : nullptr, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
      options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (options.default_path)
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.default_path->c_str());
  auto* pending = new DialogAnswer{std::move(answer), nullptr};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<DialogAnswer*>(data);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = file;
            g_free(file);
          }
        }
        auto answer = std::exchange(pending->path, nullptr);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (answer) answer(std::move(path));
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<DialogAnswer*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options, std::function<void(bool)> answer) {
  const GtkMessageType type = options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                              : options.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                                   : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  switch (options.buttons) {
    case MessageButtons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label ? options.ok_label->c_str() : "_OK", GTK_RESPONSE_OK);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label ? options.cancel_label->c_str() : "_No",
                            GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label ? options.ok_label->c_str() : "_Yes",
                            GTK_RESPONSE_YES);
      break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
  }
  auto* pending = new DialogAnswer{nullptr, std::move(answer)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<DialogAnswer*>(data);
        auto answer = std::exchange(pending->accepted, nullptr);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (answer) answer(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<DialogAnswer*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace ql::shell
