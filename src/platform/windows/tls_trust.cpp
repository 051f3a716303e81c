#include "platform/tls_trust.hpp"

#include <windows.h>

#include <wincrypt.h>

// After the system's headers: OpenSSL's own undo their names that clash.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

namespace ql::platform {
namespace {

// Before main as well: no use of OpenSSL in the process, by whichever library, comes first and loads
// a configuration.
[[maybe_unused]] const bool kPreparedAtStart = prepare_tls_library();

class CertificateStore final : public TlsTrust {
 public:
  void add_system_roots(x509_store_st* store) const override {
    const HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
    if (roots == nullptr) return;
    for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(roots, nullptr); cert != nullptr;
         cert = ::CertEnumCertificatesInStore(roots, cert)) {
      const unsigned char* bytes = cert->pbCertEncoded;
      if (X509* root = d2i_X509(nullptr, &bytes, static_cast<long>(cert->cbCertEncoded))) {
        X509_STORE_add_cert(store, root);
        X509_free(root);
      }
    }
    ::CertCloseStore(roots, 0);
    ERR_clear_error();  // a root left out is no failure of the connection to come
  }
};

}  // namespace

bool prepare_tls_library() {
  static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  return ready;
}

std::shared_ptr<TlsTrust> make_tls_trust() { return std::make_shared<CertificateStore>(); }

}  // namespace ql::platform
