#pragma once
// A content API of our own on loopback: every request the launcher sends, with demo content, and
// switches that make it misbehave the way real servers and networks do.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::standin {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  unsigned status = 200;
  Headers headers;  // Content-Type included when wanted
  std::string body;
  // No Content-Length, and after `body` filler bytes without end, until the client hangs up.
  bool endless = false;
};

enum class Misbehaviour {
  None,
  Silent,    // reads the request, then never answers and keeps the connection open
  Close,     // reads the request, then closes the connection without an answer
  HeadOnly,  // sends the answer's head (its Content-Length included), then neither the body nor anything else
};

enum class SocketMode {
  Normal,
  NoHandshake,  // "/socket" requests are read and never answered
  Silent,       // completes the handshake, then neither reads nor sends (so no pongs)
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;     // names in lower case
  // The connection it came on, numbered from 1 in the order they were accepted.
  std::size_t connection = 0;
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;  // target without its query
};

// How the game archives ("/games/archive/<channel>.zip") misbehave.
struct ArchiveFaults {
  std::optional<std::size_t> cut_after;                 // closes the connection after this many body bytes
  bool ignore_range = false;                            // answers a Range request with 200 and the whole archive
  std::optional<std::string> content_range;             // sent in place of the true Content-Range of a 206
  bool stall_before_head = false;                       // reads the request and never answers
  std::optional<std::size_t> stall_after;               // sends this many body bytes, then nothing more
  bool no_length = false;                               // no Content-Length: the body ends when the connection closes
  bool endless = false;                                 // after the body, filler bytes until the client hangs up
  std::optional<std::uint64_t> declared_length;         // sent as the Content-Length in place of the true one
  std::optional<std::chrono::milliseconds> body_delay;  // sends the head, then the body this much later
};

struct Document {
  nlohmann::json data;
  std::string etag;  // sent as the "ETag" header when not empty
};

class ContentApiStandin {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    // Demo mode: a changing player count pushed to every socket, and the current count on connect.
    bool live_player_count = false;
    std::chrono::milliseconds player_count_interval{4000};
    // The demo game's game.exe; empty: a small shell program.
    std::string demo_game_program;
    // A second listener speaking https with this certificate and key (PEM files), for the launcher's
    // updater, which takes nothing else; it serves the same routes.
    struct Tls {
      std::uint16_t port = 0;  // 0: any free port
      std::string certificate_file;
      std::string key_file;
    };
    std::optional<Tls> tls;
  };

  explicit ContentApiStandin(Options options);
  ContentApiStandin();
  ~ContentApiStandin();
  ContentApiStandin(const ContentApiStandin&) = delete;
  ContentApiStandin& operator=(const ContentApiStandin&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  // "https://127.0.0.1:<port>" of the https listener; empty without one.
  std::string tls_base_url() const;

  // Content. Documents start as the demo content.
  void set_document(const std::string& name, Document document);
  // A fixed answer for one path (matched without the query), ahead of every route.
  void set_answer(const std::string& path, Answer answer);
  void clear_answer(const std::string& path);
  // "" applies to every path that has no misbehaviour of its own.
  void set_misbehaviour(const std::string& path, Misbehaviour misbehaviour);

  // The game per channel ("release", "beta"): "/games/update" offers it to any other client version,
  // and "/games/archive/<channel>.zip" serves its archive with byte ranges.
  void set_game_release(const std::string& channel, std::string version, std::string archive);
  std::string game_version(const std::string& channel) const;
  std::string game_archive(const std::string& channel) const;
  std::string game_sha256(const std::string& channel) const;
  // When false, "/games/update" leaves "sha256" out of its offers.
  void set_offer_sha256(bool offer);
  void set_archive_faults(ArchiveFaults faults);

  // The filler bytes of endless bodies written to clients so far: more than a client read, never less.
  std::uint64_t filler_bytes_sent() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(std::string_view path) const;
  void clear_requests();

  // Live status.
  void set_socket_mode(SocketMode mode);
  std::vector<std::string> received_texts() const;  // every text frame, in order (the hellos)
  bool wait_for_texts(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t connections() const;  // handshakes completed so far
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t open_sockets() const;
  bool wait_for_open_sockets(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t pings_received() const;
  bool wait_for_pings(std::size_t count, std::chrono::milliseconds timeout) const;

  void push(const std::string& type, const nlohmann::json& value);
  void push_text(std::string text);
  void push_binary(std::string bytes);
  void ping_clients();
  void close_sockets();  // a close frame
  void drop_sockets();   // the TCP connection, without a close frame

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ql::standin
