/*
 * Each factory takes the entry's bounded RawSource by value and returns its Decoder behind a
 * Result. Beyond that, each needs different extra input: a CodecCache for reusable state, a size
 * hint, or the full DecoderParams.
 */
#pragma once
// Constructors of the individual codecs; make_decoder picks one by method.
#include <memory>

#include "commands/utils/extract_zip/zip/decoder.hpp"

namespace ql::zip {

Result<std::unique_ptr<Decoder>> make_deflate_decoder(RawSource source, CodecCache& cache);
// The hint is the entry's uncompressed size; the inflater uses it only to size its output window.
Result<std::unique_ptr<Decoder>> make_deflate64_decoder(RawSource source, std::uint64_t size_hint);
Result<std::unique_ptr<Decoder>> make_bzip2_decoder(RawSource source);
Result<std::unique_ptr<Decoder>> make_lzma_decoder(RawSource source, const DecoderParams& params);
Result<std::unique_ptr<Decoder>> make_xz_decoder(RawSource source, const DecoderParams& params);
Result<std::unique_ptr<Decoder>> make_zstd_decoder(RawSource source, CodecCache& cache);
Result<std::unique_ptr<Decoder>> make_ppmd_decoder(RawSource source, const DecoderParams& params);

}  // namespace ql::zip
