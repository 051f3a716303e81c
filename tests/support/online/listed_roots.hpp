#pragma once
// A TLS trust of the tests' own in a handle's capabilities: the system's authorities it gives are the
// certificates it was made with, so a client that trusts a server signed by one of them took its trust
// from the handle (no system holds them); and the trusts a handle may hold beside a CA file.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tls_trust.hpp"

namespace ql::test {

class ListedRoots final : public platform::TlsTrust {
 public:
  // PEM certificates (TestCa::pem()).
  explicit ListedRoots(std::vector<std::string> pem_certificates) : pems_(std::move(pem_certificates)) {}

  void add_system_roots(x509_store_st* store) const override;

 private:
  std::vector<std::string> pems_;
};

// What a handle may trust for a server whose own authority is in `ca_file` (a TlsServer's): that file
// named, or else the system's authorities as the handle's trust gives them. The refusals come before
// the trust that accepts the server without a named file: a client keeps a connection it verified for
// later requests, whatever their trust.
struct HandleTrustCase {
  const char* label;
  bool named;
  std::shared_ptr<platform::TlsTrust> trust;
  bool trusted;
};
std::vector<HandleTrustCase> handle_trust_cases(const std::filesystem::path& ca_file);

}  // namespace ql::test
