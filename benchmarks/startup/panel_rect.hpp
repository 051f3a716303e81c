#pragma once
// The home panel's rectangle on the launcher's stage: the copier of the first screen measures it in the
// page and writes it beside its copy, the start-up driver reads it to tell when the panel is drawn. One
// line, "stage WIDTH HEIGHT panel LEFT TOP RIGHT BOTTOM", in the stage's CSS pixels.
#include <expected>
#include <string>
#include <string_view>

namespace ql::bench {

// The file's name in the copy's folder.
inline constexpr const char* kPanelRectFile = "home-panel.txt";

struct PanelRect {
  int stage_width = 0, stage_height = 0;
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom are past the panel

  friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

std::string format_panel_rect(const PanelRect& rect);
// Fails, saying why, on anything but one such line with a panel of some size inside its stage.
std::expected<PanelRect, std::string> parse_panel_rect(std::string_view text);

// The rectangle in the pixels of a window `width` wide that shows the stage whole (the launcher's window
// scales the stage with the screen), kept within the window's `width` x `height`.
PanelRect panel_in_window(const PanelRect& rect, int width, int height);

}  // namespace ql::bench
