#pragma once
// Calls one of the launcher's commands the way the page does: a call frame, as text, through the router
// (the page's permission list and plugins) and the command table, to the reply frame the page reads.
#include <chrono>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/page_value.hpp"
#include "tests/support/fake_app.hpp"

namespace ql::test {

// Answers the reply to `cmd` with `args`, waiting at most `limit` (a generous bound that only proves
// nothing hangs). A call never answered, or a reply frame of the wrong shape, fails the running test.
PageReply call_as_page(const std::shared_ptr<FakeApp>& app, std::string_view cmd,
                       nlohmann::json args = nlohmann::json::object(),
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace ql::test
