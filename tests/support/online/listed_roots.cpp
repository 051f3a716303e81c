#include "tests/support/online/listed_roots.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

namespace ql::test {

void ListedRoots::add_system_roots(x509_store_st* store) const {
  for (const std::string& pem : pems_) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (cert == nullptr) continue;  // the client then refuses its peer, which the test sees
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
}

std::vector<HandleTrustCase> handle_trust_cases(const std::filesystem::path& ca_file) {
  std::ifstream in(ca_file, std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), {}};
  return {
      {"the_named_file", true, platform::make_tls_trust(), true},
      {"the_systems_authorities", false, platform::make_tls_trust(), false},
      {"no_trust_on_the_handle", false, nullptr, false},
      {"the_handles_trust_lists_the_servers_authority", false,
       std::make_shared<ListedRoots>(std::vector<std::string>{pem}), true},
  };
}

}  // namespace ql::test
