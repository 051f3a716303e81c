#include "commands/utils/http/easy_handle.hpp"

#include <openssl/ssl.h>

#include <algorithm>

#include "platform/tls_trust.hpp"

namespace ql::http {
namespace {

long millis(Millis d) { return d.count() > 0 ? static_cast<long>(d.count()) : 1L; }

// Called with each connection's TLS context before its handshake, once the library has set up its
// (empty) store of authorities.
CURLcode add_system_roots(CURL*, void* ssl_ctx, void* trust) {
  if (trust != nullptr)
    static_cast<const platform::TlsTrust*>(trust)->add_system_roots(
        SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
  return CURLE_OK;
}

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
  // No bundle or folder of the library's own: the named file, or else the handle's system trust.
  curl_easy_setopt(h, CURLOPT_CAINFO, setup.ca_file ? setup.ca_file->string().c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  if (setup.ca_file) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, nullptr);
  } else {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_system_roots);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<platform::TlsTrust*>(setup.system_trust.get()));
    // Each connection's authorities are the trust's own: a store the library kept from an earlier
    // connection of another trust would carry that trust's roots.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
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
