#include "tests/support/online/tls_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>

#include "tests/support/online/test_ca.hpp"

namespace ql::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Stream = asio::ssl::stream<tcp::socket>;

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
  std::unique_ptr<TestCa> own_ca;
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc, {asio::ip::make_address("127.0.0.1"), 0}};
  mutable std::mutex mutex;
  std::map<std::string, TlsResponse> routes;
  std::map<std::string, int> counts;
  std::vector<std::shared_ptr<Stream>> hanging;
  std::thread thread;

  void start(const TestCa& issuer) {
    issuer.issue_server_certificate(tls.native_handle());
    accept();
    thread = std::thread([this] { ioc.run(); });
  }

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

TlsServer::TlsServer(const TestCa& issuer) : impl_(std::make_unique<Impl>()) { impl_->start(issuer); }

TlsServer::TlsServer(const std::filesystem::path& ca_file) : impl_(std::make_unique<Impl>()) {
  impl_->own_ca = std::make_unique<TestCa>("Updater test CA");
  impl_->own_ca->write_pem(ca_file);
  impl_->start(*impl_->own_ca);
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
