// The event-loop contract on the GTK host's GLib loop, each case on a main context of its own.
#include "shell/gtk/glib_event_loop.hpp"

#include "tests/shell/event_loop_contract.hpp"

namespace ql::shell {
namespace {

using contract::kLoopContract;
using contract::LoopCase;
using contract::Trace;

class GlibLoop : public ::testing::TestWithParam<LoopCase> {
 protected:
  ~GlibLoop() override { g_main_context_unref(context_); }
  GMainContext* context_ = g_main_context_new();
};

TEST_P(GlibLoop, KeepsTheContract) {
  GlibEventLoop loop(context_);
  GetParam().check(loop);
}

INSTANTIATE_TEST_SUITE_P(Contract, GlibLoop, ::testing::ValuesIn(kLoopContract), test::case_name);

// The host's setup step runs before the work and the events already waiting when the loop starts.
TEST_F(GlibLoop, WorkPostedFirstRunsAheadOfTheRest) {
  GlibEventLoop loop(context_);
  Trace trace;
  GSource* event = g_idle_source_new();
  g_source_set_callback(
      event,
      [](gpointer data) -> gboolean {
        static_cast<Trace*>(data)->add(3);
        return G_SOURCE_REMOVE;
      },
      &trace, nullptr);
  g_source_attach(event, context_);
  g_source_unref(event);
  loop.post([&trace] { trace.add(2); });
  loop.post_first([&trace] { trace.add(1); });
  // Once everything of the default priority has run.
  GSource* end = g_idle_source_new();
  g_source_set_priority(end, G_PRIORITY_LOW);
  g_source_set_callback(
      end,
      [](gpointer data) -> gboolean {
        static_cast<GlibEventLoop*>(data)->stop();
        return G_SOURCE_REMOVE;
      },
      &loop, nullptr);
  g_source_attach(end, context_);
  g_source_unref(end);
  contract::run_bounded(loop);
  const auto steps = trace.steps();
  ASSERT_EQ(steps.size(), 3u) << ::testing::PrintToString(steps);
  EXPECT_EQ(steps.front(), 1);
}

}  // namespace
}  // namespace ql::shell
