#include "commands/utils/net/connectivity.hpp"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/utils/http/http_client.hpp"
#include "lib/event_names.hpp"
#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"

namespace ql {
namespace {

HttpRequest probe_request(const AppHandle& app, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = app.timings().http_connect_timeout;
  request.timeout = app.timings().connectivity_probe_timeout;
  request.head_only = true;  // the probes never read a body: an answer's head is enough
  request.ca_file = app.tls_ca_file();
  request.system_trust = app.capabilities().tls_trust;
  return request;
}

bool public_probe(const HttpRequest& request) {
  const auto response = shared_http_client().get(request);
  return response && response->status == 204;
}

bool api_probe(const HttpRequest& request) { return shared_http_client().get(request).has_value(); }

}  // namespace

ProbeResult probe_connectivity(AppHandle& app) {
  HttpRequest public_request = probe_request(app, app.connectivity_url());
  const HttpRequest api_request = probe_request(app, app.api_base_url() + "/ping");
  ProbeResult result;
  // The public probe is a task of the run time of its own, so both are out at once.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> public_result = answer->get_future();
  try {
    app.runtime().spawn([request = std::move(public_request), answer] {
      bool ok = false;
      try {
        ok = public_probe(request);
      } catch (...) {  // NOLINT(bugprone-empty-catch)
        // A probe that fails in any way did not succeed.
      }
      answer->set_value(ok);
    });
  } catch (...) {  // NOLINT(bugprone-empty-catch)
    // The task could not be queued: the promise stays unset and is asked below.
  }
  answer.reset();  // only the task holds it now: a dropped task breaks the promise
  try {
    result.api_ok = api_probe(api_request);
  } catch (...) {
    result.api_ok = false;
  }
  try {
    result.public_ok = public_result.get();
  } catch (...) {
    // The run time dropped the task: ask now rather than report a failure.
    try {
      result.public_ok = public_probe(probe_request(app, app.connectivity_url()));
    } catch (...) {
      result.public_ok = false;
    }
  }
  return result;
}

bool has_internet_access(AppHandle& app) { return probe_connectivity(app).online(); }

// NOLINTNEXTLINE(performance-unnecessary-value-param): a thread's entry, holding its own share of the handle.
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
        app->emit(event::kInternetStatus, online);
      } catch (...) {  // NOLINT(bugprone-empty-catch)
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
