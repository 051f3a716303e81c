#include "tests/support/online/online_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

namespace ql::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::uint16_t refused_port() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

std::string refused_base_url() { return "http://127.0.0.1:" + std::to_string(refused_port()); }

std::shared_ptr<FakeApp> app_for(const standin::ContentApiStandin& server) {
  auto app = std::make_shared<FakeApp>();
  app->set_api_base_url(server.base_url());
  app->set_connectivity_url(server.base_url() + "/generate_204");
  return app;
}

std::vector<nlohmann::json> payloads(const FakeApp& app, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& event : app.events())
    if (event.name == name) out.push_back(event.payload);
  return out;
}

}  // namespace ql::test
