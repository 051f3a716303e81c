#pragma once
// The certificate authorities the system trusts, for TLS code that verifies its peers itself.
#include <string>
#include <vector>

namespace ql::platform {

// Each trusted root certificate, DER-encoded. Empty on Linux, where OpenSSL reads the system's
// authorities from its default paths; on Windows they live in the certificate store.
std::vector<std::string> system_root_certificates();

}  // namespace ql::platform
