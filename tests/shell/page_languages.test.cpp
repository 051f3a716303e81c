/*
 * Checks in two tables how a locale name becomes a page language tag, and how the page's list of
 * languages comes from the locale variables, read here from a MapEnv built from each case's map.
 */
#include "shell/page_languages.hpp"

#include <gtest/gtest.h>

namespace ql::shell {
namespace {

TEST(PageLanguages, LocaleNamesBecomeLanguageTags) {
  struct Case {
    std::string_view name;
    std::string tag;
  };
  const Case cases[] = {
      {"C", "en"},
      {"POSIX", "en"},
      {"C.UTF-8", "en"},
      {"C.utf8", "en"},
      {"fr_FR.UTF-8", "fr-FR"},
      {"fr_FR.UTF-8@euro", "fr-FR"},
      {"de_DE@euro", "de-DE"},
      {"pt_BR", "pt-BR"},
      {"fr", "fr"},
      {"en-GB", "en-GB"},
      {"", ""},
      {".UTF-8", ""},
      {"/etc/locale", ""},
      {"fr FR", ""},
  };
  // The rows expect C and POSIX in any spelling to give "en", the codeset and the "@" modifier to
  // be dropped, the underscore to become a hyphen, and names with no language, a slash or a space
  // to give an empty tag.
  for (const auto& c : cases) EXPECT_EQ(language_tag(c.name), c.tag) << c.name;
}

TEST(PageLanguages, FromTheLocaleVariables) {
  using Languages = std::vector<std::string>;
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    Languages languages;
  };
  const Case cases[] = {
      {{}, {"en"}},
      {{{"LANG", "C"}}, {"en"}},
      {{{"LANG", "POSIX"}}, {"en"}},
      {{{"LANG", "C.UTF-8"}}, {"en"}},
      {{{"LANG", ""}}, {"en"}},
      {{{"LANG", "fr_FR.UTF-8"}}, {"fr-FR"}},
      // LC_ALL over LC_MESSAGES over LANG.
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr-FR"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "C"}}, {"en"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}, {"de-DE"}},
      // LANGUAGE leads, except under the C locale, as gettext reads it.
      {{{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "fr:en_GB:en"}}, {"fr", "en-GB", "en", "fr-FR"}},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de:fr"}}, {"en"}},
      {{{"LANGUAGE", "de:fr"}}, {"en"}},
      {{{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "::fr_FR::"}}, {"fr-FR"}},
  };
  // The LANGUAGE entries come first, each made a tag with empty ones skipped, then the locale's
  // own tag, with a repeat kept once: "::fr_FR::" under fr_FR gives just "fr-FR". An empty LC_ALL
  // falls through to the next variable.
  for (const auto& c : cases) {
    const MapEnv env(c.vars);
    EXPECT_EQ(page_languages(env), c.languages) << testing::PrintToString(c.vars);
  }
}

}  // namespace
}  // namespace ql::shell
