#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

#include "lib/dispatch.hpp"

namespace ql::shell {
namespace {

struct ModuleCommands {
  std::string_view module;
  std::vector<std::string_view> commands;
};

// Every shell and plugin command the page may call, by module or plugin.
const std::vector<ModuleCommands>& allowed_command_names() {
  static const auto* names = new std::vector<ModuleCommands>{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "set_title",
        "start_dragging",
        "theme",
        "title"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"fs",
       {"copy_file",
        "create",
        "exists",
        "fstat",
        "ftruncate",
        "lstat",
        "mkdir",
        "open",
        "read",
        "read_dir",
        "read_file",
        "read_text_file",
        "read_text_file_lines",
        "read_text_file_lines_next",
        "remove",
        "rename",
        "size",
        "stat",
        "truncate",
        "write",
        "write_file",
        "write_text_file"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"upload", {"download"}},
  };
  return *names;
}

PluginScope fs_scope() {
  static constexpr std::array<std::string_view, 5> kApp = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                                           "$APPLOG"};
  static constexpr std::array<std::string_view, 24> kAll = {
      "$APPCACHE", "$APPCONFIG", "$APPDATA",  "$APPLOCALDATA", "$APPLOG",  "$AUDIO", "$CACHE",    "$CONFIG",
      "$DATA",     "$DESKTOP",   "$DOCUMENT", "$DOWNLOAD",     "$EXE",     "$FONT",  "$HOME",     "$LOCALDATA",
      "$LOG",      "$PICTURE",   "$PUBLIC",   "$RESOURCE",     "$RUNTIME", "$TEMP",  "$TEMPLATE", "$VIDEO"};
  PluginScope scope;
  auto add = [&](std::string_view base, std::string_view suffix) {
    scope.allow.push_back({{"path", std::string(base) + std::string(suffix)}});
  };
  for (auto suffix : {"", "/*", "/**"})
    for (auto base : kApp) add(base, suffix);
  for (auto base : kAll) {
    add(base, "");
    add(base, "/*");
    add(base, "");
    add(base, "/**");
  }
  return scope;
}

PluginScope opener_scope() {
  PluginScope scope;
  for (int round = 0; round < 2; ++round)
    for (auto url : {"mailto:*", "tel:*", "http://*", "https://*"}) scope.allow.push_back({{"url", url}});
  return scope;
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns)
    if (wildcard_match(pattern, text)) return true;
  return false;
}

bool context_matches(const ExecutionContext& context, const CallOrigin& origin) {
  if (context.local) return origin.is_local;
  return !origin.is_local && wildcard_match(context.remote_url_pattern, origin.url);
}

bool grant_matches(const CommandGrant& grant, std::string_view window, std::string_view webview,
                   const CallOrigin& origin) {
  return context_matches(grant.context, origin) &&
         (any_match(grant.windows, window) || any_match(grant.webviews, webview));
}

// Glob matching; `stop` is the one character a single star may not cross ('\0' for none), and a star
// in a run of two or more crosses everything. The text is read once while the set of pattern positions
// still alive is kept: a greedy "last star" search would be wrong here, since a later single star can
// fail where an earlier double star should have taken more. Memory stays with the pattern's length,
// whatever the length of the text the page sends.
bool glob(std::string_view pattern, std::string_view text, char stop) {
  const std::size_t m = pattern.size();
  std::vector<unsigned char> crosses(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    if (pattern[i] != '*') continue;
    const bool in_run = (i > 0 && pattern[i - 1] == '*') || (i + 1 < m && pattern[i + 1] == '*');
    crosses[i] = stop == '\0' || in_run;
  }
  // A star may also match nothing: whoever stands on it stands after it too.
  auto close = [&](std::vector<unsigned char>& alive) {
    for (std::size_t i = 0; i < m; ++i)
      if (alive[i] && pattern[i] == '*') alive[i + 1] = 1;
  };
  std::vector<unsigned char> alive(m + 1, 0), next(m + 1, 0);
  alive[0] = 1;
  close(alive);
  for (const char c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < m; ++i) {
      if (!alive[i]) continue;
      if (pattern[i] == '*') {
        if (crosses[i] || c != stop) next[i] = any = true;
      } else if (pattern[i] == c) {
        next[i + 1] = any = true;
      }
    }
    if (!any) return false;
    close(next);
    alive.swap(next);
  }
  return alive[m] != 0;
}

bool entry_matches(const nlohmann::json& entry, std::string_view key, std::string_view value, bool path_like) {
  if (!entry.is_object()) return false;
  auto it = entry.find(std::string(key));
  if (it == entry.end() || !it->is_string()) return false;
  const auto& pattern = it->get_ref<const std::string&>();
  return path_like ? path_pattern_match(pattern, value) : wildcard_match(pattern, value);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) { return glob(pattern, text, '\0'); }

bool path_pattern_match(std::string_view pattern, std::string_view path) { return glob(pattern, path, '/'); }

PagePermissions page_permissions() {
  PagePermissions permissions;
  const CommandGrant grant{ExecutionContext{true, {}}, {"main"}, {}, std::nullopt};
  for (const auto& module : allowed_command_names())
    for (auto command : module.commands)
      permissions.allowed[std::string(kPluginPrefix) + std::string(module.module) + "|" + std::string(command)]
          .push_back(grant);
  permissions.global_scopes.emplace("fs", fs_scope());
  permissions.global_scopes.emplace("opener", opener_scope());
  return permissions;
}

std::expected<ResolvedScope, std::string> check_command(const PagePermissions& permissions, std::string_view full_name,
                                                        std::string_view window_label, std::string_view webview_label,
                                                        const CallOrigin& origin) {
  auto refused = [&] { return std::unexpected("Command " + shown_command_name(full_name) + " not allowed by ACL"); };
  if (auto denied = permissions.denied.find(full_name); denied != permissions.denied.end())
    for (const auto& grant : denied->second)
      if (context_matches(grant.context, origin)) return refused();

  auto allowed = permissions.allowed.find(full_name);
  if (allowed == permissions.allowed.end()) return refused();
  ResolvedScope scope;
  bool any = false;
  for (const auto& grant : allowed->second) {
    if (!grant_matches(grant, window_label, webview_label, origin)) continue;
    any = true;
    if (grant.scope_id)
      if (auto it = permissions.command_scopes.find(*grant.scope_id); it != permissions.command_scopes.end()) {
        scope.allow.insert(scope.allow.end(), it->second.allow.begin(), it->second.allow.end());
        scope.deny.insert(scope.deny.end(), it->second.deny.begin(), it->second.deny.end());
      }
  }
  if (!any) return refused();

  // "plugin:<name>|<cmd>": the plugin's own scope applies to every command it grants.
  std::string_view rest = full_name.substr(full_name.find(':') + 1);
  std::string_view plugin = rest.substr(0, rest.find('|'));
  if (auto global = permissions.global_scopes.find(plugin); global != permissions.global_scopes.end()) {
    scope.allow.insert(scope.allow.begin(), global->second.allow.begin(), global->second.allow.end());
    scope.deny.insert(scope.deny.begin(), global->second.deny.begin(), global->second.deny.end());
  }
  return scope;
}

bool scope_allows(const ResolvedScope& scope, std::string_view key, std::string_view value, bool path_like) {
  for (const auto& entry : scope.deny)
    if (entry_matches(entry, key, value, path_like)) return false;
  for (const auto& entry : scope.allow)
    if (entry_matches(entry, key, value, path_like)) return true;
  return false;
}

}  // namespace ql::shell
