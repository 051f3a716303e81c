#pragma once
// A GET whose body streams into a receiver, on the calling thread: the game archive's transfer and the
// launcher package's download. A request varies by its receiver (where the body goes, what it checks);
// the handle, the head reader and the redirect walk are the same for both.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/http_head.hpp"
#include "lib/timings.hpp"

namespace ql::http {

struct HandleSetup;

// What a receiver answers to each step; false stops the transfer (the receiver keeps why).
class StreamReceiver {
 public:
  virtual ~StreamReceiver() = default;
  // Any line of any head arrived.
  virtual void on_head_line() {}
  // A redirect to `to` is about to be followed.
  virtual bool on_redirect(std::string_view /*to*/) { return true; }
  // The final head (status 200 or more, not a followed redirect).
  virtual bool on_head(const ResponseHead& head) = 0;
  virtual bool on_data(std::span<const char> piece) = 0;
  // About once a second, whether data arrives or not, from the first connection on.
  virtual bool on_tick() { return true; }
};

struct StreamRequest {
  std::string url;
  // Asked for with "Range: bytes=<n>-" when more than 0, on every hop.
  std::uint64_t range_from = 0;
  int max_redirects = 10;
  // The library's read buffer; 0: its own default.
  long buffer_size = 0;
};

struct StreamEnd {
  enum class Kind : std::uint8_t {
    Complete,          // the body arrived whole
    Stopped,           // the receiver stopped it (or threw: `fault`)
    Failed,            // no head, or the transfer broke: `detail`
    Short,             // the connection closed before the declared length arrived
    TooManyRedirects,  // more than `max_redirects`
  };
  Kind kind = Kind::Failed;
  bool head_arrived = false;  // the receiver had the final head
  std::uint16_t status = 0;
  std::string detail;
  std::optional<std::string> fault;
  std::string url;  // the last hop's address
};

// `setup.timeout` bounds the whole walk over every hop.
StreamEnd streamed_get(const StreamRequest& request, const HandleSetup& setup, StreamReceiver& receiver);

}  // namespace ql::http
