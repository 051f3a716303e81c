#pragma once
// The test bridge's pads: a fixed list of connected pads named in its config, which send no events.
#include <memory>
#include <string>
#include <vector>

#include "platform/pad_source.hpp"

namespace ql::bridge {

std::shared_ptr<platform::PadSource> make_listed_pads(std::vector<std::string> names);

}  // namespace ql::bridge
