/*
 * Tests the launcher's page permission list and the checks built on it: which plugin commands pass
 * for which window and origin, how many grants each plugin module holds, the fs and opener scopes,
 * and the wildcard and path matchers those scopes use. list() builds the list once and most tests
 * read that shared copy; the deny and remote tests copy or build their own list so the shared one
 * stays as built.
 */
#include "shell/permissions.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ql::shell {
namespace {

// Made on first use and never deleted, so every test shares one list and no destructor runs for it
// at exit.
const PagePermissions& list() {
  static const auto* permissions = new PagePermissions(page_permissions());
  return *permissions;
}

// The refusal text check_command gives; the router tests expect the very same words.
std::string acl_text(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

// One matrix row; the window label is passed as both window and webview label, so a row tests a
// single label.
struct CheckCase {
  std::string name;
  std::string window;
  CallOrigin origin;
  bool allowed;
};

// Only "main" with local content passes; a name differing by case or by a trailing space, another
// label such as "Main" or "main2", and any remote origin, even one on the app's own scheme, are
// refused.
TEST(PagePermissions, Matrix) {
  const std::vector<CheckCase> cases = {
      {"plugin:window|start_dragging", "main", CallOrigin::local(), true},
      {"plugin:window|minimize", "main", CallOrigin::local(), true},
      {"plugin:window|close", "main", CallOrigin::local(), true},
      {"plugin:window|set_title", "main", CallOrigin::local(), true},
      {"plugin:window|current_monitor", "main", CallOrigin::local(), true},
      {"plugin:event|listen", "main", CallOrigin::local(), true},
      {"plugin:dialog|open", "main", CallOrigin::local(), true},
      {"plugin:opener|open_url", "main", CallOrigin::local(), true},
      {"plugin:updater|download_and_install", "main", CallOrigin::local(), true},
      {"plugin:app|shell_version", "main", CallOrigin::local(), true},
      {"plugin:window|center", "main", CallOrigin::local(), false},
      {"plugin:window|show", "main", CallOrigin::local(), false},
      {"plugin:window|set_size", "main", CallOrigin::local(), false},
      {"plugin:shell|execute", "main", CallOrigin::local(), false},
      {"plugin:Window|close", "main", CallOrigin::local(), false},
      {"plugin:window|close ", "main", CallOrigin::local(), false},
      {"plugin:window|close", "other", CallOrigin::local(), false},
      {"plugin:window|close", "Main", CallOrigin::local(), false},
      {"plugin:window|close", "main2", CallOrigin::local(), false},
      {"plugin:event|listen", "main", CallOrigin::remote("https://evil.example/"), false},
      {"plugin:window|close", "main", CallOrigin::remote("app://localhost/index.html"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.window);
    auto checked = check_command(list(), c.name, c.window, c.window, c.origin);
    EXPECT_EQ(checked.has_value(), c.allowed);
    if (!c.allowed) {
      // A refusal names the command exactly as it was asked, spaces and case included.
      EXPECT_EQ(checked.error(), acl_text(c.name));
    }
  }
}

TEST(PagePermissions, ExactlyTheListedCommandsOnlyForMainAndLocal) {
  // 126 is the sum of the per-module counts below: 7 + 4 + 5 + 22 + 8 + 1 + 11 + 4 + 30 + 5 + 22 +
  // 2 + 4 + 1.
  ASSERT_EQ(list().allowed.size(), 126u);
  std::map<std::string, int> per_module;
  // Every grant must equal this one: a local context with an empty URL pattern, only the window
  // "main", and its last two members empty.
  const CommandGrant expected{ExecutionContext{true, {}}, {"main"}, {}, std::nullopt};
  for (const auto& [name, grants] : list().allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // The module is the text between "plugin:" (7 characters) and the "|": "plugin:window|close"
    // counts for "window".
    per_module[name.substr(7, name.find('|') - 7)]++;
    ASSERT_FALSE(grants.empty()) << name;
    for (const auto& grant : grants) EXPECT_EQ(grant, expected) << name;
  }
  const std::map<std::string, int> counts = {
      {"app", 7},     {"event", 4},   {"image", 5},  {"menu", 22}, {"path", 8},   {"resources", 1}, {"tray", 11},
      {"webview", 4}, {"window", 30}, {"dialog", 5}, {"fs", 22},   {"opener", 2}, {"updater", 4},   {"upload", 1}};
  EXPECT_EQ(per_module, counts);
  // No denials, no per-command scopes, and own commands unguarded, which matches the router test
  // where an own command passes from a foreign remote caller.
  EXPECT_TRUE(list().denied.empty());
  EXPECT_TRUE(list().command_scopes.empty());
  EXPECT_FALSE(list().own_commands_guarded);
}

TEST(PagePermissions, FsScopeHoldsThreePatternsPerFolder) {
  const auto& fs = list().global_scopes.at("fs");
  // Three groups of the five application folders, then four entries for each of the 24 folders.
  ASSERT_EQ(fs.allow.size(), 5u * 3 + 24u * 4);
  EXPECT_TRUE(fs.deny.empty());
  EXPECT_EQ(fs.allow.front(), nlohmann::json({{"path", "$APPCONFIG"}}));
  EXPECT_EQ(fs.allow[5], nlohmann::json({{"path", "$APPCONFIG/*"}}));
  EXPECT_EQ(fs.allow[10], nlohmann::json({{"path", "$APPCONFIG/**"}}));
  EXPECT_EQ(fs.allow[15], nlohmann::json({{"path", "$APPCACHE"}}));
  EXPECT_EQ(fs.allow[16], nlohmann::json({{"path", "$APPCACHE/*"}}));
  EXPECT_EQ(fs.allow[18], nlohmann::json({{"path", "$APPCACHE/**"}}));
  // The 111 entries hold only 72 distinct paths, so the first 15 repeat paths found later and each
  // group of four repeats one.
  std::set<std::string> distinct;
  for (const auto& entry : fs.allow) distinct.insert(entry.at("path").get<std::string>());
  EXPECT_EQ(distinct.size(), 72u);  // 24 folders x 3 patterns
}

TEST(PagePermissions, OpenerScopeAllowsFourSchemes) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // The grant check answers with the scope it resolved, which the URL checks below use.
  auto checked = check_command(list(), "plugin:opener|open_url", "main", "main", CallOrigin::local());
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->allow.size(), 8u);
  const std::vector<Case> cases = {
      {"https://quillomarch.example/news", true},
      {"http://example.com", true},
      {"mailto:team@example.com", true},
      {"tel:+33123456789", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"https:/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_allows(*checked, "url", c.url, false), c.allowed) << c.url;
}

TEST(PagePermissions, WildcardAndPathPatterns) {
  struct Case {
    std::string pattern;
    std::string text;
    bool wildcard;
    bool path;
  };
  // The two matchers differ on "/": a single star crosses it in wildcard_match but not in
  // path_pattern_match, while "**" crosses it in both; an empty pattern matches only empty text.
  const std::vector<Case> cases = {
      {"main", "main", true, true},
      {"main", "mainx", false, false},
      {"*", "", true, true},
      {"m*n", "main", true, true},
      {"m*n", "mai", false, false},
      {"a*b*c", "aXbYbZc", true, true},
      {"$APPDATA/*", "$APPDATA/settings.json", true, true},
      {"$APPDATA/*", "$APPDATA/sub/settings.json", true, false},
      {"$APPDATA/**", "$APPDATA/sub/settings.json", true, true},
      {"$APPDATA", "$APPDATA/x", false, false},
      {"https://*", "https://a/b?c", true, false},
      // A double star must be able to take more when a later single star cannot cross a "/".
      {"**/a*", "x/a/ab", true, true},
      {"$APPDATA/**/*.json", "$APPDATA/a/b/settings.json", true, true},
      {"$APPDATA/**/*.json", "$APPDATA/a/b/settings.txt", false, false},
      {"$APPDATA/*/x", "$APPDATA/a/b/x", true, false},
      {"**", "a/b", true, true},
      {"a**", "a", true, true},
      {"*/", "a/b/", true, false},
      {"", "", true, true},
      {"", "a", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.wildcard) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(path_pattern_match(c.pattern, c.text), c.path) << c.pattern << " ~ " << c.text;
  }
}

TEST(PagePermissions, DenyWinsOverAllow) {
  PagePermissions custom = page_permissions();
  // The deny entry equals the allow grant, so the refusal can only come from deny taking
  // precedence.
  custom.denied["plugin:window|close"].push_back({ExecutionContext{true, {}}, {"main"}, {}, std::nullopt});
  EXPECT_FALSE(check_command(custom, "plugin:window|close", "main", "main", CallOrigin::local()));
  // Allow any https URL, deny one host; the blocked URL matches both patterns and is refused.
  ResolvedScope scope{{{{"url", "https://*"}}}, {{{"url", "https://blocked.example/*"}}}};
  EXPECT_TRUE(scope_allows(scope, "url", "https://ok.example/", false));
  EXPECT_FALSE(scope_allows(scope, "url", "https://blocked.example/x", false));
}

TEST(PagePermissions, RemoteGrantMatchesItsUrlPattern) {
  PagePermissions custom;
  // A remote-only grant with a URL pattern: it passes a matching remote origin, and a local call
  // is refused because the grant is not local.
  custom.allowed["plugin:app|version"].push_back(
      {ExecutionContext{false, "https://trusted.example/*"}, {"main"}, {}, std::nullopt});
  EXPECT_TRUE(
      check_command(custom, "plugin:app|version", "main", "main", CallOrigin::remote("https://trusted.example/a")));
  EXPECT_FALSE(
      check_command(custom, "plugin:app|version", "main", "main", CallOrigin::remote("https://other.example/")));
  EXPECT_FALSE(check_command(custom, "plugin:app|version", "main", "main", CallOrigin::local()));
}

}  // namespace
}  // namespace ql::shell
