#pragma once
// The one place a transfer handle of the launcher is configured: the content client, the game
// archive's transfer and the launcher package's download all take their handles from here, so a TLS,
// proxy, redirect or time-out rule is written once.
#include <curl/curl.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/timings.hpp"

namespace ql::platform {
class TlsTrust;
}

namespace ql::http {

struct HandleSetup {
  // The schemes a request may use: "http,https", or "https" alone.
  std::string protocols = "http,https";
  Millis connect_timeout{5'000};
  // The whole hop, from sending until the body has been read; nothing: no limit.
  std::optional<Millis> timeout;
  // Trusted in place of the system's certificate authorities (a local https server's, in tests).
  std::optional<std::filesystem::path> ca_file;
  // The system's certificate authorities, trusted when no CA file is named: the application handle's
  // (Capabilities::tls_trust), never the library's own bundle or folder. None: only a named file.
  std::shared_ptr<const platform::TlsTrust> system_trust;
  // Shares TLS sessions between handles; the caller keeps it for as long as the handle lives.
  CURLSH* share = nullptr;
};

using ErrorBuffer = std::array<char, CURL_ERROR_SIZE>;

// The library's global set-up, once per process (the first caller runs it), before the first handle;
// OpenSSL's comes first (platform/tls_trust.hpp). False when it failed.
bool ensure_transfer_library();

// Sets up a GET of `url` on `handle` (new or reset). The strings, the trust and the buffer must outlive
// the transfer. TLS peers and host names are always verified; the proxy is the environment's; redirects are
// never followed by the library: every caller checks each hop itself.
void configure_handle(CURL* handle, const std::string& url, const HandleSetup& setup, ErrorBuffer& errors);

// The library's text for a failed transfer: the error buffer's, else the code's.
std::string failure_text(CURLcode code, const ErrorBuffer& errors);

}  // namespace ql::http
