// A folder tree far deeper than the process has descriptors, uninstalled and moved across file systems
// on threads with a small stack. The program is built without UBSan's vptr check: its probe of memory
// needs a pipe, and where descriptors run out it reports "invalid vptr" at changing places.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <charconv>
#include <optional>
#include <string>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "commands/utils/install_dir/install_dir.hpp"
#include "lib/folder_tree.hpp"
#include "tests/commands/utils/install_fixture.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

// Deeper than the usual descriptor limits, and than a 1 MiB stack holds frames of a walk by recursion
// (about 8,000).
constexpr std::size_t kLevels = 40'000;
// Descriptors left free above those open when a case starts: the walks need a few dozen at most.
constexpr rlim_t kSpareDescriptors = 64;
constexpr std::size_t kThreadStack = std::size_t{1} << 20;

class DeepTree : public test::InstallTest {
 public:
  // Every thread started from here on, the task runtime's included, gets the small stack.
  void SetUp() override {
    ASSERT_EQ(::pthread_getattr_default_np(&default_attributes_), 0);
    pthread_attr_t small;
    ::pthread_attr_init(&small);
    ::pthread_attr_setstacksize(&small, kThreadStack);
    ASSERT_EQ(::pthread_setattr_default_np(&small), 0);
    ::pthread_attr_destroy(&small);
    InstallTest::SetUp();
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors_), 0);
  }

  void TearDown() override {
    ::setrlimit(RLIMIT_NOFILE, &descriptors_);
    for (const auto& folder : made_) (void)remove_tree(folder);  // what a failed case left
    ::pthread_setattr_default_np(&default_attributes_);
    ::pthread_attr_destroy(&default_attributes_);
    InstallTest::TearDown();
  }

  // From here on no descriptor above those open now and kSpareDescriptors more can be opened.
  void limit_descriptors() {
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const std::string name = entry.path().filename().string();
      int fd = 0;
      std::from_chars(name.data(), name.data() + name.size(), fd);
      highest = std::max(highest, fd);
    }
    rlimit limited = descriptors_;
    limited.rlim_cur = static_cast<rlim_t>(highest) + 1 + kSpareDescriptors;
    ASSERT_LT(limited.rlim_cur, kLevels);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
  }

  fs::path made(fs::path folder) { return made_.emplace_back(std::move(folder)); }

  // A folder on /dev/shm, where a folder's removal is quick; nothing when /dev/shm is the temporary
  // folder's device, or missing.
  std::optional<fs::path> other_device() {
    struct stat tmp_facts {
    }, shm_facts{};
    if (::stat("/dev/shm", &shm_facts) != 0 || ::stat(tmp.path().c_str(), &tmp_facts) != 0 ||
        tmp_facts.st_dev == shm_facts.st_dev)
      return std::nullopt;
    const fs::path folder = made(fs::path("/dev/shm") / tmp.path().filename());
    fs::create_directories(folder);
    return folder;
  }

 private:
  pthread_attr_t default_attributes_{};
  rlimit descriptors_{};
  std::vector<fs::path> made_;
};

// Installed on /dev/shm where it can be: removing 40,000 folders from a disk that discards every freed
// block takes minutes.
TEST_F(DeepTree, TheUninstallRemovesIt) {
  const fs::path base = other_device().value_or(tmp.path()) / "quillomarch";
  install(base, "beta");
  test::make_deep_tree(made(base / "beta") / "Saves", kLevels);
  ASSERT_TRUE(test::holds_deep_tree(base / "beta" / "Saves", kLevels));
  store_install_dir(base.string());
  limit_descriptors();
  const auto removed = uninstall_game(*app, "beta");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(base / "beta"));
  EXPECT_EQ(events("game-uninstalled").size(), 1u);
}

// The move measures, copies, verifies and removes the source: every walk of the tree reaches its bottom.
TEST_F(DeepTree, TheMoveAcrossFileSystemsCopiesItAndRemovesTheSource) {
  const auto target = other_device();
  if (!target) GTEST_SKIP() << "/dev/shm is not another device here";
  const fs::path old_base = tmp.path() / "old" / "quillomarch";
  install(old_base, "stable");
  test::make_deep_tree(made(old_base / "stable") / "Saves", kLevels);
  store_install_dir(old_base.string());
  limit_descriptors();

  const auto info = set_install_dir(*app, target->string());
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ((*info)["warning"], nullptr);
  EXPECT_EQ(stored_install_dir(), (*target / "quillomarch").string());
  EXPECT_TRUE(test::holds_deep_tree(*target / "quillomarch" / "stable" / "Saves", kLevels));
  EXPECT_TRUE(fs::exists(*target / "quillomarch" / "stable" / "Saves" / "data.bin"));
  EXPECT_FALSE(fs::exists(old_base));
  EXPECT_EQ(events("migration-progress").back(), 100);
}

}  // namespace
}  // namespace ql
