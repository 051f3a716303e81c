#include "commands/utils/extract_zip/zip/zip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "commands/utils/extract_zip/zip/entry_name.hpp"
#include "lib/try.hpp"

namespace ql::zip {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// The directory is held in memory while the entries are listed; beyond this it is refused.
constexpr std::uint64_t kMaxCentralDirectorySize = std::uint64_t{512} << 20;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodPpmd = 98;
constexpr std::uint16_t kMethodAes = 99;
constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraAes = 0x9901;

const char* const kMultiDisk = "Support for multi-disk files is not implemented";

// Little-endian fields over a byte range that has been bounds-checked by the caller.
class Fields {
 public:
  explicit Fields(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(b(at) | (b(at + 1) << 8)); }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(b(at)) | (static_cast<std::uint32_t>(b(at + 1)) << 8) |
           (static_cast<std::uint32_t>(b(at + 2)) << 16) | (static_cast<std::uint32_t>(b(at + 3)) << 24);
  }
  std::uint64_t u64(std::size_t at) const { return u32(at) | (static_cast<std::uint64_t>(u32(at + 4)) << 32); }

 private:
  unsigned b(std::size_t at) const { return static_cast<unsigned>(bytes_[at]); }
  std::span<const std::byte> bytes_;
};

struct DirectoryEnd {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_limit = 0;  // where the directory must end: the first end record
};

std::expected<DirectoryEnd, ZipError> read_directory_end(const ArchiveFile& file) {
  const std::uint64_t size = file.size();
  if (size < kEndSize) return std::unexpected(ZipError::invalid("Could not find central directory end"));
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize));
  std::vector<std::byte> tail(tail_size);
  const std::uint64_t tail_start = size - tail_size;
  if (!file.read_exact_at(tail_start, tail)) return std::unexpected(ZipError::io());
  const Fields t(tail);

  // Search backwards, behind the archive comment. A record whose comment reaches exactly to the end of
  // the file wins; otherwise the last record whose comment fits.
  std::optional<std::size_t> found;
  std::optional<std::size_t> loose;
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (t.u32(i) != kEndSig) continue;
    const std::size_t end = i + kEndSize + t.u16(i + 20);
    if (end == tail_size) {
      found = i;
      break;
    }
    if (end < tail_size && !loose) loose = i;
  }
  if (!found) found = loose;
  if (!found) return std::unexpected(ZipError::invalid("Could not find central directory end"));
  const std::size_t at = *found;
  const std::uint64_t end_pos = tail_start + at;

  DirectoryEnd out;
  const std::uint16_t disk = t.u16(at + 4), cd_disk = t.u16(at + 6);
  const std::uint16_t disk_entries = t.u16(at + 8), total_entries = t.u16(at + 10);
  out.entries = total_entries;
  out.cd_size = t.u32(at + 12);
  out.cd_offset = t.u32(at + 16);
  out.cd_limit = end_pos;

  // ZIP64: a locator right in front of the end record points at the 64-bit end record.
  std::array<std::byte, kZip64LocatorSize> locator{};
  if (end_pos >= kZip64LocatorSize && file.read_exact_at(end_pos - kZip64LocatorSize, locator) &&
      Fields(locator).u32(0) == kZip64LocatorSig) {
    const Fields l(locator);
    if (l.u32(4) != 0 || l.u32(16) > 1) return std::unexpected(ZipError::unsupported(kMultiDisk));
    const std::uint64_t z64_pos = l.u64(8);
    if (z64_pos > end_pos - kZip64LocatorSize || end_pos - kZip64LocatorSize - z64_pos < kZip64EndSize) {
      return std::unexpected(ZipError::invalid("Invalid ZIP64 end of central directory locator"));
    }
    std::array<std::byte, kZip64EndSize> record{};
    if (!file.read_exact_at(z64_pos, record)) return std::unexpected(ZipError::io());
    const Fields r(record);
    if (r.u32(0) != kZip64EndSig) {
      return std::unexpected(ZipError::invalid("Invalid ZIP64 end of central directory record"));
    }
    if (r.u32(16) != 0 || r.u32(20) != 0 || r.u64(24) != r.u64(32)) {
      return std::unexpected(ZipError::unsupported(kMultiDisk));
    }
    out.entries = r.u64(32);
    out.cd_size = r.u64(40);
    out.cd_offset = r.u64(48);
    out.cd_limit = z64_pos;
    return out;
  }

  if (disk != 0 || cd_disk != 0 || disk_entries != total_entries) {
    return std::unexpected(ZipError::unsupported(kMultiDisk));
  }
  return out;
}

// Fills in the 64-bit values that the header marks with all ones; false when the field lacks them.
bool apply_zip64_extra(Fields extra, std::size_t at, std::size_t size, EntryInfo& info, std::uint32_t& disk) {
  std::size_t pos = at;
  const std::size_t end = at + size;
  const auto take = [&](std::uint64_t& value) {
    if (pos + 8 > end) return false;
    value = extra.u64(pos);
    pos += 8;
    return true;
  };
  if (info.uncompressed_size == 0xFFFFFFFF && !take(info.uncompressed_size)) return false;
  if (info.compressed_size == 0xFFFFFFFF && !take(info.compressed_size)) return false;
  if (info.local_header_offset == 0xFFFFFFFF && !take(info.local_header_offset)) return false;
  if (disk == 0xFFFF) {
    if (pos + 4 > end) return false;
    disk = extra.u32(pos);
  }
  return true;
}

std::expected<std::vector<EntryInfo>, ZipError> read_central_directory(const ArchiveFile& file,
                                                                       const DirectoryEnd& end) {
  if (end.cd_size > kMaxCentralDirectorySize) {
    return std::unexpected(ZipError::unsupported("Oversized central directory"));
  }
  if (end.cd_offset > end.cd_limit || end.cd_size > end.cd_limit - end.cd_offset) {
    return std::unexpected(ZipError::invalid("Invalid central directory size or offset"));
  }
  // Every header takes at least 46 bytes, so the count cannot exceed what the directory holds.
  if (end.entries > end.cd_size / kCentralHeaderSize) {
    return std::unexpected(ZipError::invalid("Invalid Central Directory header"));
  }
  std::vector<std::byte> cd(static_cast<std::size_t>(end.cd_size));
  if (!file.read_exact_at(end.cd_offset, cd)) return std::unexpected(ZipError::io());
  const Fields f(cd);

  std::vector<EntryInfo> entries;
  entries.reserve(static_cast<std::size_t>(end.entries));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < end.entries; ++i) {
    if (cd.size() - pos < kCentralHeaderSize || f.u32(pos) != kCentralHeaderSig) {
      return std::unexpected(ZipError::invalid("Invalid Central Directory header"));
    }
    EntryInfo info;
    if ((f.u16(pos + 4) >> 8) == 3) info.unix_mode = f.u32(pos + 38) >> 16;
    info.flags = f.u16(pos + 8);
    info.method = f.u16(pos + 10);
    info.crc32 = f.u32(pos + 16);
    info.compressed_size = f.u32(pos + 20);
    info.uncompressed_size = f.u32(pos + 24);
    const std::size_t name_len = f.u16(pos + 28), extra_len = f.u16(pos + 30), comment_len = f.u16(pos + 32);
    std::uint32_t disk = f.u16(pos + 34);
    info.local_header_offset = f.u32(pos + 42);
    if (cd.size() - pos - kCentralHeaderSize < name_len + extra_len + comment_len) {
      return std::unexpected(ZipError::invalid("Archive header is too large"));
    }
    const std::size_t name_at = pos + kCentralHeaderSize;
    const std::size_t extra_at = name_at + name_len;
    const std::string_view raw_name(reinterpret_cast<const char*>(cd.data() + name_at), name_len);
    info.name = decode_entry_name(raw_name, (info.flags & kFlagUtf8) != 0);

    bool has_aes = false;
    for (std::size_t e = extra_at; e + 4 <= extra_at + extra_len;) {
      const std::uint16_t id = f.u16(e);
      const std::size_t size = f.u16(e + 2);
      if (e + 4 + size > extra_at + extra_len) break;  // a torn trailing field is ignored
      if (id == kExtraZip64 && !apply_zip64_extra(f, e + 4, size, info, disk)) {
        return std::unexpected(ZipError::invalid("Invalid ZIP64 extra field"));
      }
      if (id == kExtraAes) has_aes = true;
      e += 4 + size;
    }
    if (disk != 0) return std::unexpected(ZipError::unsupported(kMultiDisk));
    if (info.method == kMethodAes && !has_aes) {
      return std::unexpected(ZipError::invalid("AES encryption without AES extra data field"));
    }
    entries.push_back(std::move(info));
    pos = extra_at + extra_len + comment_len;
  }
  return entries;
}

bool is_encrypted(std::uint16_t flags) { return (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0; }

}  // namespace

EntryReader::EntryReader(const EntryInfo& info, RawSource source, CodecCache& cache)
    : params_{info.method, info.flags, info.compressed_size, info.uncompressed_size},
      expected_crc_(info.crc32),
      source_(source),
      cache_(&cache) {}

EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

void EntryReader::set_ppmd_parameters(std::uint16_t parameters) { params_.ppmd_parameters = parameters; }

void EntryReader::allow_threads(unsigned threads, std::uint64_t memory) {
  params_.xz_threads = threads;
  params_.xz_thread_memory = memory;
}

Result<std::size_t> EntryReader::read(std::span<std::byte> out) {
  if (done_ || out.empty()) return 0;
  if (!decoder_) {
    auto decoder = QL_TRY(make_decoder(params_, source_, *cache_));
    decoder_ = std::move(decoder);
  }
  // Never let the codec write more than one byte past the declared size: that byte proves the entry
  // is longer than the directory says.
  const std::uint64_t left = params_.uncompressed_size - produced_;
  if (left < out.size() - 1) out = out.first(static_cast<std::size_t>(left) + 1);
  auto n = decoder_->read(out);
  if (!n) return n;
  if (*n > 0) {
    produced_ += *n;
    if (produced_ > params_.uncompressed_size) {
      return std::unexpected(app_error_from_io(std::string("Entry data is longer than its declared size")));
    }
    if (!caller_checks_crc_) crc_ = update_crc32(crc_, out.first(*n));
    return n;
  }
  if (produced_ != params_.uncompressed_size) {
    return std::unexpected(app_error_from_io(std::string("Entry data is shorter than its declared size")));
  }
  if (!caller_checks_crc_) QL_TRY(check_crc32(crc_));
  done_ = true;
  return 0;
}

Result<void> EntryReader::check_crc32(std::uint32_t crc) const {
  if (crc != expected_crc_) return std::unexpected(app_error_from_io(std::string("Invalid checksum")));
  return {};
}

std::uint32_t update_crc32(std::uint32_t crc, std::span<const std::byte> bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

ZipArchive::ZipArchive(ArchiveFile file, std::vector<EntryInfo> entries)
    : file_(std::move(file)), entries_(std::move(entries)), cache_(std::make_unique<CodecCache>()) {}

std::expected<ZipArchive, ZipError> ZipArchive::open(ArchiveFile file) {
  auto end = QL_TRY(read_directory_end(file));
  auto entries = QL_TRY(read_central_directory(file, end));
  return ZipArchive(std::move(file), std::move(entries));
}

std::expected<EntryReader, ZipError> ZipArchive::open_entry(std::size_t index) { return open_entry(index, *cache_); }

std::expected<EntryReader, ZipError> ZipArchive::open_entry(std::size_t index, CodecCache& cache) const {
  if (index >= entries_.size()) return std::unexpected(ZipError{ZipError::Kind::FileNotFound, {}});
  const EntryInfo& info = entries_[index];
  const auto password = [] { return ZipError::unsupported("Password required to decrypt file"); };
  if (is_encrypted(info.flags)) return std::unexpected(password());
  if (!is_supported_method(info.method)) {
    return std::unexpected(ZipError::unsupported("Compression method not supported"));
  }
  std::array<std::byte, kLocalHeaderSize> header{};
  if (!file_.read_exact_at(info.local_header_offset, header)) return std::unexpected(ZipError::io());
  const Fields h(header);
  if (h.u32(0) != kLocalHeaderSig) return std::unexpected(ZipError::invalid("Invalid local file header"));
  if (is_encrypted(h.u16(6))) return std::unexpected(password());
  const std::uint64_t data_at = info.local_header_offset + kLocalHeaderSize + h.u16(26) + h.u16(28);
  if (data_at > file_.size() || info.compressed_size > file_.size() - data_at) {
    return std::unexpected(ZipError::invalid("Entry data extends past the end of the archive"));
  }
  EntryReader reader(info, RawSource(file_, data_at, info.compressed_size, cache.input_buffer()), cache);
  if (info.method == kMethodPpmd && info.compressed_size >= 2) {
    // The model size is known from here on, so the entry can be scheduled by what it really needs.
    std::array<std::byte, 2> word{};
    if (!file_.read_exact_at(data_at, word)) return std::unexpected(ZipError::io());
    reader.set_ppmd_parameters(Fields(word).u16(0));
  }
  return reader;
}

}  // namespace ql::zip
