#include "commands/utils/http/easy_handle.hpp"

#include <algorithm>

#include "platform/tls_trust.hpp"

namespace ql::http {
namespace {

long millis(Millis d) { return d.count() > 0 ? static_cast<long>(d.count()) : 1L; }

}  // namespace

bool ensure_transfer_library() {
  static const bool ready = platform::prepare_tls_library() && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

void configure_handle(CURL* h, const std::string& url, const HandleSetup& setup, ErrorBuffer& errors) {
  errors[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, setup.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, setup.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (setup.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, setup.ca_file->string().c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else {
#ifdef _WIN32
    // OpenSSL verifies the peer itself, against the roots of the Windows certificate store alone: the
    // library has no compiled-in bundle or folder and no fallback to OpenSSL's default paths.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }
  const Millis connect = setup.timeout ? std::min(setup.connect_timeout, *setup.timeout) : setup.connect_timeout;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(connect));
  if (setup.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(*setup.timeout));
  if (setup.share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, setup.share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors.data());
}

std::string failure_text(CURLcode code, const ErrorBuffer& errors) {
  return errors[0] != '\0' ? std::string(errors.data()) : std::string(curl_easy_strerror(code));
}

}  // namespace ql::http
