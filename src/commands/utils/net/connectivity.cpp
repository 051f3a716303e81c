#include "commands/utils/net/connectivity.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include "commands/utils/http/http_client.hpp"
#include "lib/timings.hpp"

namespace ql {
namespace {

HttpRequest probe_request(const AppHandle& app, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = app.timings().http_connect_timeout;
  request.timeout = app.timings().connectivity_probe_timeout;
  request.head_only = true;  // the probes never read a body
  return request;
}

bool public_probe(const HttpRequest& request) {
  const auto response = shared_http_client().get(request);
  return response && response->status == 204;
}

bool api_probe(const HttpRequest& request) { return shared_http_client().get(request).has_value(); }

}  // namespace

ProbeResult probe_connectivity(const AppHandle& app) {
  const HttpRequest public_request = probe_request(app, app.connectivity_url());
  const HttpRequest api_request = probe_request(app, app.api_base_url() + "/ping");
  ProbeResult result;
  try {
    auto public_result = std::async(std::launch::async, [&public_request] { return public_probe(public_request); });
    result.api_ok = api_probe(api_request);
    result.public_ok = public_result.get();
  } catch (const std::exception&) {
    // No thread for the second probe: ask one after the other rather than report a failure.
    if (!result.api_ok) result.api_ok = api_probe(api_request);
    result.public_ok = public_probe(public_request);
  }
  return result;
}

bool has_internet_access(const AppHandle& app) { return probe_connectivity(app).online(); }

void connectivity_monitor(std::shared_ptr<AppHandle> app, std::stop_token stop) {
  std::optional<bool> last_reported;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    bool online = false;
    try {
      online = has_internet_access(*app);
    } catch (const std::exception&) {
      online = false;
    }
    if (stop.stop_requested()) break;
    if (last_reported != online) {
      last_reported = online;
      try {
        app->emit("internet_status", online);
      } catch (...) {
        // An event that cannot be delivered is dropped.
      }
    }
    const Millis pause =
        online ? app->timings().connectivity_online_interval : app->timings().connectivity_offline_interval;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, pause, [] { return false; });
  }
}

}  // namespace ql
