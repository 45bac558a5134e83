// A destination that fills up, and a process killed mid-ingest: no file under
// a final name is ever incomplete.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_run.hpp"
#include "ingest_support.hpp"
#include "processing/ingest_engine.hpp"
#include "temp_home.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumora::testing::TempDir;

// sources[i] is copied to targets[i]. by_target lets a check start from a name found on disk and
// look up the bytes it must hold.
struct CardFiles {
  std::vector<std::string> sources, targets;
  std::map<std::string, std::string> by_target; // final name -> bytes
};

// Numbering from 1000 gives every name four digits. Sorting the sources as text then equals input
// order, and "GAME_1000" is always nine characters; checks in both tests rely on this. The index
// is also the seed, so each file differs.
CardFiles make_card(const fs::path& card, int files, std::size_t size) {
  CardFiles out;
  for (int i = 0; i < files; ++i) {
    const fs::path p = card / ("IMG_" + std::to_string(1000 + i) + ".CR3");
    const std::string bytes = filler_bytes(size, i);
    write_bytes(p, bytes);
    out.sources.push_back(p.string());
    out.targets.push_back("GAME_" + std::to_string(1000 + i) + ".CR3");
    out.by_target[out.targets.back()] = bytes;
  }
  return out;
}

IngestRequest request_for(const CardFiles& card, const fs::path& dest) {
  IngestRequest r;
  r.sources = card.sources;
  r.target_names = card.targets;
  r.dest = dest.string();
  r.run_id = "crash-run";
  return r;
}

TEST(IngestDiskFull, AFullDestinationStopsTheRunWithoutAHalfWrittenFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private tmpfs needs root";
  TempDir dir;
  // Room for more files than there are workers, so some land before it fills.
  const CardFiles card = make_card(dir / "card", 20, 1 << 20);
  const fs::path dest = dir / "small";
  fs::create_directories(dest);
  // The mount happens in a child process, so the test process keeps its own view of the file
  // systems and the small one disappears with the child.
  auto report = lumora::testing::run_in_child([&](lumora::testing::ChildReporter& r) {
    r.begin("mount");
    // The order matters: first a mount namespace of its own, then every mount made private so that
    // nothing spreads back to the host, and only then the tmpfs over dest.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=8m") != 0) {
      r.problem(std::string("no private tmpfs: ") + std::strerror(errno));
      return;
    }
    r.begin("ingest");
    // The database lies outside the small file system, so only the photos can fill it.
    auto pool = db::DbPool::open(dir / "lumora-local.db");
    TransferResult out = ingest_batch(*pool, nullptr, request_for(card, dest));
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) r.problem(what);
    };
    expect(out.disk_full.has_value(), "no disk_full record");
    // The checks below read the record, so there is nothing more to do without it.
    if (!out.disk_full) return;
    const DiskFullInfo& full = *out.disk_full;
    // 20 files of 1 MiB meet 8 MiB of space. How many land depends on the workers, so the check
    // only asks for some but not all.
    expect(out.succeeded > 0 && out.succeeded < 20, "copied " + std::to_string(out.succeeded));
    expect(full.copied == out.succeeded, "copied differs from succeeded");
    expect(full.not_copied == 20 - out.succeeded, "not_copied " + std::to_string(full.not_copied));
    expect(std::set<std::string>(full.not_copied_sources.begin(), full.not_copied_sources.end())
                   .count(full.first_source) == 1,
           "first source " + full.first_source + " is not among the files not copied");
    expect(std::is_sorted(full.not_copied_sources.begin(), full.not_copied_sources.end()),
           "not copied sources out of input order");
    expect(full.free_bytes.has_value(), "no free bytes");
    // Files left out for lack of space are reported in disk_full alone, not as failures or
    // cancellations too.
    expect(out.cancelled_sources.empty() && out.failed.empty(), "failures or cancellations");
    std::size_t names = 0;
    for (const auto& e : fs::directory_iterator(dest)) {
      ++names;
      const std::string name = e.path().filename().string();
      // Pending files start with a dot, so any such name here is a partial copy that was not
      // removed.
      expect(name.front() != '.', "left behind: " + name);
      auto it = card.by_target.find(name);
      expect(it != card.by_target.end() && read_bytes(e.path()) == it->second,
             "incomplete: " + name);
    }
    expect(names == static_cast<std::size_t>(out.succeeded), "files on disk differ from result");
  });
  lumora::testing::expect_no_failures(report);
  EXPECT_TRUE(report.finished);
}

// Gives a process id that no longer belongs to a running process. The wait is needed: until it is
// collected, an exited child still occupies its id.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(IngestKilled, NoFinalNameIsIncompleteAndTheNextRunClearsOnlyDeadRunsDebris) {
  TempDir dir;
  // Large files keep each copy going long enough for the kill to land in the middle of one.
  const CardFiles card = make_card(dir / "card", 12, 24 << 20);
  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child has its own database, so the later run starts from one that the kill never
    // touched.
    auto pool = db::DbPool::open(dir / "child.db");
    ingest_batch(*pool, nullptr, request_for(card, dest));
    ::_exit(0);
  }
  // Killed while a pending file is being written, or (on a fast disk) once some have landed.
  for (int i = 0; i < 20000 && pending_files(dest).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  for (const auto& e : fs::directory_iterator(dest)) {
    const std::string name = e.path().filename().string();
    // Partial data is allowed under a dot name; the promise covers final names only.
    if (name.front() == '.') continue;
    ASSERT_TRUE(card.by_target.count(name)) << name;
    EXPECT_EQ(read_bytes(e.path()), card.by_target.at(name)) << name << " is incomplete";
  }
  // Pending names read as a dot, the final name, a process id, a number and ".part". Only the one
  // with a dead id may be cleared. The live one carries this process's id, and the look-alike has
  // no id at all, so both must stay.
  const fs::path dead = dest / (".GAME_9.CR3." + std::to_string(dead_pid()) + ".3.part");
  const fs::path live = dest / (".GAME_8.CR3." + std::to_string(::getpid()) + ".4.part");
  const fs::path look_alike = dest / ".notes.part";
  for (const fs::path& p : {dead, live, look_alike})
    write_bytes(p, "half");

  auto pool = db::DbPool::open(dir / "lumora-local.db");
  TransferResult out = ingest_batch(*pool, nullptr, request_for(card, dest));
  // All 12 land again even if the killed run finished some: names it already took are not
  // replaced, and the new copies get a letter added.
  EXPECT_EQ(out.succeeded, 12);
  const std::vector<fs::path> left = pending_files(dest);
  // The killed child's own pending files must be gone as well, since its id is dead by now.
  EXPECT_EQ(std::set<fs::path>(left.begin(), left.end()), (std::set<fs::path>{look_alike, live}));
  for (const std::string& final_path : out.final_paths) {
    const std::string name = fs::path(final_path).filename().string();
    const std::string plain = name.substr(0, 9) + ".CR3"; // GAME_1000A.CR3 -> GAME_1000.CR3
    EXPECT_EQ(read_bytes(final_path), card.by_target.at(plain)) << name;
  }
}

} // namespace
} // namespace lumora::processing
