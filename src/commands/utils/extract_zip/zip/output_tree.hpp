#pragma once
// Where the entries land. Every path is walked from the destination folder, held open, one name at a
// time, and no link inside it is followed: a player's links (a data folder on another disk, saves in a
// synced folder, a deduplicator's hard links) would otherwise carry the archive's bytes out of the
// folder, over the player's own files there, or into files that share their content with another
// name. A link in the way is replaced by what the archive holds, and the log names it and its target.
// Names are UTF-8 text, written as such on every system.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"
#include "lib/folder_tree.hpp"

namespace ql::zip {

class OutputTree {
 public:
  // The destination folder; it must exist, and a link in its own place is followed (only here).
  static Result<OutputTree> open(const std::filesystem::path& destination);

  // The folder at `relative` ("/"-separated names, as resolve_entry_name gives them; empty: the
  // destination) with every missing parent. A file, link or special file where a folder goes is
  // removed (a link as a link) and a folder made. Safe while other threads make the same folders.
  Result<void> make_folders(std::string_view relative) const;

  // A new file at `relative`, its parents made as by make_folders, open for writing. What stands at its
  // name and is not a folder is removed first, so the file is always a new one: a link there is never
  // followed, and the other names of a hard-linked file keep their content. A folder there fails with
  // "Is a directory". Executable: the execute bits wherever the process's mask leaves read bits.
  Result<UniqueFd> create_file(std::string_view relative, bool executable) const;

 private:
  explicit OutputTree(OpenFolder root) : root_(std::move(root)), replacing_(std::make_unique<std::mutex>()) {}
  OpenFolder root_;
  // Held while something in the way of an entry is replaced (output_tree.cpp says why).
  std::unique_ptr<std::mutex> replacing_;
};

}  // namespace ql::zip
