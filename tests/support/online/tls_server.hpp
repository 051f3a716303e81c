#pragma once
// A loopback HTTPS server for the TLS clients' tests: its certificate comes from a certificate
// authority the test gives it, or one it makes itself and writes to a file the client is told to trust.
// Each path answers a scripted response, or never answers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ql::test {

struct TlsResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // a Content-Length here replaces the real one
  std::string body;
  bool hang = false;  // read the request, then say nothing until the server ends
  // Send the body one byte per this interval (a server that never stalls and never finishes).
  std::optional<std::chrono::milliseconds> drip = std::nullopt;
  std::size_t drip_from = 0;   // bytes sent at once before the drip starts
  std::size_t drip_piece = 1;  // bytes sent per interval
};

class TestCa;

class TlsServer {
 public:
  // With a certificate that `issuer` signed.
  explicit TlsServer(const TestCa& issuer);
  // With an authority of its own, whose PEM certificate it writes to `ca_file`.
  explicit TlsServer(const std::filesystem::path& ca_file);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url(std::string_view path) const;
  void route(const std::string& path, TlsResponse response);
  // Requests that reached `path` (or any path), counted when their head was read.
  int requests(const std::string& path) const;
  int total_requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test
