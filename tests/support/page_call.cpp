#include "tests/support/page_call.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins.hpp"
#include "shell/router.hpp"

namespace ql::test {
namespace {

// The reply frame's text, from whichever thread sends it; shared, so a late reply finds it alive.
struct FrameSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> text;
};

// The router the hosts build: the page's permission list, the launcher's plugins, the command table.
const shell::Router& page_router() {
  static const shell::PagePermissions permissions = shell::page_permissions();
  static const shell::Router router(permissions, shell::launcher_plugins(),
                                    [](Request& request) { return invoke_handler(request); });
  return router;
}

PageReply reply_as_page_reads_it(const std::string& text, std::int64_t id, std::string_view cmd) {
  const auto frame = PageValue::parse(text, nullptr, false);
  if (!frame.is_object() || !frame.contains("ok") || !frame["ok"].is_boolean()) {
    ADD_FAILURE() << cmd << ": not a reply frame: " << text;
    return {false, text};
  }
  EXPECT_EQ(frame.value("id", PageValue()), PageValue(id)) << cmd << ": the reply carries another id";
  const bool ok = frame["ok"].get<bool>();
  const char* key = ok ? "value" : "error";
  EXPECT_TRUE(frame.contains(key)) << cmd << ": the reply has no \"" << key << "\": " << text;
  return {ok, frame.value(key, PageValue())};
}

}  // namespace

PageReply call_as_page(const std::shared_ptr<FakeApp>& app, std::string_view cmd, nlohmann::json args,
                       std::chrono::milliseconds limit) {
  static std::atomic<std::int64_t> next_id = 1;
  const std::int64_t id = next_id++;
  const std::string call_text = shell::frame_text({{"id", id}, {"cmd", std::string(cmd)}, {"args", std::move(args)}});

  auto slot = std::make_shared<FrameSlot>();
  const auto deliver = [slot](std::string text) {
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->text) slot->text = std::move(text);
    }
    slot->changed.notify_all();
  };

  // As the hosts do: a frame that cannot be read is answered with its fault under the id it carried.
  auto call = shell::parse_call_frame(nlohmann::json::parse(call_text, nullptr, false));
  if (!call) {
    deliver(shell::frame_text(shell::reply_frame(call.error().id, false, call.error().message)));
  } else {
    Request request;
    request.name = std::move(call->cmd);
    request.args = std::move(call->args);
    request.app = app;
    request.resolver = Resolver([app, deliver, id = call->id](bool ok, PageValue value) {
      app->run_on_event_loop(
          [deliver, text = shell::frame_text(shell::reply_frame(id, ok, std::move(value)))] { deliver(text); });
    });
    page_router().route(std::move(request), shell::Caller{}, *app);
  }

  std::unique_lock lock(slot->mutex);
  if (!slot->changed.wait_for(lock, limit, [&] { return slot->text.has_value(); })) {
    ADD_FAILURE() << cmd << " was never answered";
    return {false, "no answer"};
  }
  return reply_as_page_reads_it(*slot->text, id, cmd);
}

}  // namespace ql::test
