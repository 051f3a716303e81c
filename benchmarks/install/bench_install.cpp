// bench-install download URL PART SHA256 | move CURRENT TARGET | make-file PATH MIB | make-tree FOLDER
// Runs the launcher's own transfer (SHA-256 on the stream, into PART) or its own move of the install
// folder, and prints one line: "seconds=<wall> peak_rss_kib=<this process's peak> events=<n>", so the
// figures measure our code and not a wrapper. make-file and make-tree write the benchmark's input.
#include <sys/resource.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/utils/extract_zip/transfer/transfer.hpp"
#include "commands/utils/install_dir/migration.hpp"
#include "lib/app_handle.hpp"
#include "lib/env.hpp"
#include "lib/fd.hpp"
#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"

namespace {

namespace fs = std::filesystem;

// Just enough of a host: events are counted, event-loop work runs at once.
class BenchApp final : public ql::AppHandle {
 public:
  explicit BenchApp(fs::path app_data) : app_data_(std::move(app_data)) { env_.set("APPDATA", app_data_.string()); }
  ql::ShellWindow* window(std::string_view) override { return nullptr; }
  void emit(const std::string&, ql::PageValue) override { ++events; }
  void run_on_event_loop(std::function<void()> work) override { work(); }
  std::expected<fs::path, std::error_code> app_data_dir() const override { return app_data_ / "quillomarch"; }
  ql::TaskRuntime& runtime() override { return *runtime_; }
  const ql::EnvSource& env() const override { return env_; }
  const ql::Timings& timings() const override { return timings_; }
  const std::string& api_base_url() const override { return base_; }
  const std::string& connectivity_url() const override { return base_; }
  const std::optional<fs::path>& tls_ca_file() const override { return ca_file_; }

  std::uint64_t events = 0;

 private:
  fs::path app_data_;
  ql::MapEnv env_;
  ql::Timings timings_;
  std::string base_ = "http://127.0.0.1:9";
  std::optional<fs::path> ca_file_;
  std::unique_ptr<ql::TaskRuntime> runtime_ = ql::make_task_runtime();
};

int usage() {
  std::fputs(
      "usage: bench-install download URL PART SHA256\n"
      "       bench-install move CURRENT TARGET\n"
      "       bench-install make-file PATH MIB\n"
      "       bench-install make-tree FOLDER\n",
      stderr);
  return 2;
}

template <class T>
std::string number(T value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

std::string seconds_text(double seconds) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The settings file the move writes goes to a folder of its own, removed afterwards.
fs::path scratch_app_data() {
  std::string pattern = (fs::temp_directory_path() / "bench-install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A fixed sequence of bytes that no compressor or deduplication shortens.
class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  void fill(std::span<std::byte> out) {
    for (std::size_t i = 0; i < out.size(); i += 8) {
      const std::uint64_t v = next();
      for (std::size_t j = 0; j < 8 && i + j < out.size(); ++j) out[i + j] = static_cast<std::byte>(v >> (8 * j));
    }
  }

 private:
  std::uint64_t state_;
};

bool write_file(const fs::path& path, std::uint64_t size, Bytes& bytes, mode_t mode = 0644) {
  auto file = ql::open_fd(path, {ql::Access::Write, ql::OpenFlag::Create | ql::OpenFlag::Truncate}, mode);
  if (!file) return false;
  std::vector<std::byte> buffer(std::size_t{1} << 20);
  while (size > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    bytes.fill(std::span(buffer).first(n));
    if (!ql::write_all(*file, std::span<const std::byte>(buffer).first(n))) return false;
    size -= n;
  }
  return !file->close() && ::chmod(path.c_str(), mode) == 0;
}

// An installed game's shape: a program, a few large packs, and a few thousand small and middling
// files over nested folders, with two symbolic links; about 1 GiB.
int make_tree(const fs::path& root) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const fs::path game = root / "stable";
  Bytes bytes(20261216);
  std::error_code ec;
  fs::create_directories(game / "Content" / "Paks", ec);
  if (ec) return 1;
  bool ok = write_file(game / "game.exe", 48 * kMiB, bytes, 0755);
  for (int i = 0; i < 3 && ok; ++i)
    ok = write_file(game / "Content" / "Paks" / ("pak" + number(i) + ".pak"), 160 * kMiB, bytes);
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles && ok; ++i) {
    const fs::path folder = game / ("Data" + number(i % 6)) / ("Set" + number(i % 10)) / ("Part" + number(i % 4));
    fs::create_directories(folder, ec);
    if (ec) return 1;
    // 60% of 1 to 16 KiB, 30% of 16 to 256 KiB, 10% of 256 KiB to 2 MiB.
    const std::uint64_t draw = bytes.next();
    const std::uint64_t kind = draw % 10;
    const std::uint64_t low = kind < 6 ? 1024 : kind < 9 ? 16 * 1024 : 256 * 1024;
    const std::uint64_t high = kind < 6 ? 16 * 1024 : kind < 9 ? 256 * 1024 : 2 * kMiB;
    ok = write_file(folder / ("asset" + number(i) + ".dat"), low + (draw >> 8) % (high - low), bytes);
  }
  ok = ok && write_file(game / "meta.txt", 0, bytes);
  fs::create_directory_symlink("Data0", game / "Latest", ec);
  if (!ec) fs::create_symlink("../game.exe", game / "Content" / "game-link.exe", ec);
  return ok && !ec ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view mode = argv[1];
  if (mode == "make-tree" && argc == 3) return make_tree(argv[2]);
  if (mode == "make-file" && argc == 4) {
    std::uint64_t mib = 0;
    const std::string_view text = argv[3];
    if (std::from_chars(text.data(), text.data() + text.size(), mib).ptr != text.data() + text.size()) return usage();
    Bytes bytes(mib);
    return write_file(argv[2], mib << 20, bytes) ? 0 : 1;
  }
  if (!(mode == "download" && argc == 5) && !(mode == "move" && argc == 4)) return usage();

  const fs::path app_data = scratch_app_data();
  if (app_data.empty()) {
    std::perror("bench-install: mkdtemp");
    return 1;
  }
  BenchApp app(app_data);
  // The process-wide set-up the launcher does once (libcurl and its TLS library) is left out of the
  // time, as curl's own measure of a transfer leaves out its start.
  if (mode == "download") (void)ql::check_download_address(argv[2]);
  const auto started = std::chrono::steady_clock::now();
  std::string failure;
  if (mode == "download") {
    const fs::path part = argv[3];
    fs::path url_file = part;
    url_file += ".url";
    // A part file left by an earlier run would be resumed: every run starts from the first byte.
    ql::remove_partial_download(part, url_file);
    const auto done = ql::transfer_archive(app, argv[2], part, url_file, std::string(argv[4]));
    if (!done) failure = ql::app_error_display(done.error());
    std::error_code ignored;
    fs::remove(url_file, ignored);
  } else {
    const auto moved = ql::migrate_install_dir(app, argv[2], argv[3], std::string(argv[3]));
    if (!moved) {
      failure = ql::app_error_display(moved.error());
    } else if (*moved) {
      failure = "old folders left: " + **moved;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::error_code ignored;
  fs::remove_all(app_data, ignored);
  if (!failure.empty()) {
    std::fprintf(stderr, "bench-install %s: %s\n", argv[1], failure.c_str());
    return 1;
  }
  const std::string line = "seconds=" + seconds_text(seconds) + " peak_rss_kib=" + number(peak_rss_kib()) +
                           " events=" + number(app.events) + "\n";
  std::fputs(line.c_str(), stdout);
  return 0;
}
