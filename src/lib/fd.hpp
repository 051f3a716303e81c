#pragma once
// One owner of a POSIX file descriptor, and the few system calls the launcher makes on descriptors,
// each retrying EINTR once here so no caller loops on it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace ql {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  // Closes now and reports the close's failure (a delayed write error shows up here).
  std::error_code close();

 private:
  int fd_ = -1;
};

template <class T>
using SysResult = std::expected<T, std::error_code>;

// errno as an error code.
std::error_code last_os_error();

enum class OpenMode : std::uint8_t {
  Read,             // O_RDONLY
  ReadNonBlocking,  // O_RDONLY | O_NONBLOCK: a FIFO or device in a file's place never blocks the open
  Directory,        // O_RDONLY | O_DIRECTORY
  WriteTruncate,    // O_WRONLY | O_CREAT | O_TRUNC
  WriteExclusive,   // O_WRONLY | O_CREAT | O_EXCL
  ReadWrite,        // O_RDWR | O_CREAT
  // O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK and O_WRONLY | O_APPEND | O_NONBLOCK (no create): a FIFO in
  // a download's place never blocks the open.
  WriteTruncateNonBlocking,
  AppendNonBlocking,
};
enum class FollowLinks : std::uint8_t { Yes, No };

// Every descriptor is opened close-on-exec; `mode_bits` applies when the call creates the file.
SysResult<UniqueFd> open_fd(const std::filesystem::path& path, OpenMode mode, unsigned mode_bits = 0644,
                            FollowLinks follow = FollowLinks::Yes);
// A new file for writing at `path`: what stands there is removed first (a file, a FIFO, a link; never a
// folder, whose removal fails as unlinking it does), then the file is created exclusively without
// following a link. Nothing that stands at the name is ever opened, so a FIFO cannot block the call and
// a link cannot redirect the write.
SysResult<UniqueFd> create_fresh(const std::filesystem::path& path, unsigned mode_bits = 0644);
// Reads at most out.size() bytes; 0 at the end of the file.
SysResult<std::size_t> read_some(const UniqueFd& fd, std::span<std::byte> out);
// Positioned read of at most out.size() bytes (the descriptor's offset is left alone).
SysResult<std::size_t> read_some_at(const UniqueFd& fd, std::uint64_t offset, std::span<std::byte> out);
// Writes every byte (short writes continued).
SysResult<void> write_all(const UniqueFd& fd, std::span<const std::byte> bytes);
SysResult<void> write_all(const UniqueFd& fd, std::string_view bytes);
enum class FileKind : std::uint8_t { Regular, Directory, Other };
struct FileFacts {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  unsigned mode_bits = 0;  // the permission bits; Windows reports 0444 or 0666 by the read-only flag
};
// What the descriptor's file is (fstat).
SysResult<FileFacts> file_facts(const UniqueFd& fd);
// Sets the permission bits. Windows starts programs by their name and has no such bits: there the file
// is left as it is.
SysResult<void> set_mode_bits(const UniqueFd& fd, unsigned mode_bits);
// An exclusive lock on the whole file, held until the descriptor closes, taken without waiting: false
// when another descriptor holds it.
SysResult<bool> try_lock_exclusive(const UniqueFd& fd);

// Creates `folder/<prefix><6 random characters>` (mkostemp): new, readable and writable by the owner only.
struct CreatedFile {
  std::filesystem::path path;
  UniqueFd fd;
};
inline constexpr std::size_t kUniqueSuffixLength = 6;
SysResult<CreatedFile> create_unique_file(const std::filesystem::path& folder, std::string_view prefix);

// Opens a file for reading and holds it as it is while the descriptor lives, for a file that is checked
// and then started or renamed into place. On Windows the handle shares reading alone: no other handle
// may write, rename or delete the file (the open fails while one that may write it is open), and a
// program started from it still reads and runs it. POSIX has no such sharing, so the file's mode bits
// must keep other users out; there the descriptor takes an exclusive lock (as try_lock_exclusive), and
// a sweep that removes only what it can lock leaves the file alone. A link is not followed.
SysResult<UniqueFd> open_held(const std::filesystem::path& path);
// Moves a file that `held` holds (open_held) from `from` onto `to`, replacing a file there. POSIX keeps
// holding it through the rename. Windows renames only through a handle with delete access, and a hold
// with that access would shut out every reader that does not share deletion (a started installer reading
// itself): there the hold ends just before the rename (the launcher's update takes the installer's way
// on Windows, not this one).
SysResult<void> rename_held(UniqueFd& held, const std::filesystem::path& from, const std::filesystem::path& to);

// fsync; a file system that cannot flush a folder (EINVAL) counts as flushed.
SysResult<void> sync_fd(const UniqueFd& fd);

}  // namespace ql
