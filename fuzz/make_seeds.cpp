// Writes the fuzzer's seed corpus into the folder given: small archives of every method, odd names,
// ZIP64 records and encrypted entries, from the test writer and from 7zz and zip.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/decimal.hpp"
#include "tests/commands/utils/extract_zip/zip/fixtures.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"

namespace fs = std::filesystem;
using ql::test::ZipEntrySpec;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  try {
    const fs::path out = argv[1];
    fs::create_directories(out);
    const std::string data = ql::test::sample_bytes(1500, 1).substr(0, 3000);
    int n = 0;
    const auto seed = [&](const std::string& bytes) {
      ql::test::write_file(out / ("seed-" + ql::decimal(n++) + ".zip"), bytes);
    };
    for (const std::uint16_t method : {0, 8, 12, 14, 93, 95}) {
      seed(ql::test::build_zip({{.name = "dir/", .data = ""},
                                {.name = "dir/a.txt", .data = data, .method = method},
                                {.name = "b\\c.bin", .data = "short", .method = method}}));
    }
    seed(ql::test::build_zip({{.name = "../up", .data = "x"},
                              {.name = "a/../b", .data = "y"},
                              {.name = "caf\x82", .data = "z"},
                              {.name = "bad\xFF", .data = "w", .flags = 0x0800}},
                             {.comment = "comment"}));
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "d/";
    seed(ql::test::build_zip({{.name = "a*b?", .data = "x"},
                              {.name = "CONOUT$", .data = "y"},
                              {.name = "tab\there", .data = "z"},
                              {.name = deep + "f", .data = "w"}}));
    seed(ql::test::build_zip({{.name = "z64", .data = data, .method = 8, .zip64_fields = true}}, {.zip64_end = true}));

    // Deflate64, PPMd and both kinds of encryption come from the tools.
    ql::test::TempDir tmp;
    ql::test::write_file(tmp / "f.txt", data);
    const std::vector<std::vector<std::string>> seven_zip = {{"-mm=Deflate64"}, {"-mm=PPMd"}, {"-mem=AES256", "-ppw"}};
    for (const auto& options : seven_zip) {
      const auto archive = tmp / ("7z-" + ql::decimal(n) + ".zip");
      std::vector<std::string> args{"a", "-tzip"};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(archive.string());
      args.push_back("f.txt");
      ql::test::run_tool("7zz", args, tmp.path());
      fs::copy_file(archive, out / ("seed-" + ql::decimal(n++) + ".zip"));
    }
    ql::test::run_tool("zip", {"-q", "-P", "pw", (tmp / "zc.zip").string(), "f.txt"}, tmp.path());
    fs::copy_file(tmp / "zc.zip", out / ("seed-" + ql::decimal(n++) + ".zip"));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seed corpus: %s\n", e.what());
    return 1;
  }
}
