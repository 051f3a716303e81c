#pragma once
// The page permission list: which shell and plugin commands ("plugin:<name>|<cmd>") the page may call,
// from which window and which content, and the plugins' URL and path scopes. Built once, never changed.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::shell {

// Every plugin command's name starts with this: "plugin:<name>|<cmd>".
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Where the calling content came from: the embedded assets, or a remote URL.
struct CallOrigin {
  bool is_local = true;
  std::string url;  // the remote content's URL; empty for local content

  static CallOrigin local() { return {}; }
  static CallOrigin remote(std::string url) { return {false, std::move(url)}; }
};

struct ExecutionContext {
  bool local = true;
  std::string remote_url_pattern;  // for a remote context only

  friend bool operator==(const ExecutionContext&, const ExecutionContext&) = default;
};

struct CommandGrant {
  ExecutionContext context;
  std::vector<std::string> windows;   // wildcard patterns over the window label
  std::vector<std::string> webviews;  // wildcard patterns over the webview label
  std::optional<std::uint64_t> scope_id;

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct PluginScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct PagePermissions {
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, PluginScope> command_scopes;
  std::map<std::string, PluginScope, std::less<>> global_scopes;
  bool own_commands_guarded = false;
};

// The list this launcher is built with.
PagePermissions page_permissions();

// The scope a granted call works with: its plugin's global scope plus the command scopes of its grants.
struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Checks one plugin command. Answers the matching grants' scope, or the refusal text
// "Command <full name> not allowed by ACL".
std::expected<ResolvedScope, std::string> check_command(const PagePermissions& permissions, std::string_view full_name,
                                                        std::string_view window_label, std::string_view webview_label,
                                                        const CallOrigin& origin);

// "*" stands for any run of characters (the label and URL patterns).
bool wildcard_match(std::string_view pattern, std::string_view text);
// Path patterns: "*" stands for any run without a "/", "**" for any run at all.
bool path_pattern_match(std::string_view pattern, std::string_view path);

// True when `value` matches the `key` member of at least one allow entry and of no deny entry.
// `path_like` chooses path_pattern_match over wildcard_match.
bool scope_allows(const ResolvedScope& scope, std::string_view key, std::string_view value, bool path_like);

}  // namespace ql::shell
