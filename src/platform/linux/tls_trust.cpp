#include "platform/tls_trust.hpp"

#include <openssl/x509_vfy.h>

namespace ql::platform {

// The system's configuration, read when OpenSSL first needs it.
bool prepare_tls_library() { return true; }

void add_system_roots(x509_store_st* store) { X509_STORE_set_default_paths(store); }

}  // namespace ql::platform
