#pragma once
// What the online suites share: a fake handle pointed at a stand-in, and waiting without timing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "content_api/content_api_standin.hpp"
#include "tests/support/fake_app.hpp"

namespace ql::test {

// Polls `done` until it holds or `limit` passes; the limit only proves that nothing hangs.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A loopback port with nothing listening on it: connections to it are refused at once.
std::uint16_t refused_port();
std::string refused_base_url();

// A fake handle whose API base is the stand-in's.
std::shared_ptr<FakeApp> app_for(const standin::ContentApiStandin& server);

// The events of one name, in order.
std::vector<nlohmann::json> payloads(const FakeApp& app, const std::string& name);

}  // namespace ql::test
