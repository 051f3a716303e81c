#include "commands/utils/extract_zip/zip/output_tree.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/path_text.hpp"
#include "lib/try.hpp"

namespace ql::zip {
namespace {

// Turns taken when another thread changes the same name in between (made it a folder, removed it).
constexpr int kAttempts = 8;

std::vector<std::filesystem::path> names_of(std::string_view relative) {
  std::vector<std::filesystem::path> names;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) names.emplace_back(std::string(relative.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

AppError io_error(std::error_code error) { return app_error_from_io(error); }
AppError io_error(std::errc error) { return app_error_from_io(std::make_error_code(error)); }

// An entry the folder tree refuses (a cloud-sync placeholder, say) stays as it is, and the player learns
// where it is.
AppError refused_entry(std::string_view relative) {
  return app_error_from_io(std::string(relative) +
                           " is a special entry (a cloud-sync placeholder, say) that the extraction does not replace "
                           "or write through");
}

std::string joined(const std::vector<std::filesystem::path>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : "/") + path_to_utf8(names[i]);
  return out;
}

// The folder `names[index]` inside `parent`, made when missing, in place of a link or special file.
Result<OpenFolder> enter(const OpenFolder& parent, const std::vector<std::filesystem::path>& names, std::size_t index) {
  const auto& name = names[index];
  std::error_code last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto child = parent.child(name);
    if (child) return std::move(*child);
    last = child.error();
    const auto info = parent.info(name);
    if (!info) {
      if (info.error() == std::errc::operation_not_supported)
        return std::unexpected(refused_entry(joined(names, index + 1)));
      if (info.error() != std::errc::no_such_file_or_directory) return std::unexpected(io_error(info.error()));
      // A folder another worker made first counts as made.
      const auto made = parent.make_folder(name, 0777);
      if (!made && made.error() != std::errc::file_exists) return std::unexpected(io_error(made.error()));
      continue;
    }
    if (info->kind == EntryKind::File) return std::unexpected(io_error(std::errc::not_a_directory));
    if (info->kind != EntryKind::Folder) {
      const auto removed = parent.remove_entry(name);
      if (!removed && removed.error() != std::errc::no_such_file_or_directory &&
          removed.error() != std::errc::is_a_directory) {
        return std::unexpected(io_error(removed.error()));
      }
    }
    // Otherwise a folder stands there now (put in place meanwhile): the next turn opens it.
  }
  return std::unexpected(io_error(last));
}

// Walks `names` from `root`; `held` keeps the last folder open.
Result<const OpenFolder*> walk(const OpenFolder& root, const std::vector<std::filesystem::path>& names,
                               std::size_t count, std::optional<OpenFolder>& held) {
  const OpenFolder* at = &root;
  for (std::size_t i = 0; i < count; ++i) {
    auto next = QL_TRY(enter(*at, names, i));
    held = std::move(next);
    at = &*held;
  }
  return at;
}

}  // namespace

Result<OutputTree> OutputTree::open(const std::filesystem::path& destination) {
  auto root = OpenFolder::open(destination);
  if (!root) return std::unexpected(io_error(root.error()));
  return OutputTree(std::move(*root));
}

Result<void> OutputTree::make_folders(std::string_view relative) const {
  const auto names = names_of(relative);
  std::optional<OpenFolder> held;
  QL_TRY(walk(root_, names, names.size(), held));
  return {};
}

Result<UniqueFd> OutputTree::create_file(std::string_view relative, bool executable) const {
  const auto names = names_of(relative);
  if (names.empty()) return std::unexpected(io_error(std::errc::is_a_directory));
  std::optional<OpenFolder> held;
  const OpenFolder* folder = QL_TRY(walk(root_, names, names.size() - 1, held));
  const auto& name = names.back();
  std::error_code last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto fd = folder->create_file(name, executable ? 0777 : 0666);
    if (fd) return std::move(*fd);
    last = fd.error();
    if (last != std::errc::file_exists) break;
    // Removed, not opened: a FIFO would block the open, a link would lead elsewhere, and a hard link
    // would change the file's other names too.
    const auto removed = folder->remove_entry(name);
    if (!removed && removed.error() == std::errc::operation_not_supported)
      return std::unexpected(refused_entry(relative));
    if (!removed && removed.error() != std::errc::no_such_file_or_directory) {
      last = removed.error();
      break;
    }
  }
  return std::unexpected(io_error(last));
}

}  // namespace ql::zip
