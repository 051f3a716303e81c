#pragma once
// What CodecCache keeps between entries (only the codecs that reuse a context include this).
#include <zlib.h>
#include <zstd.h>

#include <vector>

#include "commands/utils/extract_zip/zip/decoder.hpp"

namespace ql::zip {

struct CodecCache::State {
  std::vector<std::byte> input;
  z_stream zlib{};
  bool zlib_ready = false;
  ZSTD_DCtx* zstd = nullptr;

  ~State() {
    if (zlib_ready) inflateEnd(&zlib);
    ZSTD_freeDCtx(zstd);
  }
};

}  // namespace ql::zip
