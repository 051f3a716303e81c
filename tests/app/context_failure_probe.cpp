// A launcher process whose built-in version text is broken: start-up must stop with 101 before any
// host runs. The host here says so on standard output if it is ever reached.
#include <unistd.h>

#include <cstdio>

#include "app/startup.hpp"

namespace {

class TellingHost final : public ql::shell::ApplicationHost {
 public:
  std::expected<void, std::string> run(ql::shell::ApplicationContext, ql::shell::AppBuilder) override {
    std::puts("window shown");
    return {};
  }
};

}  // namespace

int main() {
  TellingHost host;
  const int code = ql::run(host, [] {
    return ql::shell::build_application_context_from({"0.7.x", "https://api.example", "", nullptr});
  });
  std::fflush(nullptr);
  _exit(code);
}
