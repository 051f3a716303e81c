#include "shell/headless/virtual_window.hpp"

namespace ql::shell {

const char* window_op_name(WindowOpKind kind) {
  switch (kind) {
    case WindowOpKind::SetMinSize:
      return "set_min_size";
    case WindowOpKind::SetMaxSize:
      return "set_max_size";
    case WindowOpKind::SetSize:
      return "set_size";
    case WindowOpKind::SetZoom:
      return "set_zoom";
    case WindowOpKind::Center:
      return "center";
    case WindowOpKind::Show:
      return "show";
    case WindowOpKind::SetFocus:
      return "set_focus";
    case WindowOpKind::SetTitle:
      return "set_title";
    case WindowOpKind::Minimize:
      return "minimize";
    case WindowOpKind::Close:
      return "close";
    case WindowOpKind::StartDragging:
      return "start_dragging";
  }
  return "unknown";
}

void PrintTo(const WindowOp& op, std::ostream* out) {
  *out << window_op_name(op.kind) << "(" << op.x << ", " << op.y;
  if (!op.text.empty()) *out << ", \"" << op.text << "\"";
  *out << ")";
}

void PrintTo(WindowOpKind kind, std::ostream* out) { *out << window_op_name(kind); }

VirtualWindow::VirtualWindow(VirtualWindowOptions options) : options_(std::move(options)) {}

std::string VirtualWindow::label() const { return options_.label; }

MonitorResult VirtualWindow::current_monitor() {
  std::lock_guard lock(mutex_);
  return options_.current_monitor;
}

MonitorResult VirtualWindow::primary_monitor() {
  std::lock_guard lock(mutex_);
  return options_.primary_monitor;
}

ShellResult VirtualWindow::record(WindowOp op) {
  std::lock_guard lock(mutex_);
  const auto kind = op.kind;
  ops_.push_back(std::move(op));
  if (options_.failing.contains(kind)) return std::unexpected(std::string(window_op_name(kind)) + " failed");
  switch (kind) {
    case WindowOpKind::Show:
      visible_ = true;
      break;
    case WindowOpKind::Close:
      closed_ = true;
      visible_ = false;
      break;
    case WindowOpKind::SetTitle:
      options_.title = ops_.back().text;
      break;
    default:
      break;
  }
  return {};
}

ShellResult VirtualWindow::set_min_size(double width, double height) {
  return record({WindowOpKind::SetMinSize, width, height, {}});
}
ShellResult VirtualWindow::set_max_size(double width, double height) {
  return record({WindowOpKind::SetMaxSize, width, height, {}});
}
ShellResult VirtualWindow::set_size(double width, double height) {
  return record({WindowOpKind::SetSize, width, height, {}});
}
ShellResult VirtualWindow::set_zoom(double factor) { return record({WindowOpKind::SetZoom, factor, 0, {}}); }
ShellResult VirtualWindow::center() { return record({WindowOpKind::Center, 0, 0, {}}); }
ShellResult VirtualWindow::show() { return record({WindowOpKind::Show, 0, 0, {}}); }
ShellResult VirtualWindow::set_focus() { return record({WindowOpKind::SetFocus, 0, 0, {}}); }

std::expected<std::string, std::string> VirtualWindow::title() {
  std::lock_guard lock(mutex_);
  return options_.title;
}

ShellResult VirtualWindow::set_title(const std::string& title) { return record({WindowOpKind::SetTitle, 0, 0, title}); }
ShellResult VirtualWindow::minimize() { return record({WindowOpKind::Minimize, 0, 0, {}}); }
ShellResult VirtualWindow::close() { return record({WindowOpKind::Close, 0, 0, {}}); }
ShellResult VirtualWindow::start_dragging() { return record({WindowOpKind::StartDragging, 0, 0, {}}); }

std::vector<WindowOp> VirtualWindow::ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

bool VirtualWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool VirtualWindow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace ql::shell
