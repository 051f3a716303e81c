#pragma once
// Bytes from the system's cryptographic random source, for secrets such as the test bridge's token.
#include <span>
#include <system_error>

namespace ql {

// Fills `out` completely, or answers why it could not.
std::error_code system_random_bytes(std::span<unsigned char> out);

}  // namespace ql
