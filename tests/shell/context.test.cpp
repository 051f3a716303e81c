#include "shell/context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "build_config.hpp"

namespace ql::shell {
namespace {

ContextInputs inputs(std::string version = "0.7.1", std::string api = "https://api.quillomarch.example") {
  static const EmbeddedAssetTable empty{};
  return ContextInputs{std::move(version), std::move(api), "cHVibGljIGtleQ==", &empty};
}

TEST(ApplicationContext, WindowMainAsDefined) {
  const auto context = build_application_context_from(inputs());
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig* main = context.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->label, "main");
  EXPECT_TRUE(main->create);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Quillomarch launcher");
  EXPECT_EQ(main->width, 1280.0);
  EXPECT_EQ(main->height, 720.0);
  EXPECT_FALSE(main->center);
  EXPECT_FALSE(main->resizable);
  EXPECT_FALSE(main->maximizable);
  EXPECT_TRUE(main->minimizable);
  EXPECT_TRUE(main->closable);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->shadow);
  EXPECT_TRUE(main->focus);
  EXPECT_TRUE(main->drag_drop_enabled);
  EXPECT_FALSE(main->zoom_hotkeys_enabled);
  EXPECT_TRUE(main->devtools);
  EXPECT_FALSE(main->incognito);
  EXPECT_FALSE(main->data_directory);
  EXPECT_FALSE(main->use_https_scheme);
  EXPECT_FALSE(main->additional_browser_args);
  EXPECT_FALSE(main->x || main->y || main->min_width || main->max_width);
  EXPECT_FALSE(main->fullscreen || main->maximized || main->transparent || main->always_on_top ||
               main->always_on_bottom || main->skip_taskbar);
  EXPECT_TRUE(main->focusable && main->scripts_enabled);
  EXPECT_FALSE(main->user_agent || main->background_color);
  EXPECT_EQ(context.window("Main"), nullptr);
}

TEST(ApplicationContext, IdentityAndUpdater) {
  const auto context = build_application_context_from(inputs("0.7.1", "http://127.0.0.1:8123"));
  EXPECT_EQ(context.identity.product_name, "Quillomarch launcher");
  EXPECT_EQ(context.identity.version, "0.7.1");
  EXPECT_EQ(context.identity.identifier, "com.quillomarch.launcher");
  EXPECT_EQ(context.package_version, (updater::SemVer{0, 7, 1, "", ""}));
  // A demo build against a loopback http API still starts; https is the updater's rule when it checks.
  EXPECT_EQ(context.updater.endpoints, std::vector<std::string>{"http://127.0.0.1:8123/launcher/updater.json"});
  EXPECT_EQ(context.updater.install_mode, "passive");
  EXPECT_FALSE(context.updater.dangerous_insecure_transport_protocol);
  EXPECT_EQ(context.plugin_settings, nlohmann::json::parse(R"({"updater": {
      "endpoints": ["http://127.0.0.1:8123/launcher/updater.json"], "pubkey": "cHVibGljIGtleQ==",
      "windows": {"installMode": "passive"}}})"));
  EXPECT_FALSE(context.content_security_policy);
  EXPECT_EQ(context.frontend_dist, "../dist");
  EXPECT_EQ(context.bundle_icons.size(), 6u);
  EXPECT_EQ(context.permissions.allowed.size(), 126u);
}

TEST(ApplicationContext, AnUpdaterEndpointOfItsOwnReplacesTheApiOne) {
  const auto context = build_application_context_from(inputs("0.7.1", "http://127.0.0.1:48213"),
                                                      "https://127.0.0.1:48214/launcher/updater.json");
  EXPECT_EQ(context.updater.endpoints, std::vector<std::string>{"https://127.0.0.1:48214/launcher/updater.json"});
  EXPECT_EQ(context.plugin_settings["updater"]["endpoints"],
            nlohmann::json::array({"https://127.0.0.1:48214/launcher/updater.json"}));
}

TEST(ApplicationContext, BuildTimeInputsComeFromTheConfiguration) {
  const auto built = build_time_inputs();
  EXPECT_EQ(built.version, build::kVersion);
  EXPECT_EQ(built.api_base_url, build::kApiBaseUrl);
  EXPECT_EQ(built.updater_pubkey, build::kUpdaterPubkey);
  const auto context =
      build_application_context_from(ContextInputs{built.version, built.api_base_url, built.updater_pubkey, nullptr});
  EXPECT_EQ(context.updater.endpoints.at(0), std::string(build::kApiBaseUrl) + "/launcher/updater.json");
}

TEST(ApplicationContext, WindowIconIsRgbaWithTransparentCorners) {
  const auto context = build_application_context_from(inputs());
  ASSERT_EQ(context.window_icon.size(), 9216u);
  EXPECT_EQ(context.window_icon[3], 0) << "top-left corner is transparent";
  const std::size_t centre = (24 * 48 + 24) * 4;
  EXPECT_EQ(context.window_icon[centre + 3], 0xff) << "centre is opaque";
}

TEST(ApplicationContext, TheBundleIconFilesItNamesExist) {
  const auto read = [](const std::string& name) {
    std::ifstream in(std::filesystem::path(QL_SOURCE_DIR) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto be32 = [](const std::string& b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | static_cast<unsigned char>(b[at + 3]);
  };
  struct Case {
    std::string name;
    std::string magic;
    std::uint32_t side;  // PNG width and height; 0 for the containers
  };
  const std::vector<Case> cases{
      {"icons/32x32.png", "\x89PNG\r\n\x1a\n", 32},
      {"icons/128x128.png", "\x89PNG\r\n\x1a\n", 128},
      {"icons/128x128@2x.png", "\x89PNG\r\n\x1a\n", 256},
      {"icons/icon.png", "\x89PNG\r\n\x1a\n", 512},
      {"icons/icon.icns", "icns", 0},
      {"icons/icon.ico", std::string("\0\0\1\0", 4), 0},
  };
  const auto context = build_application_context_from(inputs());
  ASSERT_EQ(context.bundle_icons.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(context.bundle_icons[i], c.name);
    const std::string bytes = read(c.name);
    ASSERT_GT(bytes.size(), 24u) << c.name << " is missing";
    EXPECT_TRUE(bytes.starts_with(c.magic)) << c.name;
    if (c.side != 0) {
      EXPECT_EQ(be32(bytes, 16), c.side) << c.name << " width";
      EXPECT_EQ(be32(bytes, 20), c.side) << c.name << " height";
    }
    if (c.magic == "icns") {
      EXPECT_EQ(be32(bytes, 4), bytes.size()) << "the container's length";
    }
  }
}

TEST(ApplicationContext, VersionThatIsNotSemanticThrows) {
  for (std::string bad : {"0.7", "v0.7.1", "0.07.1", "0.7.1-", "0.7.1+", "", "0.7.1.2", "a.b.c", "0.7.1-01"})
    EXPECT_THROW(build_application_context_from(inputs(bad)), std::runtime_error) << bad;
}

}  // namespace
}  // namespace ql::shell
