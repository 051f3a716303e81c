#pragma once
// The controls' log lines: "controls: " and the text, one write per line so lines never interleave.
// Key data (which key, which scan code) is never logged.
#include <cstdio>
#include <string>
#include <string_view>

namespace ql {

inline void controls_log(std::string_view text) {
  std::string line = "controls: ";
  line += text;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace ql
