/*
 * Tests the router that takes each page call, checks it against the permission list and then runs
 * a plugin command on the host, hands an own command to the handler, or rejects it with a fixed
 * text. Each call goes through a headless host whose loop is pumped so queued answers arrive, and
 * the test reads the answer along with what the host recorded: window operations, opened URLs,
 * dialogs, listeners and events. The router keeps no host of its own: route() is given one each
 * time, so a test may swap host_ between calls. The last test covers the wire frames, parsing
 * calls and writing replies and events.
 */
#include "shell/router.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "lib/dispatch.hpp"
#include "shell/headless/headless_host.hpp"

namespace ql::shell {
namespace {

using nlohmann::json;

// One answer as the resolver delivered it: ok, and the value or the error text.
struct Answer {
  bool ok = false;
  json value;
};

// A router over the launcher's permission list and plugins, a headless host, and a handler that knows
// one own command ("get_gpu_preference") and records every name it was asked about.
class RouterTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so permissions_ and host_ exist before router_ is
  // given them; asked_ comes later, but the handler only touches it when a call arrives.
  RouterTest()
      : permissions_(page_permissions()),
        host_(std::make_shared<HeadlessHost>()),
        router_(permissions_, launcher_plugins(), [this](Request& request) {
          asked_.push_back(request.name);
          // Returning false leaves the name unhandled, and the router answers "not found", as
          // UnknownOwnCommandIsNotFound shows.
          if (request.name != "get_gpu_preference") return false;
          request.resolver.resolve(false);
          return true;
        }) {}

  // Routes one call and runs the host's queued work; the answer, when one came.
  std::optional<Answer> call(const std::string& name, json args = json::object(), Caller caller = {}) {
    // Shared with the resolver so an answer given later, while the loop is pumped, still lands; an
    // empty optional afterwards means nothing answered.
    auto answer = std::make_shared<std::optional<Answer>>();
    Request request{name, std::move(args), Resolver([answer](bool ok, json value) {
                      *answer = Answer{ok, value};
                    }),
                    host_};
    router_.route(std::move(request), caller, *host_);
    // Dialogs, window operations and events finish only when the loop runs, so their answers
    // appear here.
    host_->loop().pump();
    return *answer;
  }

  // Expects a rejection whose value is exactly the given text.
  void expect_rejected(const std::string& name, json args, const std::string& text) {
    auto answer = call(name, std::move(args));
    ASSERT_TRUE(answer) << name;
    EXPECT_FALSE(answer->ok) << name;
    EXPECT_EQ(answer->value, json(text)) << name;
  }

  PagePermissions permissions_;
  std::shared_ptr<HeadlessHost> host_;
  Router router_;
  std::vector<std::string> asked_;
};

TEST_F(RouterTest, OwnCommandsBypassThePermissionList) {
  // Another window and a remote origin would be refused for any plugin command, yet an own command
  // reaches the handler.
  Caller foreign{"other", "other", CallOrigin::remote("https://evil.example/")};
  auto answer = call("get_gpu_preference", json::object(), foreign);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, json(false));
  EXPECT_EQ(asked_, std::vector<std::string>{"get_gpu_preference"});
}

TEST_F(RouterTest, UnknownOwnCommandIsNotFound) {
  // None has the plugin form: case, a trailing space and a bare "plugin" make each an own name, so
  // each reaches the handler, which declines it.
  for (std::string name : {"nope", "Get_gpu_preference", "get_gpu_preference ", "plugin"}) {
    expect_rejected(name, json::object(), "Command " + name + " not found");
  }
  EXPECT_EQ(asked_.size(), 4u);
}

// A caller may name a command of any length; the answer shows its first kShownNameLimit bytes, never
// half a character, and an ellipsis.
TEST_F(RouterTest, ALongNameIsCutInTheAnswer) {
  // "a" plus 60,000 two-byte characters: 120,001 bytes, far over the limit.
  const std::string long_own = "a" + [] {
    std::string s;
    for (int i = 0; i < 60'000; ++i) s += "\xC3\xA9";  // "e" with an acute accent, two bytes
    return s;
  }();
  // 1 + 2 * 127 = 255 bytes fit below the limit; the next character would end past it.
  const std::string own_shown = long_own.substr(0, 255) + "\xE2\x80\xA6";
  // An ASCII name is cut at exactly kShownNameLimit bytes, since no character straddles the cut.
  const std::string long_plugin = "plugin:window|" + std::string(120 * 1024, 'x');
  const std::string plugin_shown = long_plugin.substr(0, kShownNameLimit) + "\xE2\x80\xA6";
  struct Case {
    std::string name;
    std::string text;
  };
  // The third row sits exactly at the limit and is shown whole, with no ellipsis.
  const Case cases[] = {
      {long_own, "Command " + own_shown + " not found"},
      {long_plugin, "Command " + plugin_shown + " not allowed by ACL"},
      {std::string(kShownNameLimit, 'n'), "Command " + std::string(kShownNameLimit, 'n') + " not found"},
  };
  for (const auto& c : cases) expect_rejected(c.name, json::object(), c.text);
  // The frame reader's own fault names the command too.
  auto frame = parse_call_frame(json{{"id", 1}, {"cmd", long_own}, {"args", json::array()}});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message, "invalid args for command `" + own_shown + "`: the arguments must be a JSON object");
}

TEST_F(RouterTest, PluginCommandsNeverReachTheHandler) {
  expect_rejected("plugin:window|center", json::object(), "Command plugin:window|center not allowed by ACL");
  expect_rejected("plugin:window|show", json::object(), "Command plugin:window|show not allowed by ACL");
  expect_rejected("plugin:Window|close", json::object(), "Command plugin:Window|close not allowed by ACL");
  EXPECT_TRUE(asked_.empty());
  // No window operation recorded proves a refused command did nothing.
  EXPECT_TRUE(host_->main_window()->ops().empty()) << "a refused command changed the window";
}

TEST_F(RouterTest, OtherWindowOrRemoteContentIsRefused) {
  for (const Caller& caller : {Caller{"second", "second", CallOrigin::local()},
                               Caller{"main", "main", CallOrigin::remote("https://evil.example/")}}) {
    auto answer = call("plugin:event|listen", {{"event", "player_count"}}, caller);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, json("Command plugin:event|listen not allowed by ACL"));
  }
  // A refused listen registers no listener.
  EXPECT_FALSE(host_->listeners().has_listener("player_count"));
}

// These names pass the permission list but have no implementation, so they get "not supported"
// rather than the ACL text.
TEST_F(RouterTest, GrantedButUnimplementedAnswerNotSupported) {
  for (std::string name :
       {"plugin:fs|read_file", "plugin:fs|write_file", "plugin:upload|download", "plugin:updater|download",
        "plugin:updater|install", "plugin:window|is_visible", "plugin:menu|new", "plugin:dialog|save",
        "plugin:opener|reveal_item_in_dir", "plugin:app|name"}) {
    expect_rejected(name, json::object(), "Command " + name + " is not supported by this shell");
  }
}

TEST_F(RouterTest, UnregisteredPluginIsNotSupported) {
  // Only the opener plugin is registered, so the granted dialog command is unsupported; the answer
  // is already given when route() returns, with no pump.
  PluginSet without_dialog;
  without_dialog.add(kOpenerPlugin);
  Router router(permissions_, without_dialog, nullptr);
  std::optional<Answer> answer;
  router.route(Request{"plugin:dialog|open", json::object(), Resolver([&](bool ok, json value) {
                         answer = Answer{ok, value};
                       }),
                       host_},
               Caller{}, *host_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, json("Command plugin:dialog|open is not supported by this shell"));
}

TEST_F(RouterTest, AppVersion) {
  auto answer = call("plugin:app|version");
  ASSERT_TRUE(answer && answer->ok);
  // The version comes from build::kVersion; the second check pins its value.
  EXPECT_EQ(answer->value, json(std::string(build::kVersion)));
  EXPECT_EQ(answer->value, json("0.7.1"));
}

TEST_F(RouterTest, WindowCommandsActOnTheCallingWindow) {
  auto title = call("plugin:window|title");
  ASSERT_TRUE(title && title->ok);
  EXPECT_EQ(title->value, json("Quillomarch launcher"));
  for (auto [name, args] : std::vector<std::pair<std::string, json>>{
           {"plugin:window|set_title", {{"value", "Quillomarch launcher \u2014 ok"}}},
           {"plugin:window|minimize", json::object()},
           {"plugin:window|start_dragging", json::object()},
           {"plugin:window|close", json::object()}}) {
    auto answer = call(name, args);
    ASSERT_TRUE(answer) << name;
    EXPECT_TRUE(answer->ok) << name;
    EXPECT_EQ(answer->value, json(nullptr)) << name;
  }
  // Each call is recorded on the calling window in order, numbers zero where unused; the title
  // read back shows set_title took effect.
  const std::vector<WindowOp> expected = {{WindowOpKind::SetTitle, 0, 0, "Quillomarch launcher \u2014 ok"},
                                          {WindowOpKind::Minimize, 0, 0, {}},
                                          {WindowOpKind::StartDragging, 0, 0, {}},
                                          {WindowOpKind::Close, 0, 0, {}}};
  EXPECT_EQ(host_->main_window()->ops(), expected);
  EXPECT_EQ(call("plugin:window|title")->value, json("Quillomarch launcher \u2014 ok"));
}

TEST_F(RouterTest, WindowFailureRejectsWithItsText) {
  HeadlessOptions options;
  options.window = VirtualWindowOptions{};
  options.window->failing = {WindowOpKind::Minimize};
  // The host is replaced after the router was built, which works because each call passes *host_;
  // the failing Minimize's text becomes the rejection.
  host_ = std::make_shared<HeadlessHost>(std::move(options));
  expect_rejected("plugin:window|minimize", json::object(), "minimize failed");
}

TEST_F(RouterTest, CurrentMonitorShape) {
  // The default virtual window knows no monitor, so the answer is null.
  EXPECT_EQ(call("plugin:window|current_monitor")->value, json(nullptr));
  Monitor m;
  m.name = "HDMI-1";
  m.x = 1920;
  m.width = 2560;
  m.height = 1440;
  m.work_x = 1920;
  m.work_y = 32;
  m.work_width = 2560;
  m.work_height = 1408;
  m.scale_factor = 1.5;
  HeadlessOptions options;
  options.window = VirtualWindowOptions{};
  options.window->current_monitor = std::optional<Monitor>(m);
  host_ = std::make_shared<HeadlessHost>(std::move(options));
  // The monitor's y was never set and reads 0; the work area nests its own size and position, and
  // the scale factor is keyed "scaleFactor".
  const json expected = json::parse(R"({"name": "HDMI-1", "size": {"width": 2560, "height": 1440},
      "position": {"x": 1920, "y": 0}, "workArea": {"size": {"width": 2560, "height": 1408},
      "position": {"x": 1920, "y": 32}}, "scaleFactor": 1.5})");
  EXPECT_EQ(call("plugin:window|current_monitor")->value, expected);
}

TEST_F(RouterTest, ArgumentErrorsNameTheKey) {
  struct Case {
    std::string name;
    json args;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"plugin:window|set_title", json::object(), "value"},
      {"plugin:window|set_title", {{"value", 5}}, "value"},
      {"plugin:event|listen", json::object(), "event"},
      {"plugin:event|listen", {{"event", "bad name"}}, "event"},
      {"plugin:event|unlisten", {{"event", "x"}, {"id", -1}}, "id"},
      {"plugin:event|unlisten", {{"event", "x"}}, "id"},
      {"plugin:dialog|open", {{"directory", "yes"}}, "directory"},
      {"plugin:dialog|open", {{"directory", true}, {"multiple", true}}, "multiple"},
      {"plugin:dialog|ask", json::object(), "message"},
      {"plugin:dialog|ask", {{"message", "Sure?"}, {"kind", "fatal"}}, "kind"},
      {"plugin:dialog|ask", {{"message", "Sure?"}, {"title", false}}, "title"},
      {"plugin:opener|open_url", {{"url", 3}}, "url"},
      {"plugin:opener|open_url", {{"url", "https://a.example"}, {"with", "firefox"}}, "with"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    ASSERT_TRUE(answer) << c.name << " " << c.args;
    EXPECT_FALSE(answer->ok);
    ASSERT_TRUE(answer->value.is_string()) << c.name << " " << c.args;
    // Each error starts with the key and command names; the rows cover missing keys, wrong types,
    // a name with a space, a negative id, "multiple" with "directory", an unknown kind and a
    // "with" program.
    EXPECT_TRUE(
        answer->value.get<std::string>().starts_with("invalid args `" + c.key + "` for command `" + c.name + "`: "))
        << answer->value;
  }
  // No rejected call reached the opener or any dialog.
  EXPECT_TRUE(host_->opened_urls().empty());
  EXPECT_TRUE(host_->open_dialogs().empty());
  EXPECT_TRUE(host_->message_dialogs().empty());
}

TEST_F(RouterTest, OpenerScope) {
  struct Case {
    std::string url;
    bool opened;
    std::string handed = {};  // what the system's handler gets, when it is not the URL itself
  };
  const std::vector<Case> cases = {
      {"http://example.com/", true},
      {"https://quillomarch.example/news?id=1", true},
      {"mailto:team@quillomarch.example", true},
      {"mailto:team@quillomarch.example?subject=Hi&attach=/etc/passwd&body=A%20b", true,
       "mailto:team@quillomarch.example?subject=Hi&body=A%20b"},
      {"mailto:a@b.example?Attach=%2Fetc%2Fpasswd", true, "mailto:a@b.example"},
      {"mailto:a@b.example?x-attach=1&CC=c@d.example&%62cc=e@f.example&subject#part", true,
       "mailto:a@b.example?CC=c@d.example&%62cc=e@f.example&subject"},
      {"https://example.com/?attach=1", true},
      {"tel:+33123456789", true},
      {"ftp://example.com/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://example.com/\nhttps://other.example", false},
      {"https://example.com/\r", false},
      {"https://exa mple.com/", false},
  };
  std::vector<std::string> expected;
  // For mailto, parameters named attach in any case, and x-attach, are dropped with the fragment
  // while the rest keep their order; an https URL keeps its attach. Newlines, carriage returns and
  // spaces are refused.
  for (const auto& c : cases) {
    auto answer = call("plugin:opener|open_url", {{"url", c.url}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.opened) << c.url;
    if (c.opened) {
      expected.push_back(c.handed.empty() ? c.url : c.handed);
    } else {
      EXPECT_EQ(answer->value, json("Not allowed to open url " + c.url));
    }
  }
  // opened_urls lists what was handed to the system, in call order.
  EXPECT_EQ(host_->opened_urls(), expected);
}

TEST_F(RouterTest, OpenerFailureIsReported) {
  // The opener's failure text becomes the rejection as it stands.
  host_->fail_opener("no handler for mailto");
  expect_rejected("plugin:opener|open_url", {{"url", "mailto:a@b.example"}}, "no handler for mailto");
}

TEST_F(RouterTest, DialogsAnswerLaterWithTheScriptedChoice) {
  // Open answers are taken in order by the two open dialogs, message answers by ask then confirm;
  // the plain message answers null.
  host_->script_open_answer("/home/player/Games/quillomarch");
  host_->script_open_answer(std::nullopt);
  host_->script_message_answer(true);
  host_->script_message_answer(false);

  std::vector<std::optional<Answer>> answers(5);
  auto route = [&](std::size_t slot, std::string name, json args) {
    router_.route(Request{std::move(name), std::move(args), Resolver([&answers, slot](bool ok, json value) {
                            answers[slot] = Answer{ok, value};
                          }),
                          host_},
                  Caller{}, *host_);
  };
  route(0, "plugin:dialog|open", {{"directory", true}, {"title", "Install folder"}, {"defaultPath", "/home"}});
  route(1, "plugin:dialog|open", {{"directory", true}});
  // The labels under the keys the page's question wrapper sends.
  route(2, "plugin:dialog|ask",
        {{"message", "Reset?"},
         {"title", "Game folder"},
         {"kind", "warning"},
         {"yesButtonLabel", "Reset"},
         {"noButtonLabel", "Cancel"}});
  route(3, "plugin:dialog|confirm", {{"message", "Sure?"}});
  route(4, "plugin:dialog|message", {{"message", "Done"}});
  // Dialogs answer only from the loop, never during route().
  for (const auto& answer : answers) EXPECT_FALSE(answer) << "a dialog answered before the loop ran";
  host_->loop().pump();

  EXPECT_EQ(answers[0]->value, json("/home/player/Games/quillomarch"));
  EXPECT_EQ(answers[1]->value, json(nullptr));
  EXPECT_EQ(answers[2]->value, json(true));
  EXPECT_EQ(answers[3]->value, json(false));
  EXPECT_EQ(answers[4]->value, json(nullptr));
  for (const auto& answer : answers) EXPECT_TRUE(answer->ok);

  const auto opens = host_->open_dialogs();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_TRUE(opens[0].directory);
  EXPECT_EQ(opens[0].title, "Install folder");
  EXPECT_EQ(opens[0].default_path, "/home");
  const auto messages = host_->message_dialogs();
  ASSERT_EQ(messages.size(), 3u);
  // ask gives YesNo with its labels as ok and cancel labels, confirm OkCancel, message Ok.
  EXPECT_EQ(messages[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(messages[0].title, "Game folder");
  EXPECT_EQ(messages[0].ok_label, "Reset");
  EXPECT_EQ(messages[0].cancel_label, "Cancel");
  EXPECT_EQ(messages[1].buttons, MessageButtons::OkCancel);
  EXPECT_EQ(messages[2].buttons, MessageButtons::Ok);
}

TEST_F(RouterTest, EventsReachThePageOnlyWhileListened) {
  std::vector<json> sent;
  host_->set_event_sink([&](const json& frame) { sent.push_back(frame); });
  // Nobody listens yet, so this is dropped.
  host_->emit("player_count", 3);
  host_->loop().pump();
  EXPECT_TRUE(sent.empty());

  auto first = call("plugin:event|listen", {{"event", "player_count"}});
  auto second = call("plugin:event|listen", {{"event", "player_count"}});
  ASSERT_TRUE(first && first->ok && second && second->ok);
  // Each listen gets its own id, so both can be unlistened separately.
  EXPECT_NE(first->value, second->value);
  host_->emit("player_count", 4);
  host_->emit("download-progress", 50);
  host_->loop().pump();
  EXPECT_EQ(sent, std::vector<json>{json({{"event", "player_count"}, {"payload", 4}})});

  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "player_count"}, {"id", first->value}})->ok);
  host_->emit("player_count", 5);
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "player_count"}, {"id", second->value}})->ok);
  // Whether an event is sent is settled at emit: 5 goes out though the last listener is gone by
  // the pump, and 6 does not.
  host_->emit("player_count", 6);
  host_->loop().pump();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], json({{"event", "player_count"}, {"payload", 5}}));
  // events() keeps all five emits, heard or not.
  EXPECT_EQ(host_->events().size(), 5u);
}

TEST(WireFrames, CallFrames) {
  struct Case {
    std::string text;
    bool ok;
    json id;
  };
  // The id must be a number, fractions allowed; missing or null args become an empty object; array
  // args, an empty or missing cmd, and a non-object frame fail, with a null id when none could be
  // read.
  const std::vector<Case> cases = {
      {R"({"id": 1, "cmd": "get_api_base", "args": {}})", true, 1},
      {R"({"id": 2.5, "cmd": "x"})", true, 2.5},
      {R"({"id": 3, "cmd": "x", "args": null})", true, 3},
      {R"({"id": 4, "cmd": "x", "args": [1]})", false, 4},
      {R"({"id": 5, "cmd": ""})", false, 5},
      {R"({"id": 6})", false, 6},
      {R"({"id": "7", "cmd": "x"})", false, nullptr},
      {R"({"cmd": "x"})", false, nullptr},
      {R"([1, "x"])", false, nullptr},
  };
  for (const auto& c : cases) {
    auto frame = parse_call_frame(json::parse(c.text));
    EXPECT_EQ(frame.has_value(), c.ok) << c.text;
    // A failed frame still carries the id it read, so that caller can be answered.
    EXPECT_EQ(frame ? frame->id : frame.error().id, c.id) << c.text;
    if (frame) {
      EXPECT_TRUE(frame->args.is_object());
    }
  }
  // Reply keys come out as id, ok, then value or error.
  EXPECT_EQ(frame_text(reply_frame(3, true, "v")), R"({"id":3,"ok":true,"value":"v"})");
  EXPECT_EQ(frame_text(reply_frame(3, false, {{"kind", "io"}})), R"({"id":3,"ok":false,"error":{"kind":"io"}})");
  // A value keeps its members' order through the frame.
  EXPECT_EQ(frame_text(reply_frame(4, true, PageValue::parse(R"({"z":1,"a":2})"))),
            R"({"id":4,"ok":true,"value":{"z":1,"a":2}})");
  EXPECT_EQ(frame_text(event_frame("game-exited", nullptr)), R"({"event":"game-exited","payload":null})");
}

}  // namespace
}  // namespace ql::shell
