#include "tests/support/windows/root_store.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <stdexcept>

namespace ql::test {
namespace {

// The machine's roots, which every user's view of the store includes.
HCERTSTORE open_roots() {
  return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
}

}  // namespace

HeldRoot::HeldRoot(const std::string& der) : der_(der) {
  const HCERTSTORE roots = open_roots();
  if (roots == nullptr) throw std::runtime_error("cannot open the certificate store's roots");
  const BOOL added =
      ::CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                         static_cast<DWORD>(der_.size()), CERT_STORE_ADD_NEW, nullptr);
  const DWORD error = ::GetLastError();
  ::CertCloseStore(roots, 0);
  if (!added) throw std::runtime_error("the certificate store refused the root (error " + std::to_string(error) + ")");
}

HeldRoot::~HeldRoot() {
  const HCERTSTORE roots = open_roots();
  if (roots == nullptr) return;
  const PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()), static_cast<DWORD>(der_.size()));
  if (wanted != nullptr) {
    // Deleting frees the found context.
    if (const PCCERT_CONTEXT found =
            ::CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr))
      ::CertDeleteCertificateFromStore(found);
    ::CertFreeCertificateContext(wanted);
  }
  ::CertCloseStore(roots, 0);
}

}  // namespace ql::test
