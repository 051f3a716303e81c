// The updater plugin's commands as the page calls them, through the router and a headless host.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/headless/headless_host.hpp"
#include "shell/router.hpp"
#include "shell/updater/updater.hpp"
#include "signing.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::shell::updater {
namespace {

using nlohmann::json;

struct Answer {
  bool ok = false;
  json value;
};

class PluginTest : public ::testing::Test {
 protected:
  PluginTest()
      : server_(dir_ / "ca.pem"), key_(test::make_key_pair(dir_.path(), "launcher")), permissions_(page_permissions()) {
    test::write_bytes(target_, "old launcher");
    Settings settings;
    settings.endpoint = server_.url("/launcher/updater.json");
    settings.pubkey = key_.pubkey;
    settings.current_version = "0.7.1";
    settings.target = "linux-x86_64";
    settings.ca_file = dir_ / "ca.pem";
    settings.install_target = target_;
    settings.may_replace_running_executable = false;
    settings.flags = &flags_;
    settings.restart = [this](const std::filesystem::path& installed) -> Outcome<void> {
      if (during_restart_) during_restart_();
      std::lock_guard lock(mutex_);
      restarted_.push_back(installed);
      return {};
    };
    HeadlessOptions options;
    options.updater = std::make_shared<Updater>(std::move(settings));
    host_ = std::make_shared<HeadlessHost>(std::move(options));
    router_ = std::make_unique<Router>(permissions_, launcher_plugins(), nullptr);
    host_->listeners().listen(kProgressEvent);
  }

  // Offers `version` with a package signed for it.
  void offer(const std::string& version, const std::string& package) {
    const auto file = dir_ / "package.bin";
    test::write_bytes(file, package);
    const std::string signature = test::sign_file(key_, file, "version:" + version);
    server_.route("/package.bin", {200, {}, package});
    server_.route("/launcher/updater.json", {200,
                                             {},
                                             json{{"version", version},
                                                  {"notes", "n"},
                                                  {"pub_date", "2026-10-03T10:00:00Z"},
                                                  {"url", server_.url("/package.bin")},
                                                  {"signature", signature}}
                                                 .dump()});
  }

  Answer call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Request request{name, std::move(args), Resolver([promise](bool ok, json value) {
                      promise->set_value(Answer{ok, value});
                    }),
                    host_};
    router_->route(std::move(request), Caller{}, *host_);
    // A limit, not a measure: the answer comes from a task thread.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      ADD_FAILURE() << name << " never answered";
    return future.get();
  }

  std::vector<PageValue> progress_events() const {
    std::vector<PageValue> payloads;
    for (const auto& event : host_->events())
      if (event.name == kProgressEvent) payloads.push_back(event.payload);
    return payloads;
  }

  test::TempDir dir_;
  test::TlsServer server_;
  test::KeyPair key_;
  PagePermissions permissions_;
  OperationFlags flags_;
  std::filesystem::path target_ = dir_ / "launcher";
  std::shared_ptr<HeadlessHost> host_;
  std::unique_ptr<Router> router_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> restarted_;
  std::function<void()> during_restart_;
};

TEST_F(PluginTest, CheckThenInstallReportsThreeStepsAndRestarts) {
  const std::string package(100'000, 'p');
  offer("0.7.2", package);
  const Answer checked = call("plugin:updater|check", {{"timeout", 10000}});
  ASSERT_TRUE(checked.ok) << checked.value;
  const auto rid = checked.value.at("rid").get<std::uint64_t>();
  EXPECT_EQ(checked.value, (json{{"rid", rid},
                                 {"version", "0.7.2"},
                                 {"currentVersion", "0.7.1"},
                                 {"date", "2026-10-03T10:00:00Z"},
                                 {"body", "n"}}));

  const Answer installed = call("plugin:updater|download_and_install", {{"rid", rid}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_TRUE(installed.value.is_null());
  EXPECT_EQ(test::read_bytes(target_), package);
  EXPECT_EQ(restarted_, std::vector<std::filesystem::path>{target_});

  const auto events = progress_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            (PageValue{{"rid", rid}, {"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (PageValue{{"rid", rid}, {"event", "Finished"}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].at("event"), "Progress");
    EXPECT_EQ(events[i].at("rid"), rid);
    received += events[i].at("data").at("chunkLength").get<std::uint64_t>();
  }
  EXPECT_EQ(received, package.size());
}

TEST_F(PluginTest, OnlyTheLatestHandleInstalls) {
  offer("0.7.2", "first");
  const Answer first = call("plugin:updater|check", {{"timeout", 10000}});
  offer("0.7.3", "second");
  const Answer second = call("plugin:updater|check", {{"timeout", 10000}});
  ASSERT_TRUE(first.ok && second.ok);
  ASSERT_NE(first.value.at("rid"), second.value.at("rid"));

  const Answer old = call("plugin:updater|download_and_install", {{"rid", first.value.at("rid")}});
  EXPECT_FALSE(old.ok);
  EXPECT_NE(old.value.get<std::string>().find("is offered; check again"), std::string::npos) << old.value;
  EXPECT_EQ(test::read_bytes(target_), "old launcher");

  // A check that fails keeps the handle.
  server_.route("/launcher/updater.json", {500, {}, "down"});
  const Answer failed = call("plugin:updater|check", {{"timeout", 10000}});
  ASSERT_FALSE(failed.ok);
  const Answer latest = call("plugin:updater|download_and_install", {{"rid", second.value.at("rid")}});
  EXPECT_TRUE(latest.ok) << latest.value;
  EXPECT_EQ(test::read_bytes(target_), "second");
}

// A check that finds no update any more (no content, or nothing newer) withdraws the held offer.
TEST_F(PluginTest, AWithdrawnOfferDropsItsHandle) {
  struct Row {
    const char* name;
    test::TlsResponse manifest;
  };
  const Row rows[] = {
      {"no content", {204, {}, ""}},
      {"not newer", {200, {}, json{{"version", "0.7.1"}}.dump()}},
  };
  for (const Row& row : rows) {
    offer("0.7.2", "first");
    const Answer first = call("plugin:updater|check", {{"timeout", 10000}});
    ASSERT_TRUE(first.ok) << row.name << first.value;
    server_.route("/launcher/updater.json", row.manifest);
    const Answer none = call("plugin:updater|check", {{"timeout", 10000}});
    ASSERT_TRUE(none.ok) << row.name << none.value;
    EXPECT_TRUE(none.value.is_null()) << row.name;
    const Answer old = call("plugin:updater|download_and_install", {{"rid", first.value.at("rid")}});
    EXPECT_FALSE(old.ok) << row.name;
    EXPECT_NE(old.value.dump().find("is offered; check again"), std::string::npos) << row.name << old.value;
    EXPECT_EQ(test::read_bytes(target_), "old launcher") << row.name;
  }
}

// The caption's update button and the about tab check on their own: a second check that finds the
// same offer keeps the handle the first one gave, so installing with it still works.
TEST_F(PluginTest, TheSameOfferKeepsItsHandle) {
  offer("0.7.2", "first");
  const Answer first = call("plugin:updater|check", {{"timeout", 10000}});
  const Answer again = call("plugin:updater|check", {{"timeout", 10000}});
  ASSERT_TRUE(first.ok && again.ok) << first.value << again.value;
  EXPECT_EQ(first.value.at("rid"), again.value.at("rid"));
  const Answer installed = call("plugin:updater|download_and_install", {{"rid", first.value.at("rid")}});
  EXPECT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(test::read_bytes(target_), "first");

  // A changed manifest is another offer: the held handle goes.
  offer("0.7.3", "second");
  const Answer changed = call("plugin:updater|check", {{"timeout", 10000}});
  ASSERT_TRUE(changed.ok) << changed.value;
  EXPECT_NE(changed.value.at("rid"), first.value.at("rid"));
  const Answer old = call("plugin:updater|download_and_install", {{"rid", first.value.at("rid")}});
  EXPECT_FALSE(old.ok);
  EXPECT_EQ(test::read_bytes(target_), "first");
}

TEST_F(PluginTest, RefusalsAnswerTexts) {
  offer("0.7.2", "package");
  const Answer checked = call("plugin:updater|check", {});
  ASSERT_TRUE(checked.ok) << checked.value;
  const json rid = checked.value.at("rid");
  struct Row {
    const char* name;
    json args;
    const char* text;
  };
  const Row rows[] = {
      {"plugin:updater|download", {{"rid", rid}}, "Command plugin:updater|download is not supported by this shell"},
      {"plugin:updater|install", {{"rid", rid}}, "Command plugin:updater|install is not supported by this shell"},
      {"plugin:updater|check", {{"timeout", "soon"}}, "invalid args `timeout` for command `plugin:updater|check`"},
      {"plugin:updater|check", {{"timeout", 0}}, "a whole number from 1"},
      {"plugin:updater|download_and_install", json::object(), "missing field `rid`"},
      {"plugin:updater|download_and_install", {{"rid", -1}}, "invalid args `rid`"},
  };
  for (const Row& row : rows) {
    const Answer answer = call(row.name, row.args);
    EXPECT_FALSE(answer.ok) << row.name;
    ASSERT_TRUE(answer.value.is_string()) << answer.value;
    EXPECT_NE(answer.value.get<std::string>().find(row.text), std::string::npos) << answer.value;
  }
  flags_.download_in_progress = true;
  const Answer busy = call("plugin:updater|download_and_install", {{"rid", rid}});
  flags_.download_in_progress = false;
  EXPECT_EQ(busy.value, json("A download is running"));
  EXPECT_EQ(test::read_bytes(target_), "old launcher");
  EXPECT_TRUE(progress_events().empty());
}

// The install keeps the gate until the restart, which would cut off a game download started after the
// package was in place; the answer comes once the gate is free again.
TEST_F(PluginTest, TheGateStaysClaimedUntilTheRestart) {
  offer("0.7.2", std::string(10'000, 'p'));
  const Answer checked = call("plugin:updater|check", {{"timeout", 10000}});
  ASSERT_TRUE(checked.ok) << checked.value;
  std::string during;
  during_restart_ = [&] {
    auto claim = claim_or_refuse(Operation::Download, flags_);
    during = claim ? "claimed" : claim.error().message;
  };
  const Answer installed = call("plugin:updater|download_and_install", {{"rid", checked.value.at("rid")}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(during, "The launcher is being updated");
  EXPECT_TRUE(claim_operation(Operation::Download, flags_));

  flags_.uninstall_in_progress = true;
  const Answer busy = call("plugin:updater|download_and_install", {{"rid", checked.value.at("rid")}});
  flags_.uninstall_in_progress = false;
  EXPECT_EQ(busy.value, json("The game is being uninstalled"));
}

}  // namespace
}  // namespace ql::shell::updater
