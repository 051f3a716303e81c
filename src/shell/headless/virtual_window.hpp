#pragma once
// A window that exists only in memory: it records every operation made on it, in order, and can be told
// to fail any of them. The headless host and the test bridge show the page "in" it.
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"

namespace ql::shell {

enum class WindowOpKind {
  SetMinSize,
  SetMaxSize,
  SetSize,
  SetZoom,
  Center,
  Show,
  SetFocus,
  SetTitle,
  Minimize,
  Close,
  StartDragging,
};

struct WindowOp {
  WindowOpKind kind;
  double x = 0;  // width, or the zoom factor
  double y = 0;  // height
  std::string text;

  friend bool operator==(const WindowOp&, const WindowOp&) = default;
};

struct VirtualWindowOptions {
  std::string label = "main";
  std::string title = "Quillomarch launcher";
  MonitorResult current_monitor = std::optional<Monitor>{};
  MonitorResult primary_monitor = std::optional<Monitor>{};
  std::set<WindowOpKind> failing;  // these operations answer an error (and are still recorded)
};

class VirtualWindow final : public ShellWindow {
 public:
  explicit VirtualWindow(VirtualWindowOptions options = {});

  std::string label() const override;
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

  std::vector<WindowOp> ops() const;
  bool visible() const;
  bool closed() const;

 private:
  ShellResult record(WindowOp op);

  mutable std::mutex mutex_;
  VirtualWindowOptions options_;
  std::vector<WindowOp> ops_;
  bool visible_ = false;
  bool closed_ = false;
};

const char* window_op_name(WindowOpKind kind);

// Test output: "set_size(1229, 691)".
void PrintTo(const WindowOp& op, std::ostream* out);
void PrintTo(WindowOpKind kind, std::ostream* out);

}  // namespace ql::shell
