#include "benchmarks/startup/panel_rect.hpp"

#include <gtest/gtest.h>

namespace ql::bench {
namespace {

TEST(PanelRect, WhatTheCopierWritesTheDriverReads) {
  const PanelRect rect{1280, 720, 20, 72, 841, 649};
  EXPECT_EQ(format_panel_rect(rect), "stage 1280 720 panel 20 72 841 649\n");
  EXPECT_EQ(parse_panel_rect(format_panel_rect(rect)), rect);
}

TEST(PanelRect, ALineOfAnotherShapeOrAPanelOutsideItsStageIsRefused) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           Case{"", "not \"stage"},
           Case{"stage 1280 720 panel 20 72 840", "not \"stage"},
           Case{"stage 1280 720 panel 20 72 840 648 9", "not \"stage"},
           Case{"stage 1280 720 box 20 72 840 648", "not \"stage"},
           Case{"stage 1280 720 panel 20 72 840.5 648", "not \"stage"},
           Case{"stage 0 720 panel 0 0 0 0", "empty or not inside"},
           Case{"stage 1280 720 panel 840 72 20 648", "empty or not inside"},
           Case{"stage 1280 720 panel 20 72 20 648", "empty or not inside"},
           Case{"stage 1280 720 panel -1 72 840 648", "empty or not inside"},
           Case{"stage 1280 720 panel 20 72 1281 648", "empty or not inside"},
           Case{"stage 1280 720 panel 20 72 840 721", "empty or not inside"},
       }) {
    const auto parsed = parse_panel_rect(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.text << ": " << parsed.error();
  }
}

TEST(PanelRect, ScalesWithTheWindowThatShowsTheStage) {
  struct Case {
    int width, height;
    PanelRect expected;
  };
  const PanelRect stage{1280, 720, 20, 72, 840, 648};
  for (const Case& c : {
           Case{1280, 720, {1280, 720, 20, 72, 840, 648}},
           Case{1229, 691, {1229, 691, 19, 69, 806, 622}},
           Case{640, 360, {640, 360, 10, 36, 420, 324}},
           // A window cut short keeps the rectangle within it.
           Case{1280, 600, {1280, 600, 20, 72, 840, 600}},
       })
    EXPECT_EQ(panel_in_window(stage, c.width, c.height), c.expected) << c.width << " x " << c.height;
}

}  // namespace
}  // namespace ql::bench
