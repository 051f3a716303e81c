#pragma once
// Where a TLS client could find a certificate authority, and whether it must trust one found there:
// the table that the TLS clients' suites (content, download, live status) run their peers through.
// Each source holds an authority of its own, put there once before the first test, while nothing in
// the process has used OpenSSL yet. The system's authorities are the ones the handle's TLS trust gives
// (handle_trust): the platform's, or in two cases a fake's that lists an authority of its own.
//
// Windows trusts the roots of its certificate store and the CA file the host names, nothing else: not
// what SSL_CERT_FILE, SSL_CERT_DIR or OPENSSL_CONF name, not OpenSSL's compiled-in folder, and not the
// Linux bundles and folder at the root of the current drive (a folder any local account can create).
// The variables hide OpenSSL's compiled-in file and folder, so they have a run of their own: with
// QL_TEST_TRUST_VARIABLES=1 the fixture sets them, otherwise it clears them.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/tls_trust.hpp"
#include "tests/support/online/test_ca.hpp"

namespace ql::test {

enum class TrustSource {
  Nobody,                      // an authority nothing holds
  NamedFile,                   // the CA file the host names
  HandleRoots,                 // a root the handle's trust gives (a fake's, not the platform's)
  HandleRootsBesideNamedFile,  // that root while the host names a CA file: the file stands in its place
  SystemStore,                 // a root of the Windows certificate store
  StoreBesideNamedFile,        // that root while the host names a CA file: the file stands in the store's place
  CertFileVariable,            // the file SSL_CERT_FILE names
  CertDirVariable,             // the hashed folder SSL_CERT_DIR names
  ConfigVariable,              // the configuration OPENSSL_CONF names, trusting a file of its own
  DefaultCertFile,             // OpenSSL's compiled-in file, X509_get_default_cert_file()
  DefaultCertDir,              // OpenSSL's compiled-in hashed folder, X509_get_default_cert_dir()
  DefaultConfig,               // openssl.cnf in OpenSSL's compiled-in folder
  DriveBundles,                // \etc\ssl\certs\ca-certificates.crt and the other usual bundles of the drive
  DriveFolder,                 // \etc\ssl\certs as a hashed folder
};

struct TrustCase {
  const char* name;
  TrustSource source;
  bool trusted;
};

void PrintTo(const TrustCase& c, std::ostream* os);

// This system's cases, for this run.
std::vector<TrustCase> trust_cases();

// The authority that signs the certificate of the case's server.
const TestCa& server_authority(const TrustCase& c);

// The CA file the case's client is told to trust in place of the system's authorities, if any.
std::optional<std::filesystem::path> named_ca_file(const TrustCase& c);

// The TLS trust the case's handle holds (Capabilities::tls_trust): the platform's, or a fake's.
std::shared_ptr<platform::TlsTrust> handle_trust(const TrustCase& c);

}  // namespace ql::test
