// The Locked flag of a protected photo: the owner's write bit. A write makes the
// file writable for its duration and puts back exactly the mode it had.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "platform/locked_flag.hpp"
#include "temp_home.hpp"

namespace lumora::platform {
namespace {

using lumora::testing::TempDir;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(LockedFlag, AWriteSeesAWritableFileAndLeavesTheModeItFound) {
  struct Case {
    mode_t mode;
    mode_t during;
  };
  // Group or others may write a locked photo: still locked, as its owner cannot.
  const std::vector<Case> cases = {{0444, 0644}, {0400, 0600}, {0464, 0664},
                                   {0644, 0644}, {0600, 0600}, {0755, 0755}};
  TempDir dir;
  for (const auto& c : cases) {
    const auto p = dir / "photo.jpg";
    lumora::testing::write_file(p, "x");
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    EXPECT_EQ(mode_is_locked(c.mode), (c.mode & S_IWUSR) == 0);
    WriteLockGuard guard = unlock_for_write(p);
    EXPECT_EQ(mode_of(p), c.during) << std::oct << c.mode;
    relock_after_write(guard);
    EXPECT_EQ(mode_of(p), c.mode) << std::oct << c.mode;
  }
}

TEST(LockedFlag, MissingFilesAndRefusedChanges) {
  TempDir dir;
  lumora::testing::LogCapture logs;
  WriteLockGuard none = unlock_for_write(dir / "new.xmp");
  EXPECT_FALSE(none.restore_mode);
  relock_after_write(none);
  EXPECT_EQ(logs.text(), "");

  const auto p = dir / "locked.jpg";
  lumora::testing::write_file(p, "x");
  ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
  EXPECT_TRUE(set_file_unlocked(p)); // was locked
  EXPECT_EQ(mode_of(p), 0644u);
  EXPECT_FALSE(set_file_unlocked(p)); // unlocked already: nothing changes
  EXPECT_EQ(mode_of(p), 0644u);
  EXPECT_THROW(set_file_unlocked(dir / "gone.jpg"), std::system_error);

  ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
  set_chmod_hook_for_tests([](const char*, mode_t) {
    errno = EROFS;
    return -1;
  });
  WriteLockGuard refused = unlock_for_write(p);
  EXPECT_THROW(set_file_unlocked(p), std::system_error);
  set_chmod_hook_for_tests({});
  EXPECT_FALSE(refused.restore_mode);
  EXPECT_TRUE(logs.contains("could not make " + p.string() +
                            " writable for a write: Read-only file system"));
  EXPECT_EQ(mode_of(p), 0444u);
}

} // namespace
} // namespace lumora::platform
