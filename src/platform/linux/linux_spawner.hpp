/*
 * Declares the factory that makes the POSIX process spawner.
 */
#pragma once
#include <memory>

#include "platform/spawner.hpp"

namespace ql::platform {

std::shared_ptr<Spawner> make_posix_spawner();

}  // namespace ql::platform
