#include "shell/bridge/listed_pads.hpp"

#include <thread>

namespace ql::bridge {
namespace {

class ListedConnection final : public platform::PadConnection {
 public:
  explicit ListedConnection(const std::vector<std::string>& names) {
    for (const auto& name : names) pads_.push_back({.name = name, .connected = true});
  }
  // No pad ever presses anything: the wait passes as a real library's would.
  std::optional<platform::PadEvent> next_event(std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(timeout);
    return std::nullopt;
  }
  std::vector<platform::PadInfo> pads() override { return pads_; }

 private:
  std::vector<platform::PadInfo> pads_;
};

class ListedPads final : public platform::PadSource {
 public:
  explicit ListedPads(std::vector<std::string> names) : names_(std::move(names)) {}
  std::unique_ptr<platform::PadConnection> open() override { return std::make_unique<ListedConnection>(names_); }

 private:
  std::vector<std::string> names_;
};

}  // namespace

std::shared_ptr<platform::PadSource> make_listed_pads(std::vector<std::string> names) {
  return std::make_shared<ListedPads>(std::move(names));
}

}  // namespace ql::bridge
