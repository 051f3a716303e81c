#include "platform/tls_trust.hpp"

#include <openssl/x509_vfy.h>

namespace ql::platform {
namespace {

class DefaultPaths final : public TlsTrust {
 public:
  void add_system_roots(x509_store_st* store) const override { X509_STORE_set_default_paths(store); }
};

}  // namespace

// The system's configuration, read when OpenSSL first needs it.
bool prepare_tls_library() { return true; }

std::shared_ptr<TlsTrust> make_tls_trust() { return std::make_shared<DefaultPaths>(); }

}  // namespace ql::platform
