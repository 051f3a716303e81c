#include "benchmarks/startup/panel_rect.hpp"

#include <algorithm>
#include <sstream>

namespace ql::bench {

std::string format_panel_rect(const PanelRect& r) {
  std::ostringstream out;
  out << "stage " << r.stage_width << ' ' << r.stage_height << " panel " << r.left << ' ' << r.top << ' ' << r.right
      << ' ' << r.bottom << '\n';
  return out.str();
}

std::expected<PanelRect, std::string> parse_panel_rect(std::string_view text) {
  std::istringstream in{std::string(text)};
  PanelRect r;
  std::string stage, panel, rest;
  if (!(in >> stage >> r.stage_width >> r.stage_height >> panel >> r.left >> r.top >> r.right >> r.bottom) ||
      stage != "stage" || panel != "panel" || (in >> rest))
    return std::unexpected("not \"stage WIDTH HEIGHT panel LEFT TOP RIGHT BOTTOM\": \"" + std::string(text) + "\"");
  if (r.stage_width <= 0 || r.stage_height <= 0 || r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
      r.right > r.stage_width || r.bottom > r.stage_height)
    return std::unexpected("the panel is empty or not inside its stage: " + format_panel_rect(r));
  return r;
}

PanelRect panel_in_window(const PanelRect& r, int width, int height) {
  const double scale = static_cast<double>(width) / r.stage_width;
  const auto at = [scale](int v, int most) { return std::clamp(static_cast<int>(v * scale), 0, most); };
  return {width, height, at(r.left, width), at(r.top, height), at(r.right, width), at(r.bottom, height)};
}

}  // namespace ql::bench
