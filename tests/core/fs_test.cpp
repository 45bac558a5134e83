/*
 * Checks two ways to replace a file, write_file_atomic and write_file_durable, in temporary
 * folders. The tests over kWriters hold both to one contract: the new content is there whole, a
 * failure names its step, and no temporary file stays behind. The durable writer also takes a mode
 * and a hook that gets the open temporary file before it is filled; the tests use the hook to read
 * the mode, to break off the write and to learn the temporary name.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Writer = std::function<void(const fs::path&, std::string_view)>;

struct WriterCase {
  const char* name;
  Writer write;
};

const WriterCase kWriters[] = {
    {"atomic", [](const fs::path& p, std::string_view t) { write_file_atomic(p, text_bytes(t)); }},
    {"durable",
     [](const fs::path& p, std::string_view t) {
       // The returned code is about the sync of the folder; failures to write or rename are thrown
       // and reach failure_of().
       EXPECT_FALSE(write_file_durable(p, text_bytes(t))) << "folder sync";
     }},
};

// Names with a leading dot are listed too, so a forgotten temporary file would show up.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// The mask removes the file type: a regular file's 0100644 becomes 0644.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The step and cause of the writer's failure, or nothing when it wrote.
std::optional<std::pair<FileWriteError::Step, std::string>> failure_of(const Writer& write,
                                                                       const fs::path& target) {
  try {
    write(target, "new");
  } catch (const FileWriteError& e) {
    return std::pair{e.step(), e.cause()};
  }
  return std::nullopt;
}

TEST(FileWriters, ReplaceWholeAndLeaveOnlyTheTarget) {
  for (const WriterCase& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    const fs::path target = dir / "out.csv";
    w.write(target, "first version, the longer one");
    EXPECT_EQ(read_file(target), "first version, the longer one");
    // Shorter than the first text on purpose: writing over the old file without cutting it would
    // leave the old tail behind.
    w.write(target, "second");
    EXPECT_EQ(read_file(target), "second");
    w.write(target, "");
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.csv"});
  }
}

TEST(FileWriters, FailuresNameTheirStepAndLeaveNoTemporaryFile) {
  const struct {
    const char* name;
    std::function<fs::path(const TempDir&)> target; // made inside the folder
    FileWriteError::Step step;
    const char* cause;
  } cases[] = {
      {"folder that does not exist", [](const TempDir& d) { return d / "missing" / "out.csv"; },
       FileWriteError::Step::Write, "No such file or directory"},
      {"target that is a folder",
       [](const TempDir& d) {
         // The target exists as a folder, so the temporary file beside it can be written and only
         // the rename fails. The entry inside shows that the folder is left as it was.
         fs::create_directories(d / "taken" / "inside");
         return d / "taken";
       },
       FileWriteError::Step::Rename, "Is a directory"},
  };
  for (const WriterCase& w : kWriters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", w.name, c.name));
      TempDir dir;
      const fs::path target = c.target(dir);
      // Taken after c.target(), which may itself make folders.
      const auto before = names_in(dir.path());
      auto failed = failure_of(w.write, target);
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->first, c.step);
      EXPECT_EQ(failed->second, c.cause);
      EXPECT_EQ(names_in(dir.path()), before);
      if (fs::is_directory(target)) {
        EXPECT_EQ(names_in(target), std::set<std::string>{"inside"});
      }
    }
  }
}

TEST(WriteFileDurable, TheModeGivenIsTheModeOnDiskWhateverTheUmask) {
  TempDir dir;
  const fs::path target = dir / "secrets.dat";
  write_file(target, "old");
  ::chmod(target.c_str(), 0666);
  // With this umask a file created as 0644 would end up as 0600, so the mode has to be set
  // explicitly. The umask belongs to the whole process and is put back at the end.
  const mode_t old_umask = ::umask(0077);
  const struct {
    std::optional<mode_t> given;
    unsigned on_disk;
  } cases[] = {{std::nullopt, 0644}, {0600, 0600}, {0640, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_disk);
    std::vector<unsigned> temp_modes;
    auto observe = [&](int fd, const fs::path&) {
      struct stat st {};
      ::fstat(fd, &st);
      temp_modes.push_back(st.st_mode & 07777);
    };
    std::error_code folder_sync =
        c.given ? write_file_durable(target, text_bytes("x"), *c.given, observe)
                : write_file_durable(target, text_bytes("x"));
    EXPECT_FALSE(folder_sync);
    EXPECT_EQ(mode_of(target), c.on_disk);
    // From its first moment, before any byte is in it.
    if (c.given) {
      // A single entry also shows that the hook ran once. A temporary file opened wider and
      // narrowed later would fail here.
      EXPECT_EQ(temp_modes, std::vector<unsigned>{c.on_disk});
    }
  }
  ::umask(old_umask);
}

TEST(WriteFileDurable, AnInterruptedWriteKeepsTheOldFileAndPassesTheErrorOn) {
  TempDir dir;
  const fs::path target = dir / "secrets.dat";
  write_file(target, "old");
  fs::path seen;
  // Throws when the temporary file exists but the target has not been touched, the point at which
  // a crash must do no harm.
  auto power_cut = [&](int, const fs::path& temp) {
    seen = temp;
    throw std::runtime_error("power cut");
  };
  try {
    (void)write_file_durable(target, text_bytes("new"), 0600, power_cut);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "power cut");
  }
  // The temporary file has to lie beside its target, since a rename works only within one file
  // system.
  EXPECT_EQ(seen.parent_path(), dir.path());
  EXPECT_TRUE(seen.filename().string().starts_with(".secrets.dat.")) << seen;
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"secrets.dat"});
}

TEST(WriteFileDurable, NeverWritesThroughAFilePlantedUnderTheNextTemporaryName) {
  TempDir dir;
  const fs::path target = dir / "out.csv";
  fs::path first;
  (void)write_file_durable(target, text_bytes("1"), 0644,
                           [&](int, const fs::path& temp) { first = temp; });
  // The names count up from the one just used: plant a link under the next one.
  const std::string prefix = fmt::format(".out.csv.{}.", ::getpid());
  const std::string name = first.filename().string();
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  // stoull stops at the first character that is no digit: "7.tmp" gives 7, and the link is planted
  // under 8.
  const auto n = std::stoull(name.substr(prefix.size()));
  const fs::path planted = dir / fmt::format("{}{}.tmp", prefix, n + 1);
  write_file(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", planted);

  // The taken name must be passed over, not opened: following the link would put "2" into victim.
  EXPECT_FALSE(write_file_durable(target, text_bytes("2")));
  EXPECT_EQ(read_file(target), "2");
  EXPECT_EQ(read_file(dir / "victim"), "untouched");
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"out.csv", "victim", planted.filename().string()}));
}

} // namespace
} // namespace lumora
