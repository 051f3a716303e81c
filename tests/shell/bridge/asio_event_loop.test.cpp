// The event-loop contract on the test bridge's Asio loop.
#include "shell/bridge/asio_event_loop.hpp"

#include "tests/shell/event_loop_contract.hpp"

namespace ql::shell {
namespace {

using contract::kLoopContract;
using contract::LoopCase;

class AsioLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(AsioLoop, KeepsTheContract) {
  AsioEventLoop loop;
  GetParam().check(loop);
}

INSTANTIATE_TEST_SUITE_P(Contract, AsioLoop, ::testing::ValuesIn(kLoopContract), test::case_name);

}  // namespace
}  // namespace ql::shell
