#pragma once
// A folder tree read and written entry by entry, relative to folders held open, for the install folder's
// move and the archive's extraction: links are never followed, and every copy keeps its entry's
// permission bits (attributes on Windows) and times. Linux and Win32 each have their side.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "lib/fd.hpp"

namespace ql {

enum class EntryKind : std::uint8_t { Folder, File, Link, Other };

// What an entry is, read without following a link.
struct EntryInfo {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;  // a link: what the system reports for the link itself
  // Copied as they are: POSIX permission bits or Windows file attributes, and the access and
  // modification times in the platform's own units.
  std::uint32_t mode = 0;
  std::int64_t accessed = 0;
  std::int64_t modified = 0;
};

// Which folder a handle holds, whatever its path: the device and inode (volume serial and file ID on
// Windows).
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FolderId&) const = default;
};

class OpenFolder {
 public:
  // The folder at `path`; with FollowLinks::No a link in its place is refused.
  static SysResult<OpenFolder> open(const std::filesystem::path& path, FollowLinks follow = FollowLinks::Yes);

  OpenFolder(OpenFolder&&) noexcept;
  OpenFolder& operator=(OpenFolder&&) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // The entries' names, "." and ".." left out, in the order the system lists them.
  SysResult<std::vector<std::filesystem::path>> names() const;
  SysResult<EntryInfo> info() const;
  // An entry that is no plain file, folder or link to the system (on Windows a reparse point of another
  // kind: a cloud-sync placeholder, say) is refused here with operation_not_supported, and by every call
  // below: it is never written through, copied or removed.
  SysResult<EntryInfo> info(const std::filesystem::path& name) const;
  // A folder inside; a link in its place is refused.
  SysResult<OpenFolder> child(const std::filesystem::path& name) const;
  // Creates an empty folder inside; by default for the owner only until its attributes are copied.
  SysResult<void> make_folder(const std::filesystem::path& name, unsigned mode_bits = 0700) const;
  // Removes an entry inside that is not a folder: a file (only this name of a hard-linked one), a link
  // of any kind (never what it names) or another special file. A folder is refused (is_a_directory).
  SysResult<void> remove_entry(const std::filesystem::path& name) const;
  // Removes an empty folder inside; a link in its place is refused (not_a_directory).
  SysResult<void> remove_folder(const std::filesystem::path& name) const;
  // A new file inside, open for writing; fails (file_exists) when anything stands at the name, a
  // dangling link included. `mode_bits` as POSIX permission bits, within the process's mask.
  SysResult<UniqueFd> create_file(const std::filesystem::path& name, unsigned mode_bits = 0666) const;
  // Copies a file of this folder into `to` under the same name (replacing one there), with its
  // attributes and times; gives the bytes copied.
  SysResult<std::uint64_t> copy_file(const std::filesystem::path& name, const OpenFolder& to,
                                     const EntryInfo& info) const;
  // Copies a link as a link (its target text unchanged, never followed); gives the target's length.
  SysResult<std::uint64_t> copy_link(const std::filesystem::path& name, const OpenFolder& to,
                                     const EntryInfo& info) const;
  // The target of a link inside as its maker wrote it (a folder link's or junction's on Windows),
  // read, never followed; anything else is refused (invalid_argument).
  SysResult<std::filesystem::path> link_target(const std::filesystem::path& name) const;
  // Gives this folder the attributes and times of `info`.
  SysResult<void> set_attributes(const EntryInfo& info) const;
  SysResult<FolderId> identity() const;
  // The folder that holds this one: Linux opens this folder's "..", which is never a link; Windows the
  // parent of the path it was opened by. The caller compares its identity with the folder it expects,
  // so a folder moved or swapped in meanwhile is never taken for it.
  SysResult<OpenFolder> parent() const;

 private:
  struct State;
  explicit OpenFolder(State* state) : state_(state) {}
  State* state_ = nullptr;
};

// Removes `path` and everything under it, following no link anywhere: a link, at the top or inside,
// goes as a link and what it names stays. Nothing at `path` is no error. The walk (tree_walk.hpp) names
// each entry from its folder and holds a few folders open, so no depth is too deep for it: neither a
// path length, nor the thread's stack, nor the process's descriptors bound it.
SysResult<void> remove_tree(const std::filesystem::path& path);

}  // namespace ql
