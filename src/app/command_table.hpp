#pragma once
// The launcher's command table: one row per command the page may call.
#include <span>

#include "lib/dispatch.hpp"

namespace ql {

std::span<const CommandRow> command_table();

// The handler the shell calls for every request that names one of the launcher's own commands:
// dispatch_request over command_table(). True when the name has a row (the request has then been
// answered, or a task owns it); false leaves the request untouched, and the shell answers "not found".
// Called on the event-loop thread, one request at a time.
bool invoke_handler(Request& request);

}  // namespace ql
