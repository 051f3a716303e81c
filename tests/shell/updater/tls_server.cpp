#include "tls_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <fstream>
#include <istream>
#include <stdexcept>

namespace ql::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Stream = asio::ssl::stream<tcp::socket>;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

struct TlsServer::Impl {
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc, {asio::ip::make_address("127.0.0.1"), 0}};
  mutable std::mutex mutex;
  std::map<std::string, TlsResponse> routes;
  std::map<std::string, int> counts;
  std::vector<std::shared_ptr<Stream>> hanging;
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto stream = std::make_shared<Stream>(std::move(socket), tls);
      stream->async_handshake(asio::ssl::stream_base::server, [this, stream](boost::system::error_code hs) {
        if (!hs) read_request(stream);
      });
      accept();
    });
  }

  void read_request(const std::shared_ptr<Stream>& stream) {
    auto buffer = std::make_shared<asio::streambuf>();
    asio::async_read_until(*stream, *buffer, "\r\n\r\n",
                           [this, stream, buffer](boost::system::error_code ec, std::size_t) {
                             if (ec) return;
                             std::istream in(buffer.get());
                             std::string method, target;
                             in >> method >> target;
                             const auto query = target.find('?');
                             const std::string path = target.substr(0, query);
                             answer(stream, path);
                           });
  }

  void drip(const std::shared_ptr<Stream>& stream, const std::shared_ptr<std::string>& body, std::size_t at,
            std::chrono::milliseconds every, std::size_t piece);

  void answer(const std::shared_ptr<Stream>& stream, const std::string& path) {
    TlsResponse response{404, {}, "no such path", false};
    {
      std::lock_guard lock(mutex);
      ++counts[path];
      if (auto it = routes.find(path); it != routes.end()) response = it->second;
      if (response.hang) {
        hanging.push_back(stream);
        return;
      }
    }
    bool has_length = false;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
      head += name + ": " + value + "\r\n";
      if (name == "Content-Length") has_length = true;
    }
    if (!has_length && response.status != 204)
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (response.drip) {
      const std::size_t from = std::min(response.drip_from, response.body.size());
      auto head_bytes = std::make_shared<std::string>(head + response.body.substr(0, from));
      auto body = std::make_shared<std::string>(response.body);
      asio::async_write(
          *stream, asio::buffer(*head_bytes),
          [this, stream, head_bytes, body, from, every = *response.drip,
           piece = std::max<std::size_t>(response.drip_piece, 1)](boost::system::error_code ec, std::size_t) {
            if (!ec) drip(stream, body, from, every, piece);
          });
      return;
    }
    auto bytes = std::make_shared<std::string>(head + (response.status == 204 ? std::string() : response.body));
    asio::async_write(*stream, asio::buffer(*bytes), [stream, bytes](boost::system::error_code, std::size_t) {
      boost::system::error_code ignored;
      stream->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
      stream->lowest_layer().close(ignored);
    });
  }
};

void TlsServer::Impl::drip(const std::shared_ptr<Stream>& stream, const std::shared_ptr<std::string>& body,
                           std::size_t at, std::chrono::milliseconds every, std::size_t piece) {
  if (at >= body->size()) return;
  auto timer = std::make_shared<asio::steady_timer>(ioc, every);
  timer->async_wait([this, stream, body, at, every, piece, timer](boost::system::error_code ec) {
    if (ec) return;
    const std::size_t n = std::min(piece, body->size() - at);
    asio::async_write(*stream, asio::buffer(body->data() + at, n),
                      [this, stream, body, at, every, piece, n](boost::system::error_code written, std::size_t) {
                        if (!written) drip(stream, body, at + n, every, piece);  // a closed peer ends it
                      });
  });
}

TlsServer::TlsServer(const std::filesystem::path& ca_file) : impl_(std::make_unique<Impl>()) {
  Key ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Key server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Cert ca = make_cert(ca_key.get(), "Updater test CA", nullptr, nullptr, 1);
  Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  // Through memory: the file's name may not be a narrow text (Windows).
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
  char* text = nullptr;
  if (!pem || PEM_write_bio_X509(pem.get(), ca.get()) != 1) throw std::runtime_error("cannot write the CA file");
  const long length = BIO_get_mem_data(pem.get(), &text);
  std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
  out.write(text, length);
  if (!out) throw std::runtime_error("cannot write the CA file");
  SSL_CTX_use_certificate(impl_->tls.native_handle(), server.get());
  SSL_CTX_use_PrivateKey(impl_->tls.native_handle(), server_key.get());
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

TlsServer::~TlsServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::string TlsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + std::string(path);
}

void TlsServer::route(const std::string& path, TlsResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(response);
}

int TlsServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

int TlsServer::total_requests() const {
  std::lock_guard lock(impl_->mutex);
  int total = 0;
  for (const auto& [path, count] : impl_->counts) total += count;
  return total;
}

}  // namespace ql::test
