// The event frame on its own: hosts that route no calls (the in-process test host on Windows) still
// send events in the page's shape.
#include "shell/router.hpp"

namespace ql::shell {

PageValue event_frame(std::string_view event, PageValue payload) {
  return {{"event", std::string(event)}, {"payload", std::move(payload)}};
}

}  // namespace ql::shell
