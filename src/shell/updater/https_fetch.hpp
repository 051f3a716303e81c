#pragma once
// The self-updater's rules over the launcher's streamed GET: https only (redirects too), the peer always
// verified (against the system's certificates, or one CA file in test hosts), a size limit, and every
// wait bounded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/timings.hpp"
#include "shell/updater/minisign.hpp"

namespace ql::platform {
class TlsTrust;
}

namespace ql::shell::updater {

struct FetchOptions {
  std::string url;
  std::optional<std::filesystem::path> ca_file;            // trusted in place of the system's certificates
  std::shared_ptr<const platform::TlsTrust> system_trust;  // the system's certificates; none: only ca_file
  Millis connect_timeout{5'000};
  std::optional<Millis> total_timeout;  // the whole transfer
  std::optional<Millis> stall_timeout;  // no byte for this long ends the transfer
  // After `window`, fewer than `bytes_per_second` on average over the last `window` ends the transfer:
  // a server that drips a byte now and then never stalls, yet never finishes either. The whole
  // transfer may take as long as its declared length needs at that rate (at least `window`), and never
  // longer than `cap`.
  struct MinimumRate {
    Millis window{30'000};
    std::uint64_t bytes_per_second = 0;
    Millis cap{30 * 60'000};
  };
  std::optional<MinimumRate> min_rate;
  std::uint64_t max_bytes = 0;  // a longer body is refused
  // Called once a 2xx head has arrived, with its Content-Length when it gave one.
  std::function<Outcome<void>(std::optional<std::uint64_t> content_length)> on_head;
  // Each piece of a 2xx body as it arrives.
  std::function<Outcome<void>(std::span<const char> piece)> on_data;
};

// The final status. A status outside 2xx is answered without its body.
Outcome<std::uint16_t> https_get(const FetchOptions& options);

// Whether the URL's scheme is https.
bool is_https_url(std::string_view url);

// The URL without its query and fragment, for messages.
std::string shown_url(std::string_view url);

}  // namespace ql::shell::updater
