#include "commands/utils/extract_zip/zip/output_tree.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands/utils/extract_zip/zip/entry_name.hpp"
#include "lib/path_text.hpp"
#include "lib/try.hpp"

namespace ql::zip {
namespace {

// Turns taken when another thread changes the same name in between (made it a folder, removed it).
constexpr int kAttempts = 8;

// The "/"-separated names of `relative` as they stand in the text, empty ones left out.
std::vector<std::string_view> names_of(std::string_view relative) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) names.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The text from the start of `relative` up to and including `name` (a view into it), for the log.
std::string_view up_to(std::string_view relative, std::string_view name) {
  return relative.substr(0, static_cast<std::size_t>(name.data() + name.size() - relative.data()));
}

// An entry the folder tree refuses (a cloud-sync placeholder, say) stays as it is, and the player learns
// where it is.
AppError refused_entry(std::string_view relative) {
  return app_error_from_io(std::string(relative) +
                           " is a special entry (a cloud-sync placeholder, say) that the extraction does not replace "
                           "or write through");
}

// Removes what stands at `name` in place of the archive's folder or file (anything but a folder).
// A link goes as a link, and its target is logged: a player who linked a folder (saves kept in a
// synced folder) finds where the files the game no longer reads are. Already gone counts as removed.
SysResult<void> remove_in_the_way(const OpenFolder& parent, const std::filesystem::path& name, EntryKind kind,
                                  std::string_view shown) {
  std::optional<std::string> target;
  if (kind == EntryKind::Link) {
    const auto read = parent.link_target(name);
    target = read ? path_to_utf8(*read) : "a target that cannot be read: " + read.error().message();
  }
  const auto removed = parent.remove_entry(name);
  if (!removed) {
    if (removed.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(removed.error());
  }
  if (target) {
    std::fprintf(stderr, "[extract] Replaced the link %s (to %s) with the archive's own; what it names is unchanged\n",
                 printable_name(shown).c_str(), printable_name(*target).c_str());
  }
  return {};
}

// The folder `name` inside `parent`, made when missing, in place of a file, link or special file.
// What stands in the way is replaced under `replacing`: on Windows a removed file stays at its name
// until the last handle on it closes, so two workers removing it at once could each keep meeting it.
Result<OpenFolder> enter(const OpenFolder& parent, std::string_view name, std::string_view shown,
                         std::mutex& replacing) {
  const std::filesystem::path native = path_from_utf8(name);
  if (auto child = parent.child(native)) return std::move(*child);
  const std::scoped_lock lock(replacing);
  std::error_code last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto child = parent.child(native);
    if (child) return std::move(*child);
    last = child.error();
    const auto info = parent.info(native);
    if (!info) {
      if (info.error() == std::errc::operation_not_supported) return std::unexpected(refused_entry(shown));
      if (info.error() != std::errc::no_such_file_or_directory) return std::unexpected(app_error_from_io(info.error()));
      // A folder another worker made first counts as made.
      const auto made = parent.make_folder(native, 0777);
      if (!made && made.error() != std::errc::file_exists) return std::unexpected(app_error_from_io(made.error()));
      continue;
    }
    if (info->kind != EntryKind::Folder) {
      const auto removed = remove_in_the_way(parent, native, info->kind, shown);
      if (!removed && removed.error() == std::errc::operation_not_supported)
        return std::unexpected(refused_entry(shown));
      if (!removed && removed.error() != std::errc::is_a_directory)
        return std::unexpected(app_error_from_io(removed.error()));
    }
    // A folder stands there now, or was put in place meanwhile (refusing the removal): the next turn
    // opens it.
  }
  return std::unexpected(app_error_from_io(last));
}

// Walks the first `count` of `names` (views into `relative`) from `root`; `held` keeps the last
// folder open.
Result<const OpenFolder*> walk(const OpenFolder& root, std::string_view relative,
                               const std::vector<std::string_view>& names, std::size_t count,
                               std::optional<OpenFolder>& held, std::mutex& replacing) {
  const OpenFolder* at = &root;
  for (std::size_t i = 0; i < count; ++i) {
    auto next = QL_TRY(enter(*at, names[i], up_to(relative, names[i]), replacing));
    held = std::move(next);
    at = &*held;
  }
  return at;
}

}  // namespace

Result<OutputTree> OutputTree::open(const std::filesystem::path& destination) {
  auto root = OpenFolder::open(destination);
  if (!root) return std::unexpected(app_error_from_io(root.error()));
  return OutputTree(std::move(*root));
}

Result<void> OutputTree::make_folders(std::string_view relative) const {
  const auto names = names_of(relative);
  std::optional<OpenFolder> held;
  QL_TRY(walk(root_, relative, names, names.size(), held, *replacing_));
  return {};
}

Result<UniqueFd> OutputTree::create_file(std::string_view relative, bool executable) const {
  const auto names = names_of(relative);
  if (names.empty()) return std::unexpected(app_error_from_io(std::make_error_code(std::errc::is_a_directory)));
  std::optional<OpenFolder> held;
  const OpenFolder* folder = QL_TRY(walk(root_, relative, names, names.size() - 1, held, *replacing_));
  const std::filesystem::path name = path_from_utf8(names.back());
  auto fd = folder->create_file(name, executable ? 0777 : 0666);
  if (fd) return std::move(*fd);
  std::error_code last = fd.error();
  if (last != std::errc::file_exists) return std::unexpected(app_error_from_io(last));
  const std::scoped_lock lock(*replacing_);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fd = folder->create_file(name, executable ? 0777 : 0666);
    if (fd) return std::move(*fd);
    last = fd.error();
    if (last != std::errc::file_exists) break;
    // Removed, not opened: a FIFO would block the open, a link would lead elsewhere, and a hard link
    // would change the file's other names too.
    const auto info = folder->info(name);
    if (!info) {
      if (info.error() == std::errc::no_such_file_or_directory) continue;
      if (info.error() == std::errc::operation_not_supported) return std::unexpected(refused_entry(relative));
      last = info.error();
      break;
    }
    if (info->kind == EntryKind::Folder) {
      last = std::make_error_code(std::errc::is_a_directory);
      break;
    }
    const auto removed = remove_in_the_way(*folder, name, info->kind, relative);
    if (!removed) {
      if (removed.error() == std::errc::operation_not_supported) return std::unexpected(refused_entry(relative));
      last = removed.error();
      break;
    }
  }
  return std::unexpected(app_error_from_io(last));
}

}  // namespace ql::zip
