// Writes the extraction benchmark's input: a tree of mixed game-like files (about 260 MB: large
// compressible assets, noise-like textures, thousands of small scripts) and a Zstandard ZIP of it made
// with the test ZIP writer, since the tools on this machine cannot write Zstandard into a ZIP; then one
// large file (OUT_DIR/large/large.bin) with its Zstandard ZIP and its XZ ZIP in blocks, as threaded
// XZ encoders write them (7zz writes single-block XZ entries).
// With --big it writes a file of MIB MiB alike (OUT_DIR/big/big.bin) and its XZ ZIP as `xz -T0` packs it
// (OUT_DIR/big-xz-T0.zip: preset 6, blocks of 24 MiB).
// usage: bench-extract-data OUT_DIR   (writes OUT_DIR/tree, OUT_DIR/tree-zstd.zip, OUT_DIR/large,
//        OUT_DIR/large-zstd.zip and OUT_DIR/large-xz.zip)
//        bench-extract-data --big OUT_DIR MIB
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/decimal.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

std::string text_like(std::mt19937_64& rng, std::size_t size) {
  static constexpr const char* kWords[] = {"local ", "function ", "end\n", "sprite", "_frame", "= ",
                                           "0.97, ", "{ ",        "} ",    "quill",  "march",  "\"tile\"",
                                           "if ",    "then\n",    "  ",    "x"};
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    out += kWords[rng() % 16];
    if (rng() % 8 == 0) out += ql::decimal(rng() % 100000);
  }
  out.resize(size);
  return out;
}

// Noise with repeats: compresses a little, like packed textures and audio.
std::string asset_like(std::mt19937_64& rng, std::size_t size) {
  std::string out;
  out.reserve(size);
  std::string block(4096, '\0');
  while (out.size() < size) {
    if (out.size() > 65536 && rng() % 3 == 0) {
      const std::size_t from = rng() % (out.size() - 4096);
      out.append(out, from, 4096);
      continue;
    }
    for (auto& c : block) c = static_cast<char>(rng() % 64 + (rng() % 4 == 0 ? 0 : 96));
    out += block;
  }
  out.resize(size);
  return out;
}

std::string noise(std::mt19937_64& rng, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// Scripts, assets and noise in turn, as in a packed game archive.
std::string mixed(std::mt19937_64& rng, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (int part = 0; out.size() < size; ++part) {
    const std::size_t n = std::min<std::size_t>(std::size_t{8} << 20, size - out.size());
    out += part % 3 == 0 ? text_like(rng, n) : part % 3 == 1 ? asset_like(rng, n) : noise(rng, n);
  }
  return out;
}

ql::test::ZipEntrySpec single_entry(const std::string& name, std::string_view data, std::uint16_t method,
                                    std::string payload) {
  ql::test::ZipEntrySpec entry{.name = name, .method = method, .payload = std::move(payload)};
  entry.crc = ql::test::crc32_of(data);
  entry.uncompressed_size = data.size();
  entry.zip64_fields = true;
  return entry;
}

int write_big(const fs::path& out, std::size_t mib) {
  std::mt19937_64 rng(20270127);
  const std::string big = mixed(rng, mib << 20);
  fs::remove_all(out / "big");
  fs::create_directories(out / "big");
  ql::test::write_file(out / "big" / "big.bin", big);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  ql::test::write_file(
      out / "big-xz-T0.zip",
      ql::test::build_zip({single_entry("big.bin", big, 95, ql::test::xz_blocks(big, 0, 6, threads))}));
  std::printf("bench data: one file of %zu MiB, XZ in blocks of 24 MiB\n", mib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--big") {
    try {
      return write_big(argv[2], std::stoul(argv[3]));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench data: %s\n", e.what());
      return 1;
    }
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR | --big OUT_DIR MIB\n", argv[0]);
    return 2;
  }
  try {
    const fs::path out = argv[1];
    const fs::path tree = out / "tree";
    fs::remove_all(tree);
    std::mt19937_64 rng(20261216);
    std::vector<ql::test::ZipEntrySpec> entries;
    std::uint64_t total = 0;
    const auto add = [&](const std::string& name, std::string data) {
      fs::create_directories((tree / name).parent_path());
      ql::test::write_file(tree / name, data);
      total += data.size();
      ql::test::ZipEntrySpec entry{.name = name, .data = std::move(data), .method = 93};
      entry.payload = ql::test::compress_payload(93, entry.data);
      entry.data.shrink_to_fit();
      entries.push_back(std::move(entry));
    };
    for (int i = 0; i < 24; ++i) add("data/levels/level" + ql::decimal(i) + ".dat", text_like(rng, 4 << 20));
    for (int i = 0; i < 24; ++i) add("data/sprites/atlas" + ql::decimal(i) + ".bin", asset_like(rng, 4 << 20));
    for (int i = 0; i < 12; ++i) add("data/audio/track" + ql::decimal(i) + ".ogg", noise(rng, 3 << 20));
    for (int i = 0; i < 2500; ++i) {
      const std::size_t size = 512 + rng() % (48 << 10);
      add("scripts/" + ql::decimal(i % 25) + "/s" + ql::decimal(i) + ".rb", text_like(rng, size));
    }
    add("game.exe", asset_like(rng, 12 << 20));
    // The writer keeps every entry's plain bytes for the CRC; drop them once the CRCs are taken.
    for (auto& e : entries) {
      e.crc = ql::test::crc32_of(e.data);
      e.uncompressed_size = e.data.size();
      std::string().swap(e.data);
    }
    ql::test::write_file(out / "tree-zstd.zip", ql::test::build_zip(entries));
    std::printf("bench data: %zu files, %.1f MB\n", entries.size(), static_cast<double>(total) / 1e6);
    entries.clear();

    // One large entry.
    const std::string large = mixed(rng, std::size_t{256} << 20);
    fs::remove_all(out / "large");
    fs::create_directories(out / "large");
    ql::test::write_file(out / "large" / "large.bin", large);
    const auto single = [&](std::uint16_t method, std::string payload) {
      return ql::test::build_zip({single_entry("large.bin", large, method, std::move(payload))});
    };
    ql::test::write_file(out / "large-zstd.zip", single(93, ql::test::compress_payload(93, large)));
    // xz's own threaded default: blocks of three dictionaries (24 MiB at preset 6).
    ql::test::write_file(out / "large-xz.zip", single(95, ql::test::xz_blocks(large, 0, 6, 6)));
    std::printf("bench data: one file of %.1f MB\n", static_cast<double>(large.size()) / 1e6);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench data: %s\n", e.what());
    return 1;
  }
}
