#include "shell/webview2/win32_window.hpp"

#include <dwmapi.h>
#include <shellscalingapi.h>
#include <windowsx.h>

#include <cmath>
#include <vector>

#include "platform/windows/core/wide.hpp"
#include "shell/context.hpp"

namespace ql::shell {
namespace {

constexpr wchar_t kClassName[] = L"QuillomarchLauncherWindow";
constexpr unsigned kBaseDpi = USER_DEFAULT_SCREEN_DPI;
// The page's stage colour: what the window shows until the webview paints.
constexpr COLORREF kStageColour = RGB(0x01, 0x0b, 0x26);

// The context's RGBA picture as an icon (BGRA rows, top to bottom, with its transparency).
HICON make_icon(std::span<const std::uint8_t> rgba) {
  constexpr int side = static_cast<int>(kWindowIconSide);
  if (rgba.size() != kWindowIconSide * kWindowIconSide * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = side;
  header.bV5Height = -side;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour =
      ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  HBITMAP mask = ::CreateBitmap(side, side, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = ::CreateIconIndirect(&info);
  ::DeleteObject(mask);
  ::DeleteObject(colour);
  return icon;
}

ATOM register_class() {
  static const ATOM atom = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = DefWindowProcW;  // each window takes its own once it knows its object
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = ::CreateSolidBrush(kStageColour);
    window_class.lpszClassName = kClassName;
    return ::RegisterClassExW(&window_class);
  }();
  return atom;
}

std::optional<Monitor> describe_monitor(HMONITOR monitor) {
  if (monitor == nullptr) return std::nullopt;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(monitor, &info)) return std::nullopt;
  UINT dpi_x = kBaseDpi, dpi_y = kBaseDpi;
  if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = kBaseDpi;
  Monitor m;
  m.scale_factor = static_cast<double>(dpi_x) / kBaseDpi;
  m.x = info.rcMonitor.left;
  m.y = info.rcMonitor.top;
  m.width = static_cast<std::uint32_t>(std::max<LONG>(0, info.rcMonitor.right - info.rcMonitor.left));
  m.height = static_cast<std::uint32_t>(std::max<LONG>(0, info.rcMonitor.bottom - info.rcMonitor.top));
  m.work_x = info.rcWork.left;
  m.work_y = info.rcWork.top;
  m.work_width = static_cast<std::uint32_t>(std::max<LONG>(0, info.rcWork.right - info.rcWork.left));
  m.work_height = static_cast<std::uint32_t>(std::max<LONG>(0, info.rcWork.bottom - info.rcWork.top));
  m.name = platform::windows::to_utf8_lossy(info.szDevice);
  return m;
}

ShellResult last_error(std::string_view what) {
  return std::unexpected(std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")");
}

}  // namespace

int physical_pixels(double logical, unsigned dpi) { return static_cast<int>(std::lround(logical * dpi / kBaseDpi)); }

Win32ShellWindow::Win32ShellWindow(const WindowConfig& config, std::function<void()> on_destroyed)
    : label_(config.label),
      maximizable_(config.maximizable),
      resizable_(config.resizable),
      decorations_(config.decorations),
      closable_(config.closable),
      width_(config.width),
      height_(config.height),
      on_destroyed_(std::move(on_destroyed)) {
  if (!config.resizable) {
    // Equal limits keep the size fixed; the setup step replaces them with the scaled size.
    min_ = Size{config.width, config.height};
    max_ = Size{config.width, config.height};
  }
}

std::expected<std::unique_ptr<Win32ShellWindow>, std::string> Win32ShellWindow::create(
    const WindowConfig& config, std::span<const std::uint8_t> icon, std::function<void()> on_destroyed) {
  if (register_class() == 0) return std::unexpected(std::string("cannot register the window class"));
  std::unique_ptr<Win32ShellWindow> self(new Win32ShellWindow(config, std::move(on_destroyed)));
  const auto title = platform::windows::to_wide(config.title).value_or(L"");
  // A caption style without its caption (WM_NCCALCSIZE below): the system draws the shadow, animates
  // minimising and restores from the taskbar; the page draws the caption bar itself.
  DWORD style = WS_POPUP | WS_SYSMENU | WS_CLIPCHILDREN;
  if (!config.decorations || config.shadow) style |= WS_CAPTION;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable) style |= WS_MAXIMIZEBOX;
  if (config.resizable) style |= WS_THICKFRAME;
  const DWORD ex_style = config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  // The size at the primary monitor's DPI; WM_NCCREATE's DPI is the window's once it exists.
  HWND window = ::CreateWindowExW(ex_style, kClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                  physical_pixels(config.width, kBaseDpi), physical_pixels(config.height, kBaseDpi),
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr)
    return std::unexpected(std::string("cannot create the window (error ") + std::to_string(::GetLastError()) + ")");
  self->window_ = window;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32ShellWindow::window_proc));
  if (config.shadow) {
    const MARGINS shadow{1, 1, 1, 1};
    ::DwmExtendFrameIntoClientArea(window, &shadow);
  }
  if (!config.closable) {
    if (HMENU menu = ::GetSystemMenu(window, FALSE)) ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  self->icon_ = make_icon(icon);
  if (self->icon_ != nullptr) {
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self->icon_));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self->icon_));
  }
  // The frame changed (no caption any more) and the size is now taken at the window's own DPI.
  self->apply_size();
  return self;
}

Win32ShellWindow::~Win32ShellWindow() {
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (icon_ != nullptr) ::DestroyIcon(icon_);
}

void Win32ShellWindow::attach(WebviewFrame frame) {
  frame_ = std::move(frame);
  fit_webview();
}

unsigned Win32ShellWindow::dpi() const {
  const UINT dpi = window_ != nullptr ? ::GetDpiForWindow(window_) : 0;
  return dpi == 0 ? kBaseDpi : dpi;
}

MonitorResult Win32ShellWindow::current_monitor() {
  return describe_monitor(::MonitorFromWindow(window_, MONITOR_DEFAULTTONULL));
}

MonitorResult Win32ShellWindow::primary_monitor() {
  return describe_monitor(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

ShellResult Win32ShellWindow::set_min_size(double width, double height) {
  min_ = Size{width, height};
  apply_size();
  return {};
}

ShellResult Win32ShellWindow::set_max_size(double width, double height) {
  max_ = Size{width, height};
  apply_size();
  return {};
}

ShellResult Win32ShellWindow::set_size(double width, double height) {
  width_ = width;
  height_ = height;
  apply_size();
  return {};
}

// The size within its limits, at the window's DPI; the frame is the client area (no caption), so the
// window's rectangle is the page's.
void Win32ShellWindow::apply_size() {
  if (window_ == nullptr) return;
  double width = width_, height = height_;
  if (min_) width = std::max(width, min_->width), height = std::max(height, min_->height);
  if (max_) width = std::min(width, max_->width), height = std::min(height, max_->height);
  const unsigned at = dpi();
  ::SetWindowPos(window_, nullptr, 0, 0, physical_pixels(width, at), physical_pixels(height, at),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  fit_webview();
}

void Win32ShellWindow::fit_webview() {
  if (!frame_.set_bounds || window_ == nullptr) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  frame_.set_bounds(client);
}

ShellResult Win32ShellWindow::set_zoom(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return std::unexpected(std::string("the zoom must be positive"));
  if (!frame_.set_zoom) return std::unexpected(std::string("the webview does not exist yet"));
  return frame_.set_zoom(factor);
}

ShellResult Win32ShellWindow::center() {
  HMONITOR monitor = ::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info))
    return std::unexpected(std::string("no monitor to centre on"));
  RECT frame{};
  if (!::GetWindowRect(window_, &frame)) return last_error("GetWindowRect");
  const LONG width = frame.right - frame.left, height = frame.bottom - frame.top;
  const LONG x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - width) / 2;
  const LONG y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - height) / 2;
  if (!::SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return last_error("SetWindowPos");
  return {};
}

ShellResult Win32ShellWindow::show() {
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
  return {};
}

ShellResult Win32ShellWindow::set_focus() {
  if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
  ::SetForegroundWindow(window_);
  ::SetFocus(window_);
  if (frame_.focus) frame_.focus();
  return {};
}

std::expected<std::string, std::string> Win32ShellWindow::title() {
  const int length = ::GetWindowTextLengthW(window_);
  std::wstring text(static_cast<std::size_t>(std::max(0, length)) + 1, L'\0');
  const int got = ::GetWindowTextW(window_, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(0, got)));
  return platform::windows::to_utf8_lossy(text);
}

ShellResult Win32ShellWindow::set_title(const std::string& title) {
  const auto wide = platform::windows::to_wide(title);
  if (!wide) return std::unexpected(std::string("the title is not valid UTF-8"));
  if (!::SetWindowTextW(window_, wide->c_str())) return last_error("SetWindowText");
  return {};
}

ShellResult Win32ShellWindow::minimize() {
  ::ShowWindow(window_, SW_MINIMIZE);
  return {};
}

ShellResult Win32ShellWindow::close() {
  if (!::PostMessageW(window_, WM_CLOSE, 0, 0)) return last_error("PostMessage");
  return {};
}

// The page asks from its own mouse-down: the system's move loop takes the held button from there, as a
// press on a caption would.
ShellResult Win32ShellWindow::start_dragging() {
  const int button = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((::GetAsyncKeyState(button) & 0x8000) == 0)
    return std::unexpected(std::string("no mouse button is held on the window"));
  ::ReleaseCapture();
  POINT cursor{};
  ::GetCursorPos(&cursor);
  ::PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  return {};
}

LRESULT CALLBACK Win32ShellWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32ShellWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(window, message, wparam, lparam);
}

LRESULT Win32ShellWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // Frameless: no caption and no border, the client area is the whole window.
      if (wparam == TRUE && !decorations_) return 0;
      break;
    case WM_NCHITTEST:
      // Not resizable: no border to pull; a move starts only from the page (start_dragging).
      if (!resizable_) return HTCLIENT;
      break;
    case WM_NCACTIVATE:
      // Keeps the system from painting a caption over the page when the activation changes.
      return ::DefWindowProcW(window, message, wparam, -1);
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const unsigned at = dpi();
      if (min_) info->ptMinTrackSize = POINT{physical_pixels(min_->width, at), physical_pixels(min_->height, at)};
      if (max_) {
        info->ptMaxTrackSize = POINT{physical_pixels(max_->width, at), physical_pixels(max_->height, at)};
        info->ptMaxSize = info->ptMaxTrackSize;
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      if (!maximizable_ && ((wparam & 0xFFF0) == SC_MAXIMIZE)) return 0;
      if (!closable_ && ((wparam & 0xFFF0) == SC_CLOSE)) return 0;
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the same logical size at the new DPI, where the system
      // suggests.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      apply_size();
      return 0;
    }
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) fit_webview();
      return 0;
    case WM_ACTIVATE:
      // The webview takes the keyboard whenever the window does: after a dialog, a click on the
      // taskbar or Alt+Tab.
      if (LOWORD(wparam) != WA_INACTIVE && frame_.focus) frame_.focus();
      return 0;
    case WM_SETFOCUS:
      if (frame_.focus) frame_.focus();
      return 0;
    case WM_ERASEBKGND: {
      RECT client{};
      ::GetClientRect(window, &client);
      HBRUSH brush = ::CreateSolidBrush(kStageColour);
      ::FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      ::DeleteObject(brush);
      return 1;
    }
    case WM_CLOSE:
      if (!closable_) return 0;
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY: {
      // Gone: later messages (WM_NCDESTROY) take the default course, and nothing asks this window again.
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      if (auto destroyed = std::move(on_destroyed_)) destroyed();
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ql::shell
