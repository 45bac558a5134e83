/*
 * Checks reading and writing of files at paths the user names, using real files, links, FIFOs and
 * folders in a temporary folder. Reads accept regular files up to a size limit, also through
 * links. Writes either replace the content in one call or go through a UserFileStream, which keeps
 * the bytes in a temporary file until commit. Refusals arrive as exceptions, whose messages the
 * tests search.
 */
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/user_file.hpp"
#include "odd_paths.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The marker for a call that did not throw shows up in the failure output in place of the expected
// message.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(UserFile, OpensARegularFileAndLinksToOne) {
  TempDir dir;
  write_file(dir.path() / "a.csv", "x,y\n");
  fs::create_symlink(dir.path() / "a.csv", dir.path() / "link.csv");
  for (const char* name : {"a.csv", "link.csv"}) {
    struct stat st {};
    // st receives the status of the file that was opened, so for link.csv it describes the regular
    // file behind the link.
    UniqueFd fd = open_user_file(dir.path() / name, &st);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    // Blocking again once handed out.
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << name;
    EXPECT_EQ(read_user_file(dir.path() / name, 100), "x,y\n") << name;
  }
}

TEST(UserFile, RefusesWhatIsNotAFileAtOnce) {
  TempDir dir;
  for (const auto& odd : testing::make_odd_paths(dir.path(), ".csv")) {
    // A refusal has to come without waiting: a plain open of a FIFO for reading, for one, blocks
    // until a writer turns up.
    const auto started = std::chrono::steady_clock::now();
    const std::string text = error_of([&] { (void)read_user_file(odd.path, 64 << 20); });
    EXPECT_NE(text.find(odd.error), std::string::npos) << odd.name << ": " << text;
    EXPECT_NE(text.find(odd.path.filename().string()), std::string::npos) << odd.name << ": " << text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << odd.name;
  }
}

TEST(UserFile, SizeLimitHoldsForTheWholeRead) {
  TempDir dir;
  write_file(dir.path() / "a.csv", std::string(2048, 'x'));
  // The limit is inclusive: 2048 bytes pass a limit of 2048, while a limit of 1024 is refused and
  // shown as 1 KiB.
  EXPECT_EQ(read_user_file(dir.path() / "a.csv", 2048).size(), 2048u);
  EXPECT_NE(error_of([&] { (void)read_user_file(dir.path() / "a.csv", 1024); })
                .find("a.csv is larger than 1 KiB"),
            std::string::npos);
}

TEST(UserFileWrite, NewAndExistingTargets) {
  TempDir dir;
  const fs::path fresh = dir.path() / "new.csv";
  // The result tests false for a write that went through; a target that can't be accepted is
  // reported by an exception instead.
  EXPECT_FALSE(write_user_file(fresh, text_bytes("one")));
  EXPECT_EQ(read_file(fresh), "one");

  // An existing file keeps its mode.
  const fs::path kept = dir.path() / "kept.csv";
  write_file(kept, "old");
  ::chmod(kept.c_str(), 0600);
  // 0600 is narrower than the usual mode of a new file, so a replacement that did not carry the
  // mode over would show below.
  EXPECT_FALSE(write_user_file(kept, text_bytes("two")));
  EXPECT_EQ(read_file(kept), "two");
  struct stat st {};
  ::stat(kept.c_str(), &st);
  // 07777 keeps the permission and special bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link is written through: it stays a link and its target has the bytes.
  const fs::path link = dir.path() / "link.csv";
  fs::create_symlink(kept, link);
  EXPECT_FALSE(write_user_file(link, text_bytes("three")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(kept), "three");

  // No temporary file stays behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // new.csv, kept.csv and link.csv make three.
  EXPECT_EQ(entries, 3);
}

TEST(UserFileWrite, RefusesTargetsThatAreNotFiles) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path fifo_link = dir.path() / "fifo-link.csv";
  fs::create_symlink(fifo, fifo_link);
  const fs::path dangling = dir.path() / "dangling.csv";
  fs::create_symlink(dir.path() / "nothing", dangling);
  fs::create_directories(dir.path() / "folder.csv");
  const struct {
    fs::path target;
    const char* error;
  } cases[] = {
      {fifo, "fifo.csv is not a regular file"},
      {fifo_link, "fifo-link.csv is not a regular file"},
      {dangling, "dangling.csv is a link to nothing"},
      {dir.path() / "folder.csv", "folder.csv is a folder"},
  };
  // The message names the path that was asked for, not what it leads to: the link to fifo.csv is
  // reported as fifo-link.csv.
  for (const auto& c : cases) {
    const std::string text = error_of([&] { (void)write_user_file(c.target, text_bytes("x")); });
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
  // A refusal must leave the target as it was. lstat looks at the entry itself, so a regular file
  // renamed over the FIFO would be noticed.
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST(UserFileWrite, AStreamLeavesNothingUnlessCommitted) {
  TempDir dir;
  const fs::path target = dir.path() / "big.zip";
  {
    // The block ends the stream without a commit, so its destructor has to remove the temporary
    // file before the checks that follow.
    UserFileStream stream(target);
    stream.write("partial");
    EXPECT_TRUE(fs::exists(stream.temp_path()));
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  {
    UserFileStream stream(target);
    stream.write("all ");
    stream.write("of it");
    EXPECT_FALSE(stream.commit());
  }
  EXPECT_EQ(read_file(target), "all of it");
}

} // namespace
} // namespace lumora
