#pragma once
// A loopback TLS server whose certificate nobody trusts, for the clients that must refuse it.
#include <memory>
#include <string>

namespace ql::test {

// Completes TLS handshakes with a freshly made self-signed certificate for 127.0.0.1, then hangs up.
class SelfSignedServer {
 public:
  SelfSignedServer();
  ~SelfSignedServer();
  SelfSignedServer(const SelfSignedServer&) = delete;
  SelfSignedServer& operator=(const SelfSignedServer&) = delete;

  std::string base_url() const;
  int handshakes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ql::test
