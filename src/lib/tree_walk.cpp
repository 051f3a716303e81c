#include "lib/tree_walk.hpp"

#include <utility>

#include "lib/try.hpp"

namespace ql {

SysResult<FolderPath> FolderPath::start(OpenFolder top) {
  const FolderId id = QL_TRY(top.identity());
  FolderPath path;
  path.levels_.push_back(Level{std::move(top), id});
  return path;
}

SysResult<void> FolderPath::enter(const std::filesystem::path& name) {
  auto child = QL_TRY(current().child(name));
  const FolderId id = QL_TRY(child.identity());
  levels_.push_back(Level{std::move(child), id});
  if (levels_.size() - first_held_ > kHeldFolders) levels_[first_held_++].folder.reset();
  return {};
}

SysResult<void> FolderPath::leave() {
  if (levels_.size() < 2) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::size_t above = levels_.size() - 2;
  if (above < first_held_) {
    auto parent = QL_TRY(current().parent());
    if (QL_TRY(parent.identity()) != levels_[above].id)
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    levels_[above].folder = std::move(parent);
    first_held_ = above;
  }
  levels_.pop_back();
  return {};
}

namespace {

// A folder being walked: its entries, and what it is in the folder above.
struct Listing {
  std::vector<std::filesystem::path> names;
  std::size_t next = 0;
  std::filesystem::path name;
  EntryInfo info;
};

}  // namespace

SysResult<void> walk_tree(OpenFolder top, TreeVisitor& visitor) {
  auto path = QL_TRY(FolderPath::start(std::move(top)));
  // Gives the current folder's entries; none when the visitor passes over a failed listing.
  const auto list = [&]() -> SysResult<std::vector<std::filesystem::path>> {
    auto names = path.current().names();
    if (names) return names;
    if (auto stop = visitor.failed(names.error())) return std::unexpected(*stop);
    return std::vector<std::filesystem::path>{};
  };
  std::vector<Listing> listings;
  listings.push_back(Listing{QL_TRY(list()), 0, {}, {}});
  for (;;) {
    Listing& listing = listings.back();
    if (listing.next == listing.names.size()) {
      if (listings.size() == 1) return {};
      const Listing done = std::move(listing);
      listings.pop_back();
      QL_TRY(path.leave());
      QL_TRY(visitor.left(path.current(), done.name, done.info));
      continue;
    }
    const std::filesystem::path name = std::move(listing.names[listing.next++]);
    const auto info = path.current().info(name);
    if (!info) {
      if (auto stop = visitor.failed(info.error())) return std::unexpected(*stop);
      continue;
    }
    if (QL_TRY(visitor.entry(path.current(), name, *info)) == Visit::Pass || info->kind != EntryKind::Folder) continue;
    if (auto entered = path.enter(name); !entered) {
      if (auto stop = visitor.failed(entered.error())) return std::unexpected(*stop);
      continue;
    }
    QL_TRY(visitor.entered(path.current(), name, *info));
    listings.push_back(Listing{QL_TRY(list()), 0, name, *info});
  }
}

}  // namespace ql
