#include "commands/utils/gpu/gpu.hpp"

#include <gtest/gtest.h>

#include "platform/game_capabilities.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_platform.hpp"

namespace ql {
namespace {

using platform::GpuAdapter;

struct MarkerCase {
  const char* name;
  std::string adapter;
  bool real;
  bool dedicated;
};
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class GpuMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(GpuMarkers, ClassifiesByLowerCasedName) {
  EXPECT_EQ(is_real_adapter(GetParam().adapter), GetParam().real);
  EXPECT_EQ(is_dedicated_adapter(GetParam().adapter), GetParam().dedicated);
}

INSTANTIATE_TEST_SUITE_P(Names, GpuMarkers,
                         ::testing::Values(MarkerCase{"intel_uhd", "Intel(R) UHD Graphics 770", true, false},
                                           MarkerCase{"geforce", "NVIDIA GeForce RTX 4070", true, true},
                                           MarkerCase{"intel_arc", "Intel(R) Arc(TM) A770 Graphics", true, true},
                                           MarkerCase{"radeon_igpu", "AMD Radeon(TM) Graphics", true, false},
                                           MarkerCase{"radeon_rx", "AMD Radeon RX 7800 XT", true, true},
                                           MarkerCase{"radeon_pro", "AMD RADEON PRO W7600", true, true},
                                           MarkerCase{"quadro", "Quadro P2000", true, true},
                                           MarkerCase{"basic_display", "Microsoft Basic Display Adapter", false, false},
                                           MarkerCase{"basic_render", "Microsoft Basic Render Driver", false, false},
                                           MarkerCase{"parsec", "Parsec Virtual Display Adapter", false, false},
                                           MarkerCase{"remote", "Microsoft Remote Display Adapter", false, false},
                                           MarkerCase{"displaylink", "DisplayLink USB Device", false, false},
                                           MarkerCase{"hyper_v", "Microsoft Hyper-V Video", false, false},
                                           MarkerCase{"citrix", "Citrix Indirect Display", false, false},
                                           MarkerCase{"capitals", "NVIDIA GEFORCE RTX 2060", true, true},
                                           // Full lower-casing: a dotted capital I becomes "i" and a combining dot.
                                           MarkerCase{"dotted_capital_i", "\u0130NTEL(R) ARC A380", true, false}),
                         ql::test::case_name);

struct InfoCase {
  const char* name;
  std::vector<GpuAdapter> adapters;
  GpuInfo expected;
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class BuildGpuInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(BuildGpuInfo, KeepsRealAdaptersAndPicksTheLargestDedicated) {
  EXPECT_EQ(build_gpu_info(GetParam().adapters), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BuildGpuInfo,
    ::testing::Values(InfoCase{"integrated_and_nvidia",
                               {{"Intel(R) UHD Graphics", 128}, {"NVIDIA GeForce GTX 1650", 4ull << 30}},
                               {"NVIDIA GeForce GTX 1650", {"Intel(R) UHD Graphics", "NVIDIA GeForce GTX 1650"}}},
                      InfoCase{"most_memory_wins",
                               {{"NVIDIA A", 8}, {"NVIDIA B", 16}, {"NVIDIA C", 4}},
                               {"NVIDIA B", {"NVIDIA A", "NVIDIA B", "NVIDIA C"}}},
                      InfoCase{"tie_goes_to_the_later",
                               {{"NVIDIA A", 0}, {"Radeon RX B", 0}},
                               {"Radeon RX B", {"NVIDIA A", "Radeon RX B"}}},
                      InfoCase{"virtual_never_dedicated",
                               {{"NVIDIA Virtual GPU", 99}, {"Intel UHD", 1}},
                               {std::nullopt, {"Intel UHD"}}},
                      InfoCase{"only_basic_display", {{"Microsoft Basic Display Adapter", 0}}, {std::nullopt, {}}},
                      InfoCase{"nothing", {}, {std::nullopt, {}}}),
    ql::test::case_name);

TEST(GetGpuInfo, AnswersTheListedAdaptersAsJson) {
  auto app = std::make_shared<test::FakeApp>();
  app->capabilities().gpu_adapters = std::make_shared<test::FixedGpuAdapters>(std::vector<GpuAdapter>{
      {"Intel(R) UHD Graphics", 0}, {"Parsec Virtual Display Adapter", 0}, {"NVIDIA GeForce RTX 3090", 1}});
  auto answer = get_gpu_info(*app).wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(
      answer->dump(),
      R"({"dedicated":"NVIDIA GeForce RTX 3090","adapters":["Intel(R) UHD Graphics","NVIDIA GeForce RTX 3090"]})");

  app->capabilities().gpu_adapters.reset();
  EXPECT_EQ(get_gpu_info(*app).wait()->dump(), R"({"dedicated":null,"adapters":[]})");
}

struct EnvCase {
  const char* name;
  bool enabled;
  std::map<std::string, std::string, std::less<>> env;
  std::vector<platform::EnvVar> expected;
};
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class GpuEnvPreference : public ::testing::TestWithParam<EnvCase> {};

TEST_P(GpuEnvPreference, AddsTheSwitchAndTheOffloadVariable) {
  MapEnv env(GetParam().env);
  const auto preference = platform::make_gpu_preference();
  EXPECT_EQ(gpu_env_preference(GetParam().enabled, env, preference.get()), GetParam().expected);
}

const std::string kArgs = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

INSTANTIATE_TEST_SUITE_P(
    Cases, GpuEnvPreference,
    ::testing::Values(EnvCase{"off", false, {{kArgs, "--x"}}, {}},
                      EnvCase{"unset", true, {}, {{kArgs, "--force_high_performance_gpu"}, {"DRI_PRIME", "1"}}},
                      EnvCase{"appended_untrimmed",
                              true,
                              {{kArgs, " --a "}},
                              {{kArgs, " --a  --force_high_performance_gpu"}, {"DRI_PRIME", "1"}}},
                      EnvCase{"blank_replaced",
                              true,
                              {{kArgs, " \t\u3000"}},
                              {{kArgs, "--force_high_performance_gpu"}, {"DRI_PRIME", "1"}}},
                      EnvCase{"not_utf8_replaced",
                              true,
                              {{kArgs, "--a\xFF"}},
                              {{kArgs, "--force_high_performance_gpu"}, {"DRI_PRIME", "1"}}},
                      EnvCase{
                          "switch_added_again",
                          true,
                          {{kArgs, "--force_high_performance_gpu"}},
                          {{kArgs, "--force_high_performance_gpu --force_high_performance_gpu"}, {"DRI_PRIME", "1"}}},
                      EnvCase{"players_offload_choice_kept",
                              true,
                              {{"DRI_PRIME", "pci-0000_03_00_0"}},
                              {{kArgs, "--force_high_performance_gpu"}}}),
    ql::test::case_name);

TEST(ApplyGpuPreference, TheGameGetsTheOffloadSwitchOnlyWhenOn) {
  auto app = std::make_shared<test::FakeApp>();
  EXPECT_TRUE(apply_gpu_preference(*app, "/games/stable", true).empty()) << "no platform preference, nothing";
  app->capabilities().gpu_preference = platform::make_gpu_preference();
  EXPECT_EQ(apply_gpu_preference(*app, "/games/stable", true), (std::vector<platform::EnvVar>{{"DRI_PRIME", "1"}}));
  EXPECT_TRUE(apply_gpu_preference(*app, "/games/stable", false).empty());
}

}  // namespace
}  // namespace ql
