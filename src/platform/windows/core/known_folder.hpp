#pragma once
// The system's known folders that the core needs, one reading shared with the platform layer.
#include <filesystem>
#include <optional>

namespace ql::platform::windows {

// The roaming application-data folder as the system names it (FOLDERID_RoamingAppData: a folder the
// profile's settings redirect elsewhere included); nothing when the system names none.
std::optional<std::filesystem::path> roaming_app_data_folder();
// The local (not roaming) application-data folder (FOLDERID_LocalAppData), for data that stays on this
// machine; nothing when the system names none.
std::optional<std::filesystem::path> local_app_data_folder();

}  // namespace ql::platform::windows
