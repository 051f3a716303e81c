// The bridge's accept loop when the process has no descriptor left: it pauses between attempts
// instead of spinning, and takes the waiting client once descriptors are free again. Linux only (a
// lowered RLIMIT_NOFILE). This program is built without UBSan's vptr check (CMakeLists.txt): with no
// descriptor left, the sanitizer's own probe of an object's memory fails and it reports an invalid vptr.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "tests/shell/bridge/bridge_fixture.hpp"

namespace ql::bridge {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPause = std::chrono::milliseconds(200);

// Every accept the server made, when and with what outcome; written on the server's loop.
struct AcceptLog {
  struct Attempt {
    Clock::time_point at;
    std::error_code error;
  };
  std::mutex mutex;
  std::vector<Attempt> attempts;

  std::vector<Attempt> copy() {
    std::lock_guard lock(mutex);
    return attempts;
  }
};

struct WithAcceptLog {
  std::shared_ptr<AcceptLog> log = std::make_shared<AcceptLog>();

  ServerLimits limits() const {
    ServerLimits limits;
    limits.accept_pause = kPause;
    limits.accepted = [log = log](std::error_code error) {
      std::lock_guard lock(log->mutex);
      log->attempts.push_back({Clock::now(), error});
    };
    return limits;
  }
};

class AcceptPauseTest : protected WithAcceptLog, public BridgeServerTest {
 protected:
  AcceptPauseTest() : BridgeServerTest(limits()) {}
};

std::size_t failures(const std::vector<AcceptLog::Attempt>& attempts) {
  std::size_t n = 0;
  for (const auto& attempt : attempts) n += attempt.error ? 1 : 0;
  return n;
}

// Every descriptor below a soft limit a little above the lowest free one, until destroyed.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    if (getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return;
    taken_.push_back(lowest_free);
    rlimit lowered = before_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free) + 16;
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    lowered_ = true;
    for (;;) {
      const int fd = ::fcntl(lowest_free, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
    exhausted_ = errno == EMFILE;
  }
  ~DescriptorsTaken() { release(); }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  bool exhausted() const { return exhausted_; }
  void release() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    if (lowered_) setrlimit(RLIMIT_NOFILE, &before_);
    lowered_ = false;
  }

 private:
  rlimit before_{};
  std::vector<int> taken_;
  bool lowered_ = false;
  bool exhausted_ = false;
};

TEST_F(AcceptPauseTest, WithoutDescriptorsTheLoopPausesThenTakesTheWaitingClient) {
  // The client's socket is made while descriptors remain; connecting it takes none.
  tcp::socket client(client_);
  client.open(tcp::v4());
  DescriptorsTaken taken;
  ASSERT_TRUE(taken.exhausted());

  client.connect(endpoint());
  // A few failed attempts, each a pause after the one before: a spinning loop makes thousands at once.
  const auto deadline = Clock::now() + kWait;
  while (failures(log->copy()) < 4 && Clock::now() < deadline) std::this_thread::sleep_for(kPause / 4);
  const auto seen = log->copy();
  taken.release();

  ASSERT_GE(failures(seen), 4u);
  EXPECT_EQ(seen.front().error.value(), EMFILE) << seen.front().error.message();
  EXPECT_EQ(failures(seen), seen.size()) << "an accept succeeded while no descriptor was free";
  std::size_t too_soon = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) too_soon += seen[i].at - seen[i - 1].at < kPause ? 1 : 0;
  EXPECT_EQ(too_soon, 0u) << "of " << seen.size() << " attempts";

  // Descriptors are free again: the client that waited is taken and served.
  beast::tcp_stream stream(std::move(client));
  const std::string request = "GET / HTTP/1.1\r\nHost: " + own_host() + "\r\nConnection: close\r\n\r\n";
  asio::write(stream, asio::buffer(request));
  const auto [received, end] = read_to_end(stream);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200")) << received.substr(0, 40) << end.message();
  EXPECT_FALSE(log->copy().back().error);
}

}  // namespace
}  // namespace ql::bridge
