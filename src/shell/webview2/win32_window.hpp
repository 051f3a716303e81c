#pragma once
// The window "main" of the WebView2 host as the core and the page use it: a frameless Win32 window with
// the system's shadow, sized in logical pixels that become physical ones at the window's own DPI (per
// monitor, from the manifest), the page zoom on the webview, centring on its monitor's work area,
// showing, focus, the title, minimise, close and the move the page starts with a press.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/app_handle.hpp"
#include "shell/context.hpp"

namespace ql::shell {

// What the window asks of the webview it holds; empty until the webview exists.
struct WebviewFrame {
  std::function<ShellResult(double factor)> set_zoom;
  std::function<void(const RECT& client)> set_bounds;
  std::function<void()> focus;
};

// The window's physical size for a logical one at `dpi` (96 = scale 1), halves rounded away from zero.
int physical_pixels(double logical, unsigned dpi);

class Win32ShellWindow final : public ShellWindow {
 public:
  // Creates the window hidden (whatever `config.visible` says: the setup step shows it) at the config's
  // logical size. `on_destroyed` runs when the window is gone (the last window: the loop ends).
  static std::expected<std::unique_ptr<Win32ShellWindow>, std::string> create(const WindowConfig& config,
                                                                              std::span<const std::uint8_t> icon,
                                                                              std::function<void()> on_destroyed);
  ~Win32ShellWindow() override;
  Win32ShellWindow(const Win32ShellWindow&) = delete;
  Win32ShellWindow& operator=(const Win32ShellWindow&) = delete;

  HWND handle() const { return window_; }
  void attach(WebviewFrame frame);
  unsigned dpi() const;

  std::string label() const override { return label_; }
  MonitorResult current_monitor() override;
  MonitorResult primary_monitor() override;
  ShellResult set_min_size(double width, double height) override;
  ShellResult set_max_size(double width, double height) override;
  ShellResult set_size(double width, double height) override;
  ShellResult set_zoom(double factor) override;
  ShellResult center() override;
  ShellResult show() override;
  ShellResult set_focus() override;
  std::expected<std::string, std::string> title() override;
  ShellResult set_title(const std::string& title) override;
  ShellResult minimize() override;
  ShellResult close() override;
  ShellResult start_dragging() override;

 private:
  struct Size {
    double width;
    double height;
  };

  Win32ShellWindow(const WindowConfig& config, std::function<void()> on_destroyed);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void apply_size();
  void fit_webview();

  std::string label_;
  bool maximizable_;
  bool resizable_;
  bool decorations_;
  bool closable_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  double width_;
  double height_;
  std::optional<Size> min_;
  std::optional<Size> max_;
  WebviewFrame frame_;
  std::function<void()> on_destroyed_;
};

}  // namespace ql::shell
