#pragma once
// Where the game's files live: the install base, and one folder per environment directly inside it.
// Nothing is cached and nothing is created here; these only form paths (a stored base with "." or ".."
// in it is resolved on disk and stored resolved, see install_base_dir).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

inline constexpr std::string_view kUnknownEnvironment = "Unknown environment";

// An environment's "meta.txt" holds one version text; anything larger is not ours.
inline constexpr std::uint64_t kMaxVersionFileBytes = 4 * 1024;

// The game's environments, each with its folder in the install base, in the order every walk over
// them takes.
inline constexpr std::array<std::string_view, 2> kEnvironments = {"stable", "beta"};

// The content server's channel in an environment's paths: "beta" for "beta", "release" otherwise.
constexpr std::string_view server_channel(std::string_view env) { return env == "beta" ? "beta" : "release"; }

// True for exactly one of kEnvironments.
bool is_environment_name(std::string_view name);

// The environment's folder; an unknown name fails with invalid_env before the base is formed.
Result<std::filesystem::path> resolve_env_dir(const AppHandle& app, std::string_view env);

// The settings' "install_dir" when it is an absolute path, else the default base; either in its lexically
// normal form without a trailing separator. An "install_dir" with "." or ".." in it names the folder the
// system reaches through it (links before a ".." followed), and that folder is written back to the
// settings once (lexical when it cannot be resolved). An "install_dir"
// that is empty or relative is ignored (with one log line): it would point uninstall and the move at
// folders relative to the launcher's working folder.
Result<std::filesystem::path> install_base_dir(const AppHandle& app);

// The application-data folder joined with "games"; io "unknown path" when that folder is unknown.
Result<std::filesystem::path> default_install_base(const AppHandle& app);

}  // namespace ql
