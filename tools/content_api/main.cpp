// The content API stand-in as a program: serves the demo content on loopback until SIGINT or SIGTERM.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "content_api_standin.hpp"

namespace {

bool parse_number(std::string_view text, unsigned long& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

int usage() {
  std::fputs(
      "usage: quillomarch-content-api [--port N] [--address 127.0.0.1|::1] [--player-count-interval MS]\n"
      "       [--demo-game PROGRAM]   (game.exe of the demo archives; default: a small shell program)\n"
      "       [--archive FILE]        (served as the release channel's archive, e.g. for the benchmark)\n"
      "       [--tls-port N --tls-cert PEM --tls-key PEM]   (the same routes over https as well)\n",
      stderr);
  return 2;
}

// The whole file, read in one piece: it may be large.
bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), size));
}

}  // namespace

int main(int argc, char** argv) {
  ql::standin::ContentApiStandin::Options options;
  std::optional<std::string> release_archive;
  std::optional<unsigned long> tls_port;
  std::string tls_cert, tls_key;
  options.port = 48213;
  options.live_player_count = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string_view value = argv[++i];
    unsigned long number = 0;
    if (arg == "--port" && parse_number(value, number) && number <= 65535) {
      options.port = static_cast<std::uint16_t>(number);
    } else if (arg == "--address" && (value == "127.0.0.1" || value == "::1" || value == "localhost")) {
      // Loopback only: the stand-in has no business on a network.
      options.address = value == "localhost" ? "127.0.0.1" : std::string(value);
    } else if (arg == "--demo-game") {
      std::ifstream in{std::string(value), std::ios::binary};
      if (!in) return usage();
      options.demo_game_program.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (arg == "--archive") {
      std::string bytes;
      if (!read_whole(std::string(value), bytes)) return usage();
      release_archive = std::move(bytes);
    } else if (arg == "--tls-port" && parse_number(value, number) && number <= 65535) {
      tls_port = number;
    } else if (arg == "--tls-cert") {
      tls_cert = value;
    } else if (arg == "--tls-key") {
      tls_key = value;
    } else if (arg == "--player-count-interval" && parse_number(value, number) && number > 0) {
      options.player_count_interval = std::chrono::milliseconds(number);
    } else {
      return usage();
    }
  }

  if (tls_port.has_value() != !tls_cert.empty() || tls_cert.empty() != tls_key.empty()) return usage();
  if (tls_port)
    options.tls =
        ql::standin::ContentApiStandin::Options::Tls{static_cast<std::uint16_t>(*tls_port), tls_cert, tls_key};

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server thread starts, so it inherits the mask

  try {
    ql::standin::ContentApiStandin server(options);
    if (release_archive)
      server.set_game_release("release", server.game_version("release"), std::move(*release_archive));
    if (options.tls) std::printf("content API stand-in serving https on %s\n", server.tls_base_url().c_str());
    std::printf("content API stand-in listening on %s\n", server.base_url().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "content API stand-in: %s\n", e.what());
    return 1;
  }
  return 0;
}
