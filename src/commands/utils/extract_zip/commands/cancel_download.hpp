#pragma once
// Cancelling the running game download.

namespace ql {

class AppHandle;

// The page command: asks the running download, if any, to stop. Sets the flag whether or not one runs.
void cancel_download(const AppHandle& app);

}  // namespace ql
