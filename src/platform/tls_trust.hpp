#pragma once
// OpenSSL's set-up for the process and the certificate authorities the system trusts, for the TLS
// clients (curl's and those that verify their peers themselves).

// OpenSSL's X509_STORE, declared without its headers: Windows' own clash with them.
struct x509_store_st;

namespace ql::platform {

// Readies OpenSSL for the process, once, from any thread; every module calls it before its first use
// of OpenSSL, through curl or Asio too. On Windows OpenSSL then reads no configuration file, neither
// the one OPENSSL_CONF names nor the one in its compiled-in folder: there they are nobody's settings,
// and a configuration can add trusted authorities. On Linux the system's configuration applies.
// False when OpenSSL cannot be set up.
bool prepare_tls_library();

// Adds the authorities the system trusts to `store`. On Linux: OpenSSL's default paths (the system's
// bundle and folder, or what SSL_CERT_FILE and SSL_CERT_DIR name). On Windows: the roots of the
// certificate store, and nothing else. A root the library cannot read is left out.
void add_system_roots(x509_store_st* store);

}  // namespace ql::platform
