#pragma once
// The command handler the shell calls for every request that names one of the launcher's own commands.
#include "lib/command.hpp"

namespace ql {

// True when the name is in the command table: the request has then been answered, or a task owns it.
// False when it is not: the request is left untouched and the shell answers "not found".
// Called on the event-loop thread, one request at a time.
bool invoke_handler(Request& request);

}  // namespace ql
