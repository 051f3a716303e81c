#pragma once
// One page request as the shell hands it to the dispatcher, and the channel that answers it.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"

namespace ql {

// Answers one request exactly once. `deliver` comes from the shell and may be called from any thread
// (the shell marshals it to the event loop). A resolver destroyed without an answer rejects with an
// io error, so the page never waits on a promise that nobody will settle.
class Resolver {
 public:
  using Deliver = std::function<void(bool ok, PageValue value)>;

  Resolver() = default;
  explicit Resolver(Deliver deliver) : deliver_(std::move(deliver)) {}
  Resolver(Resolver&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Resolver& operator=(Resolver&& other) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void resolve(PageValue value) { finish(true, std::move(value)); }
  // `error` is the JSON form of an AppError, or a plain text for the shell's own rejections.
  void reject(PageValue error) { finish(false, std::move(error)); }
  bool pending() const { return static_cast<bool>(deliver_); }

 private:
  void finish(bool ok, PageValue value);
  Deliver deliver_;
};

struct Request {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  Resolver resolver;
  std::shared_ptr<AppHandle> app;
};

}  // namespace ql
