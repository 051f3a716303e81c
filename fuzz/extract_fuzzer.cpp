// libFuzzer target: the input is taken as a ZIP archive and extracted into a scratch folder, and as a
// raw deflate64 stream. Any path that appears outside the destination aborts the run, and so does one
// inside it that the name rules refuse: a link, a name Windows would not write as named, or an entry
// deeper than the bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "commands/utils/extract_zip/zip/archive_file.hpp"
#include "commands/utils/extract_zip/zip/deflate64.hpp"
#include "commands/utils/extract_zip/zip/entry_name.hpp"
#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "commands/utils/extract_zip/zip/zip_archive.hpp"
#include "lib/windows_names.hpp"

namespace fs = std::filesystem;

namespace {

// Inputs whose entries declare more than this in total are skipped: the size check bounds each
// entry's output by its declared size, so this bounds the disk a crafted archive can fill.
constexpr std::uint64_t kMaxDeclaredOutput = std::uint64_t{64} << 20;

// root/outer/inner/{game.zip, dest/}: an escape by ".." lands in inner, outer or root.
struct Workspace {
  fs::path root;
  fs::path inner;
  fs::path archive;
  fs::path dest;
};

const Workspace& workspace() {
  static const Workspace* ws = [] {
    auto* w = new Workspace;
    const char* env = std::getenv("QL_FUZZ_ROOT");
    w->root = env != nullptr && *env != '\0' ? fs::path(env) : fs::temp_directory_path() / "ql-extract-fuzz";
    w->inner = w->root / "outer" / "inner";
    w->archive = w->inner / "game.zip";
    w->dest = w->inner / "dest";
    fs::create_directories(w->inner);
    return w;
  }();
  return *ws;
}

[[noreturn]] void escaped(const fs::path& path) {
  std::fprintf(stderr, "written outside the destination: %s\n", path.c_str());
  std::abort();
}

[[noreturn]] void unsafe(const fs::path& path, const char* why) {
  std::fprintf(stderr, "written under an unsafe name (%s): %s\n", why, path.c_str());
  std::abort();
}

void check_tree(const Workspace& ws) {
  for (const auto& e : fs::directory_iterator(ws.root)) {
    if (e.path() != ws.root / "outer") escaped(e.path());
  }
  for (const auto& e : fs::directory_iterator(ws.root / "outer")) {
    if (e.path() != ws.inner) escaped(e.path());
  }
  for (const auto& e : fs::directory_iterator(ws.inner)) {
    if (e.path() != ws.archive && e.path() != ws.dest) escaped(e.path());
  }
  for (auto it = fs::recursive_directory_iterator(ws.dest); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) escaped(it->path());
    if (it.depth() + 1 > ql::zip::kMaxEntryDepth) unsafe(it->path(), "deeper than the bound");
    if (ql::windows_alters_name(it->path().filename().native())) unsafe(it->path(), "a name the rules refuse");
  }
}

bool small_enough(const fs::path& archive) {
  auto file = ql::zip::ArchiveFile::open(archive);
  if (!file) return false;
  auto zip = ql::zip::ZipArchive::open(std::move(*file));
  if (!zip) return true;  // the failure path is cheap and worth running
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    const std::uint64_t size = zip->entry(i).uncompressed_size;
    if (size > kMaxDeclaredOutput - total) return false;
    total += size;
  }
  return true;
}

class BytesSource final : public ql::zip::ChunkSource {
 public:
  BytesSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  ql::Result<std::span<const std::byte>> next() override {
    // Small chunks put input boundaries everywhere.
    const std::size_t n = std::min<std::size_t>(size_ - pos_, 7);
    auto out = std::as_bytes(std::span(data_ + pos_, n));
    pos_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void inflate64(const std::uint8_t* data, std::size_t size) {
  BytesSource source(data, size);
  ql::zip::Deflate64Inflater inflater(source, 1 << 16);
  std::byte out[4096];
  std::uint64_t total = 0;
  for (;;) {
    auto n = inflater.read(out);
    if (!n || *n == 0 || (total += *n) > kMaxDeclaredOutput) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Workspace& ws = workspace();
  {
    std::ofstream out(ws.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ec;
  fs::remove_all(ws.dest, ec);
  fs::create_directory(ws.dest);
  if (small_enough(ws.archive)) {
    (void)ql::extract_archive(ws.archive, ws.dest, "1.0.0");
  }
  check_tree(ws);
  inflate64(data, size);
  return 0;
}
