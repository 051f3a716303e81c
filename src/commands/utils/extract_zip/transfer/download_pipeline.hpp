#pragma once
// Where a download's body goes: a sink that is started at an offset (the bytes already on disk), takes
// every chunk, and is finished or aborted; validators wrap a sink and check the stream on its way
// through (its SHA-256, its declared size).
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"

namespace ql {

struct SinkStart {
  std::uint64_t offset = 0;  // bytes already held from an earlier transfer, kept in front
  std::uint64_t total = 0;   // the final size expected: offset plus the declared length; 0 when unknown
};

class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  virtual Result<void> start(const SinkStart& start) = 0;
  virtual Result<void> write(std::span<const std::byte> chunk) = 0;
  // Every byte has arrived: flush and check.
  virtual Result<void> finish() = 0;
  // The transfer ended early: release what is held; files stay for the caller to judge.
  virtual void abort() noexcept = 0;
};

// The part file: appended to when starting at an offset (it must exist), created empty otherwise.
// The stream's small chunks are gathered into large writes; whatever is gathered still reaches the
// file when the transfer ends early, so a resume continues after every byte received.
class PartFileSink final : public DownloadSink {
 public:
  explicit PartFileSink(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartFileSink() override { abort(); }
  Result<void> start(const SinkStart& start) override;
  Result<void> write(std::span<const std::byte> chunk) override;
  Result<void> finish() override;
  void abort() noexcept override;

 private:
  Result<void> flush();

  std::filesystem::path path_;
  UniqueFd file_;
  std::vector<std::byte> pending_;
};

// Refuses a stream that ends short of the declared size (network "Download interrupted (incomplete
// file)"); a stream of unknown size is not checked.
class DeclaredSizeValidator final : public DownloadSink {
 public:
  explicit DeclaredSizeValidator(std::unique_ptr<DownloadSink> next) : next_(std::move(next)) {}
  Result<void> start(const SinkStart& start) override;
  Result<void> write(std::span<const std::byte> chunk) override;
  Result<void> finish() override;
  void abort() noexcept override { next_->abort(); }

 private:
  std::unique_ptr<DownloadSink> next_;
  std::uint64_t total_ = 0;
  std::uint64_t seen_ = 0;
};

class BlockHasher;

// The SHA-256 of the whole file, computed on the stream; only the bytes already on disk when starting
// at an offset are read back (from `held`). With an expected digest, a mismatch is corrupted "The
// downloaded archive does not match its checksum". The hashing runs on a thread of its own a few
// blocks behind the stream, so it costs the transfer next to no time; memory stays at those blocks.
class Sha256Validator final : public DownloadSink {
 public:
  Sha256Validator(std::unique_ptr<DownloadSink> next, std::filesystem::path held, std::optional<std::string> expected);
  ~Sha256Validator() override;
  Result<void> start(const SinkStart& start) override;
  Result<void> write(std::span<const std::byte> chunk) override;
  Result<void> finish() override;
  void abort() noexcept override;

  // 64 lower-case hexadecimal digits, once finished.
  const std::string& hex_digest() const { return hex_; }

 private:
  std::unique_ptr<DownloadSink> next_;
  std::filesystem::path held_;
  std::optional<std::string> expected_;
  EVP_MD_CTX* ctx_ = nullptr;
  std::unique_ptr<BlockHasher> hasher_;  // null: hashed on the caller's thread
  std::string hex_;
};

// Opens one of the download's own files for writing: appending to an existing file, or created empty.
// Never through a link and never waiting on a FIFO put in the file's place; both fail instead.
SysResult<UniqueFd> open_download_file(const std::filesystem::path& path, bool append);

inline constexpr std::size_t kRehashReadSize = std::size_t{1} << 20;
// The part file is written in pieces of this size (the transfer hands over 16 KiB at a time).
inline constexpr std::size_t kPartWriteSize = std::size_t{256} << 10;
// The hashing thread's blocks: the stream waits only when all of them are still queued.
inline constexpr std::size_t kHashBlockSize = std::size_t{256} << 10;
inline constexpr std::size_t kHashBlocks = 8;
inline constexpr std::string_view kChecksumMismatch = "The downloaded archive does not match its checksum";
inline constexpr std::string_view kIncompleteFile = "Download interrupted (incomplete file)";

// The expected text, trimmed of white space, equals the digest with ASCII letters compared without
// regard to case. Empty or blank never matches.
bool digest_matches(std::string_view actual_hex, std::string_view expected);

}  // namespace ql
