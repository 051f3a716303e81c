// The event-loop contract on the headless host's loop: a loop of its own, and the one a host without a
// given loop brings.
#include "shell/headless/headless_host.hpp"
#include "shell/headless/queue_event_loop.hpp"
#include "tests/shell/event_loop_contract.hpp"

namespace ql::shell {
namespace {

using contract::kLoopContract;
using contract::LoopCase;

class QueueLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(QueueLoop, KeepsTheContract) {
  QueueEventLoop loop;
  GetParam().check(loop);
}

INSTANTIATE_TEST_SUITE_P(Contract, QueueLoop, ::testing::ValuesIn(kLoopContract), test::case_name);

class HeadlessHostLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(HeadlessHostLoop, KeepsTheContract) {
  HeadlessHost host;
  GetParam().check(host.loop());
}

INSTANTIATE_TEST_SUITE_P(Contract, HeadlessHostLoop, ::testing::ValuesIn(kLoopContract), test::case_name);

// The host's own work (a dialog's answer) goes through the loop it was given.
TEST(HeadlessHostLoop, DialogAnswersComeThroughTheGivenLoop) {
  QueueEventLoop given;
  HeadlessHost host(HeadlessOptions{}, given);
  host.script_message_answer(true);
  std::optional<bool> answer;
  host.message_dialog(MessageDialogOptions{}, [&](bool accepted) { answer = accepted; });
  EXPECT_EQ(host.loop().pump(), 1u);
  EXPECT_EQ(answer, true);
}

}  // namespace
}  // namespace ql::shell
