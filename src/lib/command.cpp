#include "lib/command.hpp"

#include "lib/app_error.hpp"

namespace ql {

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (deliver_) finish(false, serialize_app_error(app_error_from_task("request dropped without an answer")));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Resolver::~Resolver() {
  if (deliver_) finish(false, serialize_app_error(app_error_from_task("request dropped without an answer")));
}

void Resolver::finish(bool ok, PageValue value) {
  if (!deliver_) return;  // answered already: the first answer stands
  auto deliver = std::exchange(deliver_, nullptr);
  try {
    deliver(ok, std::move(value));
  } catch (...) {  // NOLINT(bugprone-empty-catch)
    // A shell that can no longer deliver (its page is gone) has nobody left to answer.
  }
}

}  // namespace ql
