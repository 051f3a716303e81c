#include "commands/utils/extract_zip/commands/install_commands.hpp"

#include <exception>
#include <variant>

#include "commands/utils/extract_zip/transfer/transfer.hpp"
#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "commands/utils/game_options/game_options.hpp"
#include "commands/utils/install_dir/game_check.hpp"
#include "commands/utils/install_dir/install_lock_share.hpp"
#include "commands/utils/install_dir/install_paths.hpp"
#include "lib/ascii.hpp"
#include "lib/await_blocking.hpp"
#include "lib/event_names.hpp"
#include "lib/file_io.hpp"
#include "lib/folder_tree.hpp"
#include "lib/install_base.hpp"
#include "lib/operation_flags.hpp"
#include "lib/task_runtime.hpp"
#include "lib/text_file.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace fs = std::filesystem;

PageValue install_info_json(const InstallInfo& info) {
  PageValue out = PageValue::object();
  out["installed"] = info.installed;
  out["version"] = info.version ? PageValue(*info.version) : PageValue(nullptr);
  return out;
}

std::optional<std::string> read_installed_version(const fs::path& env_folder) {
  const TextRead read = read_text_file(env_folder / "meta.txt", kMaxVersionFileBytes);
  const auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<PageValue> get_install_info(AppHandle& app, const std::string& env) {
  const auto folder = QL_TRY(resolve_env_dir(app, env));
  return install_info_json(InstallInfo{has_game_executable(folder), read_installed_version(folder)});
}

Result<void> download(AppHandle& app, const std::string& env, const std::string& url, const std::string& version,
                      const std::optional<std::string>& sha256, std::optional<double> size_mb) {
  QL_TRY(resolve_env_dir(app, env));
  // A blank address would name the API's root once joined to its base: nothing to fetch there.
  if (ascii::trim(url).empty())
    return std::unexpected(app_error(ErrorKind::InvalidOption, std::string(kNoDownloadAddress)));
  auto& flags = operation_flags();
  const auto claim = QL_TRY(claim_or_refuse(Operation::Download, flags));
  // Right after the claim: a cancel from here on, also while this waits for the lock, is this download's.
  flags.download_cancelled.store(false);
  const auto lock = QL_TRY(share_install_lock(app));
  // Again under the lock: another launcher's move may have changed the base while this one waited.
  const auto folder = QL_TRY(resolve_env_dir(app, env));

  // Taken before the archive can replace the folder's options file, written back after it.
  const GameOptions options = read_game_options(app, env);

  QL_TRY(refuse_while_game_runs(app));

  QL_TRY(await_blocking(app.runtime(), [folder]() -> Result<void> {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(app_error_from_io(ec));
    if (!fs::is_directory(folder, ec))
      return std::unexpected(app_error_from_io(std::make_error_code(std::errc::not_a_directory)));
    return {};
  }));
  const fs::path zip = folder / "game.zip";
  const fs::path part = folder / "game.zip.part";
  const fs::path url_file = folder / "game.zip.part.url";

  // The update record's size, in MiB; the transfer stops a body that runs far past it.
  std::optional<std::uint64_t> announced;
  if (size_mb && *size_mb > 0 && *size_mb < 1e9) announced = static_cast<std::uint64_t>(*size_mb * 1024 * 1024);
  if (auto moved = transfer_archive(app, url, part, url_file, sha256, announced); !moved) {
    if (moved.error().kind != ErrorKind::Network) remove_partial_download(part, url_file);
    return std::unexpected(std::move(moved.error()));
  }
  if (flags.download_cancelled.load()) {
    remove_partial_download(part, url_file);
    return std::unexpected(app_error(ErrorKind::Cancelled, std::string(kDownloadCancelled)));
  }
  // The game may have been started while the archive came in: the extraction would then replace
  // files it holds open. Both partial files stay, so the next try needs no second download. From this
  // check on a launch is kept out until the download ends.
  const auto extracting = QL_TRY(claim_or_refuse(Operation::Extraction, flags));
  QL_TRY(refuse_while_game_runs(app));
  std::error_code ec;
  fs::remove(url_file, ec);
  // An old archive that a scanner holds open is replaced as any file of ours is.
  if (auto moved = rename_file(part, zip)) return std::unexpected(app_error_from_io(moved));

  // The budget follows the machine's memory as the handle's gauge reads it.
  ExtractLimits limits;
  limits.gauge = app.capabilities().memory;
  auto extracted = await_blocking(
      app.runtime(), [zip, folder, version, limits] { return extract_archive(zip, folder, version, limits); },
      TaskRuntime::Lane::Long);
  fs::remove(zip, ec);
  QL_TRY(std::move(extracted));

  apply_game_options_env(app, env, options);
  app.emit(event::kDownloadProgress, 100);
  return {};
}

Result<void> uninstall_game(AppHandle& app, const std::string& env) {
  QL_TRY(resolve_env_dir(app, env));
  // Excludes the download (it writes into this very folder) and a launch being started (it would
  // write the input file into a folder being deleted).
  const auto claim = QL_TRY(claim_or_refuse(Operation::Uninstall));
  const auto lock = QL_TRY(share_install_lock(app));
  const auto folder = QL_TRY(resolve_env_dir(app, env));
  QL_TRY(refuse_while_game_runs(app));

  QL_TRY(await_blocking(
      app.runtime(),
      [folder]() -> Result<void> {
        std::error_code ec;
        const auto status = fs::symlink_status(folder, ec);
        if (ec || !fs::exists(status)) return {};  // nothing there: nothing to delete
        // A link is removed as a link (what it points to is outside the install base); a file in the
        // folder's place is not the game's folder and stays.
        if (!fs::is_directory(status) && !fs::is_symlink(status))
          return std::unexpected(app_error_from_io(std::make_error_code(std::errc::not_a_directory)));
        if (auto removed = remove_tree(folder); !removed) return std::unexpected(app_error_from_io(removed.error()));
        return {};
      },
      TaskRuntime::Lane::Long));
  app.emit(event::kGameUninstalled, env);
  return {};
}

}  // namespace ql
