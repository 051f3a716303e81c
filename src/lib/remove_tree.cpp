#include "lib/folder_tree.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

SysResult<void> remove_inside(const OpenFolder& parent, const std::filesystem::path& name) {
  const auto info = parent.info(name);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(info.error());
  }
  if (info->kind != EntryKind::Folder) return parent.remove_entry(name);
  {
    const auto folder = QL_TRY(parent.child(name));
    for (const auto& entry : QL_TRY(folder.names())) QL_TRY(remove_inside(folder, entry));
  }
  return parent.remove_folder(name);
}

}  // namespace

SysResult<void> remove_tree(const std::filesystem::path& given) {
  const auto path = given.has_filename() ? given : given.parent_path();  // "a/b/" names "a/b"
  const auto parent = OpenFolder::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!parent) {
    if (parent.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(parent.error());
  }
  return remove_inside(*parent, path.filename());
}

}  // namespace ql
