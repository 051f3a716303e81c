#pragma once
// The window "main" of the GTK host as the core and the page use it: sizes and their limits, the page
// zoom, centring on its monitor, showing, focus, the title, and the move the page starts with a press.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>

#include "lib/app_handle.hpp"

namespace ql::shell {

class GtkShellWindow final : public ShellWindow {
 public:
  GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view, double width, double height)
      : label_(std::move(label)), window_(window), view_(view), width_(width), height_(height) {}

  std::string label() const override { return label_; }
  MonitorResult current_monitor() override;
  MonitorResult primary_monitor() override;
  ShellResult set_min_size(double width, double height) override;
  ShellResult set_max_size(double width, double height) override;
  ShellResult set_size(double width, double height) override;
  // The page drawn at `factor` as one picture: it lays itself out on its own size whatever the factor
  // (see the .cpp for why this is no webview zoom).
  ShellResult set_zoom(double factor) override;
  ShellResult center() override;
  ShellResult show() override;
  ShellResult set_focus() override;
  std::expected<std::string, std::string> title() override;
  ShellResult set_title(const std::string& title) override;
  ShellResult minimize() override;
  ShellResult close() override;
  ShellResult start_dragging() override;

  // The page starts a drag from its own mouse-down; the move needs that press.
  void remember_press(const GdkEventButton& event);
  void forget_press() { press_.reset(); }

 private:
  struct Press {
    guint button;
    int x_root;
    int y_root;
    guint32 time;
  };
  struct Size {
    double width;
    double height;
  };

  void apply_hints();

  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  double width_;
  double height_;
  std::optional<Size> min_;
  std::optional<Size> max_;
  std::optional<Press> press_;
  WebKitUserStyleSheet* zoom_sheet_ = nullptr;
};

}  // namespace ql::shell
