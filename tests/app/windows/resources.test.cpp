// The resources the Windows programs carry, read from each built program as the system reads them: the
// manifest (per-monitor DPI awareness, long paths, the version 6 common controls) and the application icon with every
// image of icons/icon.ico.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {{"Extract", QL_EXTRACT_TOOL}, {"Verify", QL_VERIFY_TOOL}, {"Launcher", QL_LAUNCHER}};

class ResourcesTest : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    module_ = ::LoadLibraryExA(GetParam().path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetParam().path << ": error " << ::GetLastError();
  }
  void TearDown() override {
    if (module_) ::FreeLibrary(module_);
  }

  std::string resource(LPCWSTR type) const {
    HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(1), type);
    if (!found) return {};
    HGLOBAL loaded = ::LoadResource(module_, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    return bytes ? std::string(bytes, ::SizeofResource(module_, found)) : std::string();
  }

  HMODULE module_ = nullptr;
};

TEST_P(ResourcesTest, TheManifestAsksForPerMonitorScaleAndLongPaths) {
  const std::string manifest = resource(RT_MANIFEST);
  ASSERT_FALSE(manifest.empty()) << "no manifest resource";
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
  // The task dialogs with the page's button labels are in the version 6 common controls.
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
}

// The icon group lists as many images as the icon file holds (its header's count, bytes 4 and 5).
TEST_P(ResourcesTest, TheIconIsTheApplicationIcon) {
  std::ifstream in(QL_ICON_FILE, std::ios::binary);
  const std::string icon{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(icon.size(), 6u);
  const std::string group = resource(RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u) << "no icon group";
  EXPECT_EQ(group.substr(0, 6), icon.substr(0, 6));
  const int count = static_cast<unsigned char>(icon[4]) | static_cast<unsigned char>(icon[5]) << 8;
  EXPECT_GT(count, 0);
  EXPECT_EQ(group.size(), 6u + 14u * count);  // one 14-byte entry per image
}

INSTANTIATE_TEST_SUITE_P(Programs, ResourcesTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
