#pragma once
// Whether the launcher is online: a public endpoint that answers 204 and the content API's "/ping",
// asked at the same time; either one answering is enough.
#include <memory>
#include <stop_token>

#include "lib/app_handle.hpp"

namespace ql {

struct ProbeResult {
  bool public_ok = false;  // the public endpoint answered exactly 204
  bool api_ok = false;     // the API answered, whatever the status
  bool online() const { return public_ok || api_ok; }
};

// Both probes run concurrently (the public one as a task of the handle's run time), each limited by
// the probe time-out and done as soon as a response head arrives; never fails.
ProbeResult probe_connectivity(AppHandle& app);

// The page command: true when either probe succeeded.
bool has_internet_access(AppHandle& app);

// Emits "internet_status" after the first probe and after every change, probing again after the online
// or offline interval. Runs until `stop` is requested (the launcher never requests it).
void connectivity_monitor(std::shared_ptr<AppHandle> app, std::stop_token stop = {});

}  // namespace ql
