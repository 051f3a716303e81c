#include "lib/charset_decode.hpp"

#include <iconv.h>

#include <cerrno>

#include "lib/utf8.hpp"

namespace ql {

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  const iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure is this very pointer value.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 2);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  for (;;) {
    char* next = buffer;
    std::size_t out_left = sizeof buffer;
    // With no input left, a last call flushes any shift state.
    const std::size_t done =
        in_left > 0 ? ::iconv(cd, &in, &in_left, &next, &out_left) : ::iconv(cd, nullptr, nullptr, &next, &out_left);
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (done != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ (a byte that cannot be converted) or EINVAL (a sequence cut off at the end).
    append_utf8(out, 0xFFFD);
    if (in_left == 0) break;
    ++in;
    --in_left;
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace ql
