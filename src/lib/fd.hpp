#pragma once
// One owner of a file descriptor, and the few system calls the launcher makes on descriptors, each
// retrying EINTR once here so no caller loops on it.
//
// What a descriptor owns: on POSIX the system's file descriptor itself. On Windows a descriptor of the
// C run time that owns a Win32 file handle (closing one closes the other); open_fd makes that handle
// with CreateFileW, shared for reading, writing and deletion, so that as on POSIX another handle may
// read or write the file and it may be renamed or removed while open. Neither system's descriptors are
// inherited by a started program.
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

// What an open descriptor may do with its file.
enum class Access : std::uint8_t {
  Read,       // POSIX O_RDONLY; Windows GENERIC_READ
  Write,      // O_WRONLY; GENERIC_WRITE
  ReadWrite,  // O_RDWR; both
};

// How an open treats what stands at the name, one bit each.
enum class OpenFlag : std::uint8_t {
  // A missing file is made, with the open's mode bits (O_CREAT; Windows OPEN_ALWAYS). Without it a
  // missing file fails the open (no_such_file_or_directory; OPEN_EXISTING).
  Create = 1 << 0,
  // An existing file's content goes (O_TRUNC; CREATE_ALWAYS with Create, else TRUNCATE_EXISTING).
  // Writing access only.
  Truncate = 1 << 1,
  // With Create only: a file at the name fails the open (file_exists) and is left as it was (O_EXCL;
  // CREATE_NEW).
  Exclusive = 1 << 2,
  // Every write goes after the file's end (O_APPEND; Windows starts the handle at the end, which holds
  // with one writer per file). Writing access only.
  Append = 1 << 3,
  // A FIFO or a device in a file's place never blocks the open (O_NONBLOCK). Opens never block on
  // Windows, whose named pipes live outside the file system: nothing to translate there.
  NonBlocking = 1 << 4,
  // The name must be a folder, opened to read its entries or flush them (O_DIRECTORY; Windows
  // FILE_FLAG_BACKUP_SEMANTICS, a file there refused as not_a_directory). Read access alone, no other
  // flag but NonBlocking. Without it a folder opens for reading on POSIX only (its reads then fail);
  // on Windows such an open fails.
  Directory = 1 << 5,
};

// A set of OpenFlag bits.
class OpenFlags {
 public:
  constexpr OpenFlags() = default;
  // Implicit: one flag is a set of one.
  constexpr OpenFlags(OpenFlag flag) : bits_(static_cast<std::uint8_t>(flag)) {}
  constexpr bool has(OpenFlag flag) const { return (bits_ & static_cast<std::uint8_t>(flag)) != 0; }
  constexpr OpenFlags operator|(OpenFlags other) const { return OpenFlags(bits_ | other.bits_); }
  friend constexpr bool operator==(OpenFlags, OpenFlags) = default;

 private:
  constexpr explicit OpenFlags(unsigned bits) : bits_(static_cast<std::uint8_t>(bits)) {}
  std::uint8_t bits_ = 0;
};
constexpr OpenFlags operator|(OpenFlag a, OpenFlag b) { return OpenFlags(a) | b; }

// How open_fd opens a file: an access and a set of flags, translated once by each system's half.
struct OpenMode {
  // Written {access} or {access, flags}.
  constexpr OpenMode(Access a, OpenFlags f = {}) : access(a), flags(f) {}

  Access access;
  OpenFlags flags;

  // False for what the flags above rule out (Truncate or Append without writing access, Exclusive
  // without Create, Directory with anything but Read and NonBlocking): open_fd refuses such a mode
  // with invalid_argument on every system before it touches the file.
  constexpr bool valid() const {
    const bool writes = access != Access::Read;
    if ((flags.has(OpenFlag::Truncate) || flags.has(OpenFlag::Append)) && !writes) return false;
    if (flags.has(OpenFlag::Exclusive) && !flags.has(OpenFlag::Create)) return false;
    if (flags.has(OpenFlag::Directory))
      return access == Access::Read &&
             (flags == OpenFlag::Directory || flags == (OpenFlag::Directory | OpenFlag::NonBlocking));
    return true;
  }
  friend constexpr bool operator==(const OpenMode&, const OpenMode&) = default;
};

enum class FollowLinks : std::uint8_t { Yes, No };

// Every descriptor is opened close-on-exec; `mode_bits` applies when the call creates the file (on
// Windows: without the owner's write bit the file is made read-only). With FollowLinks::No a link at
// the name is not followed: POSIX refuses it (O_NOFOLLOW), Windows opens the link itself.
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
