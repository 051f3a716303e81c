// A desktop program cannot tell which client owns the focused window here: nobody is in the foreground.
#include "platform/foreground.hpp"

namespace ql::platform {
namespace {

class NoForeground final : public Foreground {
 public:
  std::uint32_t process_id() override { return 0; }
};

}  // namespace

std::shared_ptr<Foreground> make_foreground() { return std::make_shared<NoForeground>(); }

}  // namespace ql::platform
