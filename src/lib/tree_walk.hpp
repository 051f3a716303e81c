#pragma once
// One walk of a folder tree for the removal, the measure and the copy: depth-first, with an explicit
// stack instead of recursion and at most kHeldFolders folders held open, so neither the thread's stack
// nor the process's descriptors bound how deep a tree may be. A folder let go on the way down is
// reached again from the folder below it on the way up, and must be the very folder it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "lib/folder_tree.hpp"

namespace ql {

inline constexpr std::size_t kHeldFolders = 16;

// The folders from a top folder down to the current one, each entered by name from the one above (a
// link in a folder's place is refused), with only the deepest kHeldFolders held open.
class FolderPath {
 public:
  static SysResult<FolderPath> start(OpenFolder top);

  const OpenFolder& current() const { return *levels_.back().folder; }
  std::size_t depth() const { return levels_.size() - 1; }
  // Into the folder `name` of the current one.
  SysResult<void> enter(const std::filesystem::path& name);
  // Back to the folder above (not past the top); the current one is closed. A folder that was let go
  // is opened again from the one below it, and refused (no_such_file_or_directory) when it is not the
  // folder it was: the tree was moved meanwhile, and its names now lead elsewhere.
  SysResult<void> leave();

 private:
  struct Level {
    std::optional<OpenFolder> folder;  // nothing: let go
    FolderId id;
  };
  FolderPath() = default;
  std::vector<Level> levels_;
  std::size_t first_held_ = 0;  // the held folders are levels_[first_held_..]
};

enum class Visit : std::uint8_t { Enter, Pass };

// What a walk does at each step. The folder handed over is valid for the call only.
class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // An entry of `folder`, as it is (a link is not followed). Enter walks into a folder; Pass goes on.
  virtual SysResult<Visit> entry(const OpenFolder& folder, const std::filesystem::path& name,
                                 const EntryInfo& info) = 0;
  // The folder `name` was entered and is `folder` now; its entries come next.
  virtual SysResult<void> entered(const OpenFolder& /*folder*/, const std::filesystem::path& /*name*/,
                                  const EntryInfo& /*info*/) {
    return {};
  }
  // Every entry of the folder `name` was visited and it is closed; `parent` holds it.
  virtual SysResult<void> left(const OpenFolder& /*parent*/, const std::filesystem::path& /*name*/,
                               const EntryInfo& /*info*/) {
    return {};
  }
  // An entry could not be looked at, a folder not entered or not listed: the error it gives stops the
  // walk; nothing passes that entry over (a folder not listed counts as empty).
  virtual std::optional<std::error_code> failed(const std::error_code& error) { return error; }
};

// Walks everything inside `top` (top itself is the caller's).
SysResult<void> walk_tree(OpenFolder top, TreeVisitor& visitor);

}  // namespace ql
