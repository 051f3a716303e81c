// bench-content [--rounds N]: times get_content("news") through the command table (the path the test
// bridge's calls take, reply frame included) against a direct libcurl request on a kept-alive
// connection, one at a time and 100 at once, on a content API stand-in on loopback. Each round times
// one block of each, alternating, and the best round counts, so that a busy machine's spikes fall out.
// Prints the ratios, the threads the calls raised and the connections they used.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "commands/utils/http/http_client.hpp"
#include "content_api/content_api_standin.hpp"
#include "lib/task_runtime.hpp"
#include "shell/headless/headless_host.hpp"
#include "shell/router.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to fractional microseconds, the unit every timing below is kept
// in.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Counts the entries of /proc/self/task, one per thread of this process on Linux. If the directory
// can't be opened or iteration fails, the count stops at what was seen so far (0 when opening
// fails).
std::size_t thread_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Samples the process's thread count while it lives; peak() is the highest seen.
class ThreadSampler {
 public:
  // thread_ is declared after stop_ and peak_, so both are initialised before the new thread runs
  // run(). The sampling thread counts itself in every figure it takes.
  ThreadSampler() : thread_([this] { run(); }) {}
  // Setting stop_ ends the loop within about one 2 ms sleep, and join waits for it.
  ~ThreadSampler() {
    stop_ = true;
    thread_.join();
  }
  std::size_t peak() const { return peak_.load(); }

 private:
  void run() {
    while (!stop_) {
      // The load, max and store are not one atomic step, but only the sampling thread writes
      // peak_, so no higher value is lost.
      peak_ = std::max(peak_.load(), thread_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> peak_ = 0;
  std::thread thread_;
};

// Counts answers; wait_for blocks until `n` have come.
class Answers {
 public:
  // The count changes under the lock, and the notify comes after the lock is released, so a woken
  // waiter does not block at once on the mutex.
  void add(bool ok) {
    {
      std::lock_guard lock(mutex_);
      ++count_;
      if (!ok) ++failed_;
    }
    changed_.notify_all();
  }
  // The predicate form survives spurious wakeups and returns at once if `n` answers have already
  // come; n = 0 never blocks.
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= n; });
  }
  std::size_t failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
  std::size_t failed_ = 0;
};

// get_content through the command table, answered the way the bridge answers: into a reply frame.
class Launcher {
 public:
  explicit Launcher(std::string base_url) {
    ql::shell::HeadlessOptions options;
    options.settings.api_base_url = std::move(base_url);
    options.settings.runtime = ql::make_task_runtime();
    app_ = std::make_shared<ql::shell::HeadlessHost>(std::move(options));
  }

  // Starts `n` calls and waits for all of their answers.
  void calls(std::size_t n) {
    // Each resolver holds a copy of this pointer, so the Answers object lives as long as any
    // resolver still refers to it, not only until calls returns.
    auto answers = std::make_shared<Answers>();
    for (std::size_t i = 0; i < n; ++i) {
      ql::Request request;
      request.name = "get_content";
      request.args = {{"doc", "news"}};
      request.app = app_;
      // Ids rise across every calls() of this Launcher, starting at 1, so each reply frame carries
      // a distinct id.
      const std::int64_t id = next_id_++;
      // The frame is built and turned into text inside the resolver, so its cost is part of the
      // timing. An answer counts as failed when ok is false or the frame text is empty.
      request.resolver = ql::Resolver([answers, id](bool ok, ql::PageValue value) {
        const std::string frame = ql::shell::frame_text(ql::shell::reply_frame(id, ok, std::move(value)));
        answers->add(ok && !frame.empty());
      });
      ql::invoke_handler(request);
    }
    answers->wait_for(n);
    // failed_ adds up over every calls() of this Launcher, warm-up and burst included.
    failed_ += answers->failed();
  }
  std::size_t failed() const { return failed_; }

 private:
  std::shared_ptr<ql::shell::HeadlessHost> app_;
  std::int64_t next_id_ = 1;
  std::size_t failed_ = 0;
};

// libcurl write callback: appends size * count bytes to the std::string given as WRITEDATA.
// Returning the full count tells libcurl every byte was taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The same GET with libcurl alone: easy handles reused, so their connections stay open.
class Direct {
 public:
  // bodies_ is sized before the loop and never resized afterwards, so each &bodies_[i] handed to
  // libcurl stays valid. NOSIGNAL keeps libcurl from using signals in this threaded process.
  Direct(const std::string& url, std::size_t parallel) : url_(url), bodies_(parallel) {
    multi_ = curl_multi_init();
    for (std::size_t i = 0; i < parallel; ++i) {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies_[i]);
      handles_.push_back(h);
    }
  }
  ~Direct() {
    for (CURL* h : handles_) curl_easy_cleanup(h);
    curl_multi_cleanup(multi_);
  }

  // Only handle 0 is used, so sequential requests reuse its open connection. Success needs
  // CURLE_OK and a non-empty body.
  bool one() {
    bodies_[0].clear();
    return curl_easy_perform(handles_[0]) == CURLE_OK && !bodies_[0].empty();
  }

  bool all_at_once() {
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      bodies_[i].clear();
      curl_multi_add_handle(multi_, handles_[i]);
    }
    // running starts at 1 so that the loop drives the transfers at least once.
    int running = 1;
    bool ok = true;
    while (running > 0) {
      curl_multi_perform(multi_, &running);
      int left = 0;
      // Drains the completion messages; any finished transfer whose result is not CURLE_OK turns
      // ok false.
      while (CURLMsg* m = curl_multi_info_read(multi_, &left))
        if (m->msg == CURLMSG_DONE && m->data.result != CURLE_OK) ok = false;
      // Waits up to 1000 ms for socket activity instead of spinning between perform calls.
      if (running > 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Handles must leave the multi handle before they can be added again on the next call, or used
    // by curl_easy_perform.
    for (CURL* h : handles_) curl_multi_remove_handle(multi_, h);
    return ok;
  }

 private:
  std::string url_;
  CURLM* multi_;
  std::vector<CURL*> handles_;
  std::vector<std::string> bodies_;
};

// Runs `step` `rounds` times and returns the shortest run in microseconds. With rounds = 1, as
// every call below uses, it simply times one run.
template <class F>
double best_of(int rounds, F step) {
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    step();
    const double t = micros(Clock::now() - start);
    if (r == 0 || t < best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  // A value that does not start with digits, or is below 1, falls back to 30. Characters after the
  // digits are ignored, so "12x" gives 12.
  if (argc == 3 && std::string_view(argv[1]) == "--rounds") {
    const std::string_view v = argv[2];
    if (std::from_chars(v.data(), v.data() + v.size(), rounds).ec != std::errc() || rounds < 1) rounds = 30;
  } else if (argc != 1) {
    std::fputs("usage: bench-content [--rounds N]\n", stderr);
    return 2;
  }
  // Set up once, before any libcurl handle is made or any thread starts.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  constexpr std::size_t kSequential = 100;  // calls in one timed block
  constexpr std::size_t kParallel = 100;
  constexpr std::size_t kBurst = 3000;

  ql::standin::ContentApiStandin server;
  const std::string url = server.base_url() + "/content/news";
  const std::size_t threads_at_start = thread_count();

  Launcher ours(server.base_url());
  Direct direct(url, kParallel);

  // Warm both: connections open, pools up.
  ours.calls(kParallel);
  direct.all_at_once();
  // Warms handle 0, the only one the sequential block uses.
  for (int i = 0; i < 50; ++i) direct.one();

  // 20 sequential calls on a fresh server: how many connections they used.
  std::size_t connections = 0;
  {
    // A fresh server whose requests() list holds only these 20 calls. The distinct connection ids
    // give the count: 1 if every call reused one connection, 20 if none was reused.
    ql::standin::ContentApiStandin fresh;
    Launcher fresh_ours(fresh.base_url());
    // calls(1) waits for its answer before returning, so the 20 calls are strictly one after
    // another.
    for (int i = 0; i < 20; ++i) fresh_ours.calls(1);
    std::set<std::size_t> seen;
    for (const auto& r : fresh.requests()) seen.insert(r.connection);
    connections = seen.size();
  }

  bool direct_ok = true;
  bool client_ok = true;
  double direct_one = 0, ours_one = 0, client_one = 0, direct_many = 0, ours_many = 0, client_many = 0;
  std::size_t peak_parallel = 0;
  // Alternating, so that both see the same state of a shared machine.
  for (int r = 0; r < rounds; ++r) {
    const double d1 = best_of(1, [&] {
      // one() is called before && reads direct_ok, so every request still runs after a failure;
      // the same order holds in the other blocks.
      for (std::size_t i = 0; i < kSequential; ++i) direct_ok = direct.one() && direct_ok;
    });
    const double o1 = best_of(1, [&] {
      for (std::size_t i = 0; i < kSequential; ++i) ours.calls(1);
    });
    // The shared HTTP client's blocking get on the same URL, with no command table around it.
    const double c1 = best_of(1, [&] {
      ql::HttpRequest request;
      request.url = url;
      for (std::size_t i = 0; i < kSequential; ++i) client_ok = ql::shared_http_client().get(request) && client_ok;
    });
    const double dn = best_of(1, [&] { direct_ok = direct.all_at_once() && direct_ok; });
    // `answers` lives on this lambda's stack and the callbacks refer to it, so wait_for must come
    // before the lambda returns.
    const double cn = best_of(1, [&] {
      ql::HttpRequest request;
      request.url = url;
      Answers answers;
      for (std::size_t i = 0; i < kParallel; ++i)
        ql::shared_http_client().start(request,
                                       [&answers](ql::HttpOutcome outcome) { answers.add(outcome.has_value()); });
      answers.wait_for(kParallel);
      client_ok = answers.failed() == 0 && client_ok;
    });
    double on = 0;
    {
      // The sampler covers only our 100-call block, so peak_parallel reflects that block plus the
      // sampler's own thread.
      ThreadSampler sampler;
      on = best_of(1, [&] { ours.calls(kParallel); });
      peak_parallel = std::max(peak_parallel, sampler.peak());
    }
    // Keeps each case's fastest block across all rounds; round 0 seeds the minimum.
    if (r == 0 || d1 < direct_one) direct_one = d1;
    if (r == 0 || o1 < ours_one) ours_one = o1;
    if (r == 0 || c1 < client_one) client_one = c1;
    if (r == 0 || cn < client_many) client_many = cn;
    if (r == 0 || dn < direct_many) direct_many = dn;
    if (r == 0 || on < ours_many) ours_many = on;
  }
  // Turns the sequential blocks into per-call figures, e.g. 5000 us for 100 calls gives 50 us. The
  // parallel figures stay totals per block.
  direct_one /= kSequential;
  ours_one /= kSequential;
  client_one /= kSequential;

  std::size_t peak_burst = 0;
  double burst = 0;
  {
    ThreadSampler sampler;
    // Timed once, after the rounds, not as a best of several runs.
    burst = best_of(1, [&] { ours.calls(kBurst); });
    peak_burst = sampler.peak();
  }

  // ratio gives 0 when the direct time is 0 instead of dividing by zero. A ratio up to 1.5 counts
  // as met: 75 us against 50 us is 1.50x, met.
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const auto verdict = [](double r) { return r <= 1.5 ? "met" : "MISSED"; };
  std::printf("content request benchmark: get_content(\"news\") on the stand-in, loopback, best of %d rounds\n",
              rounds);
  std::printf("%-22s %14s %14s %12s %12s\n", "case", "direct libcurl", "get_content", "ours/direct", "goal 1.5x");
  std::printf("%-22s %11.1f us %11.1f us %11.2fx %12s\n", "one at a time", direct_one, ours_one,
              ratio(ours_one, direct_one), verdict(ratio(ours_one, direct_one)));
  std::printf("%-22s %11.1f us %11.1f us %11.2fx %12s\n", "  client alone", direct_one, client_one,
              ratio(client_one, direct_one), "");
  std::printf("%-22s %11.1f us %11.1f us %11.2fx %12s\n", "100 at once (a round)", direct_many, ours_many,
              ratio(ours_many, direct_many), verdict(ratio(ours_many, direct_many)));
  std::printf("%-22s %11.1f us %11.1f us %11.2fx %12s\n", "  client alone", direct_many, client_many,
              ratio(client_many, direct_many), "");
  std::printf("(\"client alone\": the shared HTTP client with a waiting caller, no command around it)\n");
  std::printf(
      "threads: %zu before the first call; peak %zu with 100 calls in flight, %zu with %zu in flight "
      "(%.1f ms for those)\n",
      threads_at_start, peak_parallel, peak_burst, kBurst, burst / 1000);
  std::printf("connections: 20 sequential calls to a fresh server used %zu\n", connections);
  // Exits 1 if any direct or client request failed, or if ours failed, counting warm-up and burst
  // calls.
  if (!direct_ok || !client_ok || ours.failed() != 0) {
    std::fprintf(stderr, "bench-content: %zu calls failed%s\n", ours.failed(), direct_ok ? "" : ", direct too");
    return 1;
  }
  return 0;
}
