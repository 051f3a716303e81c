#include "tests/support/online/self_signed_server.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <mutex>
#include <thread>

namespace ql::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct SelfSignedServer::State {
  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls);
      stream->async_handshake(asio::ssl::stream_base::server, [this, stream](boost::system::error_code) {
        std::lock_guard lock(mutex);
        ++handshakes;
      });
      accept();
    });
  }

  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc, {asio::ip::make_address("127.0.0.1"), 0}};
  mutable std::mutex mutex;
  int handshakes = 0;
  std::thread thread;
};

SelfSignedServer::SelfSignedServer() : state_(std::make_unique<State>()) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key.get(), EVP_sha256());
  SSL_CTX_use_certificate(state_->tls.native_handle(), cert.get());
  SSL_CTX_use_PrivateKey(state_->tls.native_handle(), key.get());
  state_->accept();
  state_->thread = std::thread([state = state_.get()] { state->ioc.run(); });
}

SelfSignedServer::~SelfSignedServer() {
  asio::post(state_->ioc, [state = state_.get()] { state->acceptor.close(); });
  state_->thread.join();
}

std::string SelfSignedServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

int SelfSignedServer::handshakes() const {
  std::lock_guard lock(state_->mutex);
  return state_->handshakes;
}

}  // namespace ql::test
