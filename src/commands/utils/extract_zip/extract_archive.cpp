#include "commands/utils/extract_zip/extract_archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "commands/utils/extract_zip/archive_file.hpp"
#include "commands/utils/extract_zip/entry_name.hpp"
#include "commands/utils/extract_zip/zip_archive.hpp"
#include "lib/fd.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

constexpr std::string_view kExtractingVersion = "0.0.0";
constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;
constexpr std::size_t kMinCopyBufferSize = 4096;

AppError invalid_archive(const zip::ZipError& error) {
  return app_error_from_io("Invalid archive: " + error.describe());
}

// An open output file, closed on every path.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path) {
    auto fd = open_fd(path, OpenMode::WriteTruncate, 0666);
    if (!fd) return std::unexpected(app_error_from_io(fd.error()));
    return OutputFile(std::move(*fd));
  }

  Result<void> write(std::span<const std::byte> bytes) {
    if (auto written = write_all(fd_, bytes); !written) return std::unexpected(app_error_from_io(written.error()));
    return {};
  }

  // Adds an execute bit wherever a read bit is (also for a file that existed before).
  Result<void> make_executable() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(app_error_from_io(last_os_error()));
    if (::fchmod(fd_.get(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) != 0)
      return std::unexpected(app_error_from_io(last_os_error()));
    return {};
  }

  // Close errors (a full disk on a network file system) are write errors too.
  Result<void> close() {
    if (auto error = fd_.close()) return std::unexpected(app_error_from_io(error));
    return {};
  }

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

Result<void> write_text_file(const std::filesystem::path& path, std::string_view text) {
  auto file = QL_TRY(OutputFile::create(path));
  QL_TRY(file.write(std::as_bytes(std::span(text.data(), text.size()))));
  return file.close();
}

Result<void> create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(app_error_from_io(ec));
  // create_directories accepts an existing path of any type; a file in the way is still a failure.
  if (!std::filesystem::is_directory(path, ec)) {
    return std::unexpected(app_error_from_io(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

// The system starts programs through the executable bit: an entry whose Unix mode has one, or a
// Windows program by its name, gets it wherever it may be read.
bool is_executable_entry(const zip::EntryInfo& entry) {
  if ((entry.unix_mode & 0111) != 0) return true;
  const std::string& name = entry.name;
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".exe";
}

Result<void> copy_entry(zip::EntryReader& reader, const std::filesystem::path& path, std::span<std::byte> buffer,
                        bool executable) {
  QL_TRY(create_folders(path.parent_path()));
  auto file = QL_TRY(OutputFile::create(path));
  if (executable) QL_TRY(file.make_executable());
  for (;;) {
    auto n = QL_TRY(reader.read(buffer));
    if (n == 0) break;
    QL_TRY(file.write(buffer.first(n)));
  }
  return file.close();
}

// Control characters would garble the log line; the name is otherwise printed as stored.
std::string printable(std::string_view name) {
  std::string out;
  for (const char c : name) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return out;
}

Result<void> extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                     std::string_view version) {
  auto file = QL_TRY(zip::ArchiveFile::open(archive));
  auto zip = zip::ZipArchive::open(std::move(file));
  if (!zip) return std::unexpected(invalid_archive(zip.error()));

  const auto meta = destination / "meta.txt";
  QL_TRY(write_text_file(meta, kExtractingVersion));

  // Large enough for the largest entry (plus the byte that proves an overlong one), at most 1 MiB.
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < zip->size(); ++i) largest = std::max(largest, zip->entry(i).uncompressed_size);
  const auto buffer_size =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(largest + 1, kMinCopyBufferSize, kCopyBufferSize));
  const auto buffer_storage = std::make_unique_for_overwrite<std::byte[]>(buffer_size);
  const std::span<std::byte> buffer(buffer_storage.get(), buffer_size);
  // One entry; an error stops the extraction.
  const auto extract_entry = [&](std::size_t i) -> Result<void> {
    // The entry is opened before its name is judged, so a refused entry stops the extraction even
    // when its name would have been skipped.
    auto reader = zip->open_entry(i);
    if (!reader) return std::unexpected(invalid_archive(reader.error()));
    const std::string& name = zip->entry(i).name;
    const auto relative = zip::resolve_entry_name(name);
    if (!relative) {
      std::fprintf(stderr, "[extract] Skipped entry with an unsafe name: %s\n", printable(name).c_str());
      return {};
    }
    const auto path = destination / *relative;
    if (zip::is_folder_name(name)) return create_folders(path);
    return copy_entry(*reader, path, buffer, is_executable_entry(zip->entry(i)));
  };
  for (std::size_t i = 0; i < zip->size(); ++i) {
    if (auto ok = extract_entry(i); !ok) {
      std::fprintf(stderr, "[extract] Failed on entry %s: %s\n", printable(zip->entry(i).name).c_str(),
                   ok.error().message.c_str());
      return ok;
    }
  }

  return write_text_file(meta, version);
}

}  // namespace

Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             std::string_view version) {
  // Only allocation can throw here; it must not cross into the caller's task as an exception.
  try {
    return extract(archive, destination, version);
  } catch (const std::exception& e) {
    return std::unexpected(app_error_from_io(std::string(e.what())));
  }
}

}  // namespace ql
