#include "demo_content.hpp"

#include "lib/ascii.hpp"

#include <array>

namespace ql::standin {

nlohmann::json demo_news() {
  return {
      {"version", 3},
      {"items",
       nlohmann::json::array({
           {{"id", "patch-1.2.0"},
            {"type", "changelog"},
            {"date", "2026-11-28"},
            {"title", {{"en", "Update 1.2.0"}, {"fr", "Mise à jour 1.2.0"}}},
            {"summary", {{"en", "New region, rebalanced classes"}, {"fr", "Nouvelle région, classes rééquilibrées"}}},
            {"body",
             {{"en",
               "### Highlights\n\n- The **Northern Marches** region\n- Rebalanced classes\n\n#### Fixes\n\n"
               "- Saves no longer stall on slow disks"},
              {"fr", "### Points forts\n\n- La région des **Marches du Nord**\n- Classes rééquilibrées"}}}},
           {{"id", "patch-1.3.0-beta"},
            {"type", "changelog"},
            {"date", "2026-12-09"},
            {"title", "Beta 1.3.0"},
            {"summary", {{"en", "Try the new crafting system"}, {"fr", "Essayez le nouvel artisanat"}}},
            {"body", "### Crafting\n\nA first look at crafting. Report issues in the `#beta` channel."}},
           {{"id", "winter-festival"},
            {"type", "event"},
            {"date", "2026-12-20"},
            {"endDate", "2027-01-04"},
            {"title", {{"en", "Winter festival"}, {"fr", "Festival d'hiver"}}},
            {"summary",
             {{"en", "Snow, lanterns and a new quest line"}, {"fr", "Neige, lanternes et nouvelles quêtes"}}}},
           {{"id", "devlog-12"},
            {"type", "news"},
            {"date", "2026-12-01"},
            {"title", {{"en", "Devlog #12"}, {"fr", "Journal de développement n°12"}}},
            {"summary", {{"en", "What we are working on this winter"}, {"fr", "Nos chantiers de l'hiver"}}},
            {"body", {{"en", "> Winter is coming to the Marches.\n\nThis month we worked on **weather**."}}}},
       })},
  };
}

nlohmann::json demo_team() {
  const auto member = [](const char* pseudo, nlohmann::json role, nlohmann::json description) {
    return nlohmann::json{{"pseudo", pseudo},
                          {"avatar", std::string("/avatars/") + pseudo + ".svg"},
                          {"role", std::move(role)},
                          {"description", std::move(description)}};
  };
  return {
      {"version", 2},
      {"categories",
       nlohmann::json::array({
           {{"title", {{"en", "Development"}, {"fr", "Développement"}}},
            {"members",
             nlohmann::json::array({
                 member("Aster", {{"en", "Lead developer, Tools"}, {"fr", "Développeuse principale, Outils"}},
                        {{"en", "Keeps the engine running."}, {"fr", "Fait tourner le moteur."}}),
                 member("Brin", "Gameplay", {{"en", "Combat and quests."}, {"fr", "Combats et quêtes."}}),
             })}},
           {{"title", {{"en", "Art"}, {"fr", "Graphisme"}}},
            {"members", nlohmann::json::array({
                            member("Corvin", {{"en", "Pixel art"}, {"fr", "Pixel art"}},
                                   {{"en", "Draws every tile."}, {"fr", "Dessine chaque tuile."}}),
                        })}},
       })},
  };
}

nlohmann::json demo_credits() {
  return {
      {"version", 1},
      {"leaders", nlohmann::json::array({{{"title", "Project lead"}, {"name", "Aster"}}})},
      {"sections",
       nlohmann::json::array({
           {{"title", "Thanks"}, {"text", "To every player who tested the early builds."}},
           {{"title", "Contributors"},
            {"cards", nlohmann::json::array({
                          {{"title", "Music"}, {"names", {"Dalia", "Emeric"}}},
                          {{"title", "Translation"},
                           {"groups", nlohmann::json::array({{{"title", "French"}, {"names", {"Fanny", "Gaspard"}}}})}},
                      })}},
       })},
  };
}

nlohmann::json demo_notes(std::string_view channel, std::string_view version) {
  std::string notes = "Notes for version " + std::string(version) + " on " + std::string(channel) +
                      ":\n- Faster start-up\n- Fixed controller hot-plugging";
  return {{"notes", notes}, {"published_at", "2026-12-01T12:00:00Z"}};
}

std::optional<std::string> banner_svg(int index) {
  struct Look {
    const char* from;
    const char* to;
    const char* title;
  };
  static constexpr std::array<Look, kBannerCount> kLooks{{
      {"#1b3a8a", "#061847", "The Northern Marches"},
      {"#6b2e7a", "#130b31", "Winter festival"},
      {"#0f6b6c", "#02202f", "Crafting beta"},
  }};
  if (index < 1 || index > kBannerCount) return std::nullopt;
  const Look& look = kLooks[static_cast<std::size_t>(index - 1)];
  std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="400" viewBox="0 0 800 400">)svg";
  svg += R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color=")svg";
  svg += look.from;
  svg += R"svg("/><stop offset="1" stop-color=")svg";
  svg += look.to;
  svg += R"svg("/></linearGradient></defs><rect width="800" height="400" fill="url(#g)"/>)svg";
  for (int i = 0; i < 12; ++i) {
    const int x = 40 + i * 67, r = 6 + (i * 7 + index * 5) % 18;
    svg += "<circle cx=\"" + std::to_string(x) + "\" cy=\"" + std::to_string(80 + (i * 53 + index * 31) % 240) +
           "\" r=\"" + std::to_string(r) + "\" fill=\"#ffffff\" fill-opacity=\"0.08\"/>";
  }
  svg += R"svg(<text x="40" y="350" font-family="sans-serif" font-size="44" font-weight="600" fill="#f4f7fc">)svg";
  svg += look.title;
  svg += "</text></svg>";
  return svg;
}

std::string avatar_svg(std::string_view name) {
  // Only a letter or digit goes into the picture: the name comes from the request path.
  const char first = name.empty() ? '?' : name.front();
  const bool plain = ascii::is_alnum(first);
  const std::string initial(1, plain ? first : '?');
  unsigned hue = 0;
  for (char c : name) hue = hue * 31 + static_cast<unsigned char>(c);
  hue %= 360;
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">)svg"
         R"svg(<rect width="96" height="96" rx="48" fill="hsl()svg" +
         std::to_string(hue) +
         R"svg(,45%,35%)"/><text x="48" y="62" text-anchor="middle" font-family="sans-serif" )svg" +
         R"svg(font-size="44" fill="#f4f7fc">)svg" + initial + "</text></svg>";
}

}  // namespace ql::standin
