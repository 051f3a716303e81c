// Without a keyboard hook nothing is remapped, so nothing is injected either.
#include "platform/key_injector.hpp"

namespace ql::platform {
namespace {

class NoInjector final : public KeyInjector {
 public:
  void inject(const InjectedKey&) override {}
};

}  // namespace

std::shared_ptr<KeyInjector> make_key_injector() { return std::make_shared<NoInjector>(); }

}  // namespace ql::platform
