// TLS peers must be verified: a loopback server with a self-signed certificate is refused by the
// HTTP client and by the live-status channel alike.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/utils/http/http_client.hpp"
#include "commands/utils/ws/live_status.hpp"
#include "online_fixture.hpp"

namespace ql {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A server that completes TLS handshakes with a freshly made self-signed certificate and then hangs up.
class SelfSignedServer {
 public:
  SelfSignedServer() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    // The value 2 selects an X.509 v3 certificate, since OpenSSL counts versions from zero.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_sign(cert.get(), key.get(), EVP_sha256());
    SSL_CTX_use_certificate(tls_.native_handle(), cert.get());
    SSL_CTX_use_PrivateKey(tls_.native_handle(), key.get());
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  // Closing the acceptor on the io thread ends the pending accept, letting run() finish so the
  // join returns.
  ~SelfSignedServer() {
    asio::post(ioc_, [this] { acceptor_.close(); });
    thread_.join();
  }

  // The acceptor bound port 0, so the system picked a free port; the URL reads it back.
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls_);
      // The handshake is counted whether it succeeds or fails, because a refusing client aborts
      // it. The handler's copy of the shared pointer is what keeps the stream alive until then.
      stream->async_handshake(asio::ssl::stream_base::server, [this, stream](boost::system::error_code) {
        std::lock_guard lock(mutex_);
        ++handshakes_;
      });
      // Re-arming serves each later connection; on an error, such as after close, the chain stops.
      accept();
    });
  }

  asio::io_context ioc_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  // Member order matters: ioc_ and tls_ exist before the acceptor binds, and thread_ is started
  // last in the constructor body.
  tcp::acceptor acceptor_{ioc_, {asio::ip::make_address("127.0.0.1"), 0}};
  mutable std::mutex mutex_;
  int handshakes_ = 0;
  std::thread thread_;
};

TEST(TlsPeer, HttpClientRefusesAnUntrustedCertificate) {
  SelfSignedServer server;
  HttpRequest request;
  request.url = server.base_url() + "/ping";
  auto response = shared_http_client().get(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
  EXPECT_NE(response.error().message.find("certificate"), std::string::npos) << response.error().message;
  // The handshake count shows the client reached the server and refused during TLS, not before
  // connecting.
  EXPECT_TRUE(test::eventually([&] { return server.handshakes() >= 1; }));
}

TEST(TlsPeer, LiveStatusRefusesAnUntrustedCertificate) {
  SelfSignedServer server;
  auto app = std::make_shared<test::FakeApp>();
  app->set_api_base_url(server.base_url());
  // A short first backoff makes the first failure log arrive quickly.
  app->timings_mut().ws_initial_backoff = Millis(10);
  std::mutex mutex;
  std::vector<std::string> lines;
  PresenceState presence;
  std::atomic<std::uint64_t> count{0};
  // run_live_status runs until the jthread's stop is requested; log lines arrive on the client
  // thread, so they are collected under the mutex.
  std::jthread client([&](std::stop_token stop) {
    LiveStatusOptions options;
    options.presence = &presence;
    options.count = &count;
    options.stop = stop;
    options.log = [&](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
    run_live_status(app, options);
  });
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return !lines.empty();
  }));
  client.request_stop();
  client.join();
  // The first line must report the failed connection with a certificate reason, and no
  // api_connected payload may have reached the app.
  EXPECT_TRUE(lines.front().starts_with("[WS] Connection failed: ")) << lines.front();
  EXPECT_NE(lines.front().find("certificate"), std::string::npos) << lines.front();
  EXPECT_TRUE(test::payloads(*app, "api_connected").empty());
}

}  // namespace
}  // namespace ql
