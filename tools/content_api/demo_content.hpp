#pragma once
// The demo content the stand-in serves: a few news items, the team, the credits and generated pictures.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ql::standin {

nlohmann::json demo_news();
nlohmann::json demo_team();
nlohmann::json demo_credits();
// The game's notes for one channel and version.
nlohmann::json demo_notes(std::string_view channel, std::string_view version);

inline constexpr int kBannerCount = 3;
// An SVG banner (1-based index), or nothing for an index out of range.
std::optional<std::string> banner_svg(int index);
// An SVG avatar with the initials of the name.
std::string avatar_svg(std::string_view name);

}  // namespace ql::standin
