#pragma once
// OpenSSL's set-up for the process and the certificate authorities the system trusts, for the TLS
// clients (curl's and those that verify their peers themselves).
#include <memory>

// OpenSSL's X509_STORE, declared without its headers: Windows' own clash with them.
struct x509_store_st;

namespace ql::platform {

// Readies OpenSSL for the process, once, from any thread; every module calls it before its first use
// of OpenSSL, through curl or Asio too. On Windows OpenSSL then reads no configuration file, neither
// the one OPENSSL_CONF names nor the one in its compiled-in folder: there they are nobody's settings,
// and a configuration can add trusted authorities. On Linux the system's configuration applies.
// False when OpenSSL cannot be set up.
bool prepare_tls_library();

// The authorities every https client trusts when its host names no CA file of its own: the one place
// they come from, taken from the application handle's capabilities by the transfer handles and the
// live status alike.
class TlsTrust {
 public:
  virtual ~TlsTrust() = default;
  // Adds them to `store`, a verifier's about to be used. On Linux: OpenSSL's default paths (the
  // system's bundle and folder, or what SSL_CERT_FILE and SSL_CERT_DIR name). On Windows: the roots of
  // the certificate store, and nothing else. A root the library cannot read is left out. Callable from
  // any thread.
  virtual void add_system_roots(x509_store_st* store) const = 0;
};

std::shared_ptr<TlsTrust> make_tls_trust();

}  // namespace ql::platform
