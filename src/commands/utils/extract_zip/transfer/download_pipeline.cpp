/*
 * Implements the sinks a download body passes through: each validator forwards start, write,
 * finish and abort to the sink it wraps and checks the stream on the way, while PartFileSink
 * gathers chunks into large writes to the part file. The SHA-256 validator hands chunks to
 * BlockHasher, which copies them into reused 256 KiB blocks that a worker thread hashes. The
 * caller waits only when all eight blocks are queued or being hashed. start must come before any
 * write, and finish finishes the wrapped sink before the digest is finalized.
 */
#include "commands/utils/extract_zip/transfer/download_pipeline.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/ascii.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"

namespace ql {

// Feeds a digest on a thread of its own: bytes are copied into one of a few fixed blocks, and a full
// block is hashed while the stream goes on.
class BlockHasher {
 public:
  explicit BlockHasher(EVP_MD_CTX* ctx) : ctx_(ctx) {
    // Every block starts out spare and blocks only move between spare, current, queued and
    // hashing, so at most kHashBlocks blocks (2 MiB) exist.
    for (std::size_t i = 0; i < kHashBlocks; ++i) spare_.emplace_back().reserve(kHashBlockSize);
    thread_ = std::thread([this] { run(); });
  }
  ~BlockHasher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;

  void feed(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      // Capacity 0 means no block is held: true before the first feed and after each submit;
      // waiting here is the stream's only back-pressure.
      if (current_.capacity() == 0) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !spare_.empty(); });
        current_ = std::move(spare_.back());
        spare_.pop_back();
      }
      // With 16 KiB chunks the sixteenth fills a block and submits it; a chunk crossing a block's
      // end is split, its rest going into the next block.
      const std::size_t n = std::min(bytes.size(), kHashBlockSize - current_.size());
      current_.insert(current_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      if (current_.size() == kHashBlockSize) submit();
    }
  }

  // Waits until every byte fed is in the digest; false when an update failed.
  bool drain() {
    // A partly filled block is queued too; hashing_ keeps the wait going while the thread holds a
    // block already taken off the queue.
    if (!current_.empty()) submit();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_.empty() && !hashing_; });
    return ok_;
  }

 private:
  void submit() {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(current_));
    }
    // Makes the capacity 0 for certain, which tells feed to take a spare block next.
    current_ = {};
    changed_.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A stop is acted on only once the queue is empty, so blocks already queued are still hashed
      // before the destructor's join returns.
      changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;  // stopping with nothing left
      std::vector<std::byte> block = std::move(queued_.front());
      queued_.pop_front();
      hashing_ = true;
      // Unlocked while hashing so feed can keep filling and queueing other blocks.
      lock.unlock();
      const bool updated = EVP_DigestUpdate(ctx_, block.data(), block.size()) == 1;
      // Clearing keeps the capacity, so the block goes back to spare ready for another 256 KiB
      // without reallocating.
      block.clear();
      lock.lock();
      hashing_ = false;
      ok_ = ok_ && updated;
      spare_.push_back(std::move(block));
      changed_.notify_all();
    }
  }

  EVP_MD_CTX* ctx_;
  std::vector<std::byte> current_;  // the caller's block being filled
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::byte>> queued_;
  std::vector<std::vector<std::byte>> spare_;
  bool hashing_ = false;
  bool stopping_ = false;
  bool ok_ = true;
  std::thread thread_;
};

bool digest_matches(std::string_view actual_hex, std::string_view expected) {
  const std::string_view trimmed = trim_unicode_whitespace(expected);
  // Expected text of only white space trims to empty and never matches.
  return !trimmed.empty() && ascii::equal_ignoring_case(trimmed, actual_hex);
}

SysResult<UniqueFd> open_download_file(const std::filesystem::path& path, bool append) {
  // A FIFO in the part file's place never blocks the open; an append creates nothing.
  const OpenFlags flags =
      append ? OpenFlag::Append | OpenFlag::NonBlocking : OpenFlag::Create | OpenFlag::Truncate | OpenFlag::NonBlocking;
  return open_fd(path, {Access::Write, flags}, 0644, FollowLinks::No);
}

Result<void> PartFileSink::start(const SinkStart& start) {
  // A sink started again first flushes and closes whatever an earlier start left open.
  abort();
  pending_.reserve(kPartWriteSize);
  // Appending without creating: a part file that vanished since it was measured is an error.
  auto fd = open_download_file(path_, start.offset > 0);
  if (!fd) return std::unexpected(app_error_from_io(fd.error()));
  file_ = std::move(*fd);
  return {};
}

Result<void> PartFileSink::flush() {
  if (pending_.empty()) return {};
  auto ok = write_all(file_, pending_);
  pending_.clear();
  if (!ok) return std::unexpected(app_error_from_io(ok.error()));
  return {};
}

Result<void> PartFileSink::write(std::span<const std::byte> chunk) {
  // Flushing first keeps bytes in order: with 250 KiB gathered, a 16 KiB chunk makes 266 KiB, so
  // the 250 KiB are written and the chunk begins a new batch.
  if (pending_.size() + chunk.size() > kPartWriteSize) QL_TRY(flush());
  // A chunk of 256 KiB or more gains nothing from gathering and goes straight to the file, after
  // the flush above.
  if (chunk.size() >= kPartWriteSize) {
    if (auto ok = write_all(file_, chunk); !ok) return std::unexpected(app_error_from_io(ok.error()));
    return {};
  }
  pending_.insert(pending_.end(), chunk.begin(), chunk.end());
  return {};
}

Result<void> PartFileSink::finish() {
  QL_TRY(flush());
  if (auto ec = file_.close()) return std::unexpected(app_error_from_io(ec));
  return {};
}

void PartFileSink::abort() noexcept {
  // A flush failure here is ignored.
  if (file_) (void)flush();
  pending_.clear();
  file_.reset();
}

Result<void> DeclaredSizeValidator::start(const SinkStart& start) {
  total_ = start.total;
  // Starting from the offset makes seen_ comparable with total: 100 MiB kept and 50 MiB declared
  // give total 150 MiB, reached after 50 MiB more.
  seen_ = start.offset;
  return next_->start(start);
}

Result<void> DeclaredSizeValidator::write(std::span<const std::byte> chunk) {
  seen_ += chunk.size();
  return next_->write(chunk);
}

Result<void> DeclaredSizeValidator::finish() {
  QL_TRY(next_->finish());
  // The inner sink finishes first, so the part file is flushed and closed even when the size falls
  // short.
  if (total_ > 0 && seen_ != total_) return std::unexpected(network_error(std::string(kIncompleteFile)));
  return {};
}

Sha256Validator::Sha256Validator(std::unique_ptr<DownloadSink> next, std::filesystem::path held,
                                 std::optional<std::string> expected)
    : next_(std::move(next)), held_(std::move(held)), expected_(std::move(expected)), ctx_(EVP_MD_CTX_new()) {}

Sha256Validator::~Sha256Validator() {
  hasher_.reset();  // joins the thread that uses the context
  EVP_MD_CTX_free(ctx_);
}

void Sha256Validator::abort() noexcept {
  // Destroying the hasher hashes what is queued and joins its thread; the next start reinitializes
  // the context.
  hasher_.reset();
  next_->abort();
}

Result<void> Sha256Validator::start(const SinkStart& start) {
  hasher_.reset();  // an earlier stream's thread is done with the context before it starts over
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
    return std::unexpected(app_error(ErrorKind::Io, "SHA-256 is not available"));
  // The kept bytes are hashed on the caller's thread before any hasher exists, so the context is
  // never updated from two threads at once.
  if (start.offset > 0) {
    auto file = open_fd(held_, {Access::Read, OpenFlag::NonBlocking}, 0, FollowLinks::No);
    if (!file) return std::unexpected(app_error_from_io(file.error()));
    std::vector<std::byte> buffer(kRehashReadSize);
    for (;;) {
      auto n = read_some(*file, buffer);
      if (!n) return std::unexpected(app_error_from_io(n.error()));
      if (*n == 0) break;
      EVP_DigestUpdate(ctx_, buffer.data(), *n);
    }
  }
  try {
    hasher_ = std::make_unique<BlockHasher>(ctx_);
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch)
    // No thread to spare: the stream is hashed as it passes.
  } catch (const std::bad_alloc&) {  // NOLINT(bugprone-empty-catch)
    // Nor the memory for one: the same.
  }
  return next_->start(start);
}

Result<void> Sha256Validator::write(std::span<const std::byte> chunk) {
  if (hasher_) {
    hasher_->feed(chunk);
  } else {
    EVP_DigestUpdate(ctx_, chunk.data(), chunk.size());
  }
  return next_->write(chunk);
}

Result<void> Sha256Validator::finish() {
  QL_TRY(next_->finish());
  // With no hasher, every chunk was already hashed in write.
  const bool hashed = !hasher_ || hasher_->drain();
  hasher_.reset();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!hashed || EVP_DigestFinal_ex(ctx_, digest, &length) != 1)
    return std::unexpected(app_error(ErrorKind::Io, "SHA-256 is not available"));
  static constexpr char kHex[] = "0123456789abcdef";
  hex_.clear();
  // Each byte becomes two digits, high nibble first: 0xA7 gives "a7"; SHA-256's 32 bytes give 64
  // digits.
  for (unsigned int i = 0; i < length; ++i) {
    hex_ += kHex[digest[i] >> 4];
    hex_ += kHex[digest[i] & 0x0F];
  }
  // Without an expected digest no check is made, but hex_ is still filled for hex_digest.
  if (expected_ && !digest_matches(hex_, *expected_))
    return std::unexpected(app_error(ErrorKind::Corrupted, std::string(kChecksumMismatch)));
  return {};
}

}  // namespace ql
