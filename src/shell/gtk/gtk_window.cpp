#include "shell/gtk/gtk_window.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "lib/try.hpp"

namespace ql::shell {
namespace {

std::optional<Monitor> describe_monitor(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor m;
  m.scale_factor = scale;
  m.x = geometry.x * scale;
  m.y = geometry.y * scale;
  m.width = static_cast<std::uint32_t>(std::max(0, geometry.width * scale));
  m.height = static_cast<std::uint32_t>(std::max(0, geometry.height * scale));
  m.work_x = work.x * scale;
  m.work_y = work.y * scale;
  m.work_width = static_cast<std::uint32_t>(std::max(0, work.width * scale));
  m.work_height = static_cast<std::uint32_t>(std::max(0, work.height * scale));
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  return m;
}

int to_px(double logical) { return static_cast<int>(std::lround(logical)); }

}  // namespace

MonitorResult GtkShellWindow::current_monitor() {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window == nullptr) return std::unexpected(std::string("the window is not realized"));
  return describe_monitor(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window));
}

MonitorResult GtkShellWindow::primary_monitor() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (display == nullptr) return std::unexpected(std::string("no display"));
  return describe_monitor(gdk_display_get_primary_monitor(display));
}

ShellResult GtkShellWindow::set_min_size(double width, double height) {
  min_ = {width, height};
  apply_hints();
  return {};
}

ShellResult GtkShellWindow::set_max_size(double width, double height) {
  max_ = {width, height};
  apply_hints();
  return {};
}

ShellResult GtkShellWindow::set_size(double width, double height) {
  width_ = width;
  height_ = height;
  gtk_window_set_default_size(window_, to_px(width), to_px(height));
  gtk_window_resize(window_, to_px(width), to_px(height));
  return {};
}

namespace {

// WebKit keeps zoomed text at 9 px or more (its "minimum logical font size", which this API cannot
// set), so a page zoomed below 1 reflows its texts wider than at 1 and they overflow their boxes. The
// page is drawn through a transform instead: its body keeps the size the page is laid out on (the
// window's size over the factor) and is scaled to the window, fixed dialogs included; the page's view
// size, "--view-width" and "--view-height", follows the body.
std::string zoom_style_sheet(double factor) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, factor, std::chars_format::fixed, 6).ptr;
  const std::string f(text, end);
  return ":root{--view-width:calc(100vw / " + f + ")!important;--view-height:calc(100vh / " + f +
         ")!important}html{overflow:hidden!important}body{position:absolute!important;left:0!important;"
         "top:0!important;margin:0!important;width:calc(100vw / " +
         f + ")!important;height:calc(100vh / " + f + ")!important;transform:scale(" + f +
         ")!important;transform-origin:0 0!important}";
}

}  // namespace

ShellResult GtkShellWindow::set_zoom(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return std::unexpected(std::string("the zoom must be positive"));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  if (zoom_sheet_ != nullptr) {
    webkit_user_content_manager_remove_style_sheet(content, zoom_sheet_);
    webkit_user_style_sheet_unref(zoom_sheet_);
    zoom_sheet_ = nullptr;
  }
  webkit_web_view_set_zoom_level(view_, 1.0);
  if (factor == 1.0) return {};
  zoom_sheet_ = webkit_user_style_sheet_new(zoom_style_sheet(factor).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, zoom_sheet_);
  return {};
}

ShellResult GtkShellWindow::center() {
  auto monitor = current_monitor();
  if (!monitor || !*monitor) monitor = primary_monitor();
  const std::optional<Monitor> found = QL_TRY(std::move(monitor));
  if (!found) return std::unexpected(std::string("no monitor to centre on"));
  const Monitor& m = *found;
  const double scale = m.scale_factor;
  const double x = m.work_x / scale + (m.work_width / scale - width_) / 2;
  const double y = m.work_y / scale + (m.work_height / scale - height_) / 2;
  gtk_window_move(window_, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  return {};
}

ShellResult GtkShellWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

ShellResult GtkShellWindow::set_focus() {
  gtk_window_present(window_);
  return {};
}

std::expected<std::string, std::string> GtkShellWindow::title() {
  const char* title = gtk_window_get_title(window_);
  return std::string(title ? title : "");
}

ShellResult GtkShellWindow::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
  return {};
}

ShellResult GtkShellWindow::minimize() {
  gtk_window_iconify(window_);
  return {};
}

ShellResult GtkShellWindow::close() {
  gtk_window_close(window_);
  return {};
}

ShellResult GtkShellWindow::start_dragging() {
  if (!press_) return std::unexpected(std::string("no mouse button is held on the window"));
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_->button), press_->x_root, press_->y_root, press_->time);
  return {};
}

void GtkShellWindow::remember_press(const GdkEventButton& event) {
  press_ = Press{event.button, static_cast<int>(event.x_root), static_cast<int>(event.y_root), event.time};
}

void GtkShellWindow::apply_hints() {
  GdkGeometry geometry{};
  int hints = 0;
  if (min_) {
    geometry.min_width = to_px(min_->width);
    geometry.min_height = to_px(min_->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (max_) {
    geometry.max_width = to_px(max_->width);
    geometry.max_height = to_px(max_->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

}  // namespace ql::shell
