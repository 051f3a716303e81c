/*
 * Returns no certificates of its own on Linux.
 */
#include "platform/tls_roots.hpp"

namespace ql::platform {

std::vector<std::string> system_root_certificates() { return {}; }

}  // namespace ql::platform
