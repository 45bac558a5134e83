/*
 * Checks trash_paths against a private trash folder: files that can be moved must turn up there,
 * and a refused one must stay put and be named in the returned error. The fixture gives each test
 * its own working folder beside that trash, and LogCapture shows what was logged meanwhile.
 */
#include "platform/trash.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "log_capture.hpp"
#include "temp_home.hpp"
#include "trash_home.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// Nothing reads this value; it exists so that private_trash_home() is called during static
// initialisation.
[[maybe_unused]] const bool kTrashHomeSet = !testing::private_trash_home().empty();

class Trash : public ::testing::Test {
protected:
  Trash()
      : dir(testing::private_trash_home() /
            ("case-" + std::to_string(::getpid()) + "-" + std::to_string(n++))) {
    fs::create_directories(dir);
  }
  ~Trash() override {
    std::error_code ec;
    // A folder without write permission would keep remove_all from deleting its files. The error
    // code absorbs the failure in tests that made no "ro".
    fs::permissions(dir / "ro", fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  fs::path touch(const fs::path& p) {
    testing::write_file(p, "x");
    return p;
  }
  fs::path trashed(const std::string& name) {
    return testing::private_trash_home() / "data/Trash/files" / name;
  }

  // Together with the process id this keeps folders apart, both between tests and between parallel
  // runs: process 4321 starts with case-4321-0.
  static inline int n = 0;
  fs::path dir;
};

TEST_F(Trash, MovesEachFileToTheTrashAndCountsVanishedOnesAsDone) {
  fs::path a = touch(dir / "trash-a.jpg");
  fs::create_directories(dir / "sub");
  fs::path b = touch(dir / "sub/trash-b.jpg");
  EXPECT_EQ(trash_paths({}), std::nullopt);
  testing::LogCapture log;
  // The second path spells b with a "..", and the third never existed.
  EXPECT_EQ(trash_paths({a, dir / "sub/../sub/trash-b.jpg", dir / "vanished.jpg"}), std::nullopt);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(trashed("trash-a.jpg")));
  EXPECT_TRUE(fs::exists(trashed("trash-b.jpg")));
  EXPECT_FALSE(log.contains("trash:"));
}

TEST_F(Trash, ARefusedFileStaysAndFailsTheCall) {
  fs::path ro = dir / "ro";
  fs::create_directories(ro);
  fs::path kept1 = touch(ro / "kept-1.jpg");
  fs::path kept2 = touch(ro / "kept-2.jpg");
  fs::path moved = touch(dir / "moved.jpg");
  // The read-only flag takes effect only on a remount of an existing bind mount, hence two mount
  // calls below.
  bool bound = false;
  if (::geteuid() == 0) {
    // Root writes everywhere: only a read-only mount refuses it.
    bound = ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    // The first mount may have worked and the second failed, so it is detached before skipping.
    if (!bound) {
      ::umount2(ro.c_str(), MNT_DETACH);
      GTEST_SKIP() << "no read-only bind mount here";
    }
  } else {
    // Without write permission on the folder its files can be seen but not moved out.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  }
  testing::LogCapture log;
  std::optional<std::string> error;
  {
#ifdef __SANITIZE_ADDRESS__
    // GIO's local trash (GLib 2.74) drops the escaped path and info text it
    // built when it refuses a move; the GFile and GError are ours and freed.
    __lsan::ScopedDisabler gio_refusal_leaks;
#endif
    // The movable file sits between two refused ones, so a refusal must not stop the rest.
    error = trash_paths({kept1, moved, kept2});
  }
  // Unmounted before the first ASSERT, which could leave the test early with the mount in place.
  if (bound) ::umount2(ro.c_str(), MNT_DETACH);
  ASSERT_TRUE(error.has_value());
  // The error starts with the first refused path; the second is only counted.
  EXPECT_EQ(error->rfind(kept1.string() + ": ", 0), 0u) << *error;
  EXPECT_NE(error->find("(and 1 more)"), std::string::npos) << *error;
  EXPECT_TRUE(fs::exists(kept1));
  EXPECT_TRUE(fs::exists(kept2));
  EXPECT_FALSE(fs::exists(moved));
  std::string text = log.text();
  EXPECT_NE(text.find("trash: direct move refused " + kept1.string() + ": "), std::string::npos)
      << text;
  EXPECT_EQ(text.find("refused " + kept2.string()), std::string::npos) << text;
}

} // namespace
} // namespace lumora::platform
