#pragma once
// The type of the values the back end hands the page: command answers and event payloads.
#include <nlohmann/json.hpp>

namespace ql {

// A value for the page. It keeps the member order its producer gives (an API body as received, a
// record in its declared order); nlohmann::json would re-sort every object by key.
using PageValue = nlohmann::ordered_json;

}  // namespace ql
