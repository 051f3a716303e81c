#include "lib/folder_tree.hpp"
#include "lib/tree_walk.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

// Files and links go as they are met, each folder once its entries are gone; an entry found gone
// already is no error.
class Removal final : public TreeVisitor {
 public:
  SysResult<Visit> entry(const OpenFolder& folder, const std::filesystem::path& name, const EntryInfo& info) override {
    if (info.kind == EntryKind::Folder) return Visit::Enter;
    QL_TRY(folder.remove_entry(name));
    return Visit::Pass;
  }
  SysResult<void> left(const OpenFolder& parent, const std::filesystem::path& name, const EntryInfo&) override {
    return parent.remove_folder(name);
  }
  std::optional<std::error_code> failed(const std::error_code& error) override {
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    return error;
  }
};

}  // namespace

SysResult<void> remove_tree(const std::filesystem::path& given) {
  const auto path = given.has_filename() ? given : given.parent_path();  // "a/b/" names "a/b"
  const auto parent = OpenFolder::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!parent) {
    if (parent.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(parent.error());
  }
  const std::filesystem::path name = path.filename();
  const auto info = parent->info(name);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(info.error());
  }
  if (info->kind != EntryKind::Folder) return parent->remove_entry(name);
  Removal removal;
  QL_TRY(walk_tree(QL_TRY(parent->child(name)), removal));
  return parent->remove_folder(name);
}

}  // namespace ql
