/*
 * Runs the two log commands, activity_log_path and activity_log_append, through a harness, and
 * calls the helpers behind them directly. The command tests put a temporary home in place before
 * the harness starts, then compare the answered path and the bytes on disk with what they expect.
 * Pruning is bound to the first successful append of the process, so tests that share a process
 * share that state, and those that need a known start reset it first. The prune tests set
 * modification times by hand instead of waiting for files to age.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "command_harness.hpp"
#include "commands/activity_log.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::Harness;

// Stands in for each single CR or LF, so a CRLF pair becomes two marks in a row, not one.
const std::string kMark = " \u23CE ";

// Only builds the path; a test that needs the folder makes it itself or lets a command do so.
fs::path logs_folder(const testing::TempHome& home) {
  return home.path() / "data" / "com.lumora.local" / "logs";
}

// Sets a file's (or a link's own) modification time to days ago.
void age(const fs::path& p, int days) {
  auto when = system_clock::now() - std::chrono::hours(24 * days);
  timespec ts[2];
  // Access and modification time get the same whole second; the zeroed nanoseconds keep the value
  // exact.
  ts[0].tv_sec = ts[1].tv_sec = system_clock::to_time_t(when);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  // Without AT_SYMLINK_NOFOLLOW, ageing a link would date its target instead, and the link cases
  // of the prune test would check nothing. A failing ASSERT leaves only this helper, not the test
  // that called it.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Goes through local time because log files are named after the local date. std::tm counts years
// from 1900 and months from 0, so 2026-03 is stored as 126 and 2.
system_clock::time_point local_time(int y, int mon, int d, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applies; a fixed 0 or 1
  // could shift the result by an hour and, near midnight, into another day.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

TEST(ActivityLogLine, KeepsOneEntryOnOneLine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"two\nlines", "two" + kMark + "lines"},
      {"windows\r\nbreak", "windows" + kMark + kMark + "break"},
      {"\rold mac\r", kMark + "old mac" + kMark},
      {"émoji 📸 stays", "émoji 📸 stays"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(activity_log_line(c.in), c.out) << c.in;
}

// The two times are one second apart, so a name taken from UTC would fail one of the checks in a
// zone away from UTC.
TEST(ActivityLogFile, NamedAfterTheLocalDateAcrossMidnight) {
  fs::path dir = "/x/logs";
  EXPECT_EQ(activity_log_file(dir, local_time(2026, 3, 7, 23, 59, 59)),
            dir / "activity-2026-03-07.log");
  EXPECT_EQ(activity_log_file(dir, local_time(2026, 3, 8, 0, 0, 0)),
            dir / "activity-2026-03-08.log");
}

TEST(ActivityLogAppend, WritesLinesToTodaysFileAndAnswersItsPath) {
  testing::TempHome home;
  // An earlier test in the same process may already have used up the one pruning.
  reset_activity_log_prune_for_testing();
  Harness h(register_activity_log);

  Answer path = h.call("activity_log_path", "{}");
  ASSERT_TRUE(path.ok) << path.text;
  fs::path today = json::parse(path.text).get<std::string>();
  EXPECT_EQ(today, activity_log_file(logs_folder(home), system_clock::now()));
  EXPECT_TRUE(fs::is_directory(logs_folder(home))); // the folder is made, the file need not be
  EXPECT_FALSE(fs::exists(today));

  // An empty list still creates the file.
  Answer empty = h.call("activity_log_append", R"({"lines":[]})");
  ASSERT_TRUE(empty.ok) << empty.text;
  // Both commands answer with the same JSON string, so the raw texts can be compared before
  // parsing.
  EXPECT_EQ(empty.text, path.text);
  EXPECT_TRUE(fs::exists(today));
  EXPECT_EQ(testing::read_file(today), "");

  // The last entry is empty and must still give a line of its own, which is why the expected text
  // ends in two newlines.
  json lines = {"2026-03-07 14:05:09 SUCCESS Sent 12 photos", "2026-03-07 14:05:10 ERROR   a\r\nb",
                ""};
  Answer more = h.call("activity_log_append", json{{"lines", lines}}.dump());
  ASSERT_TRUE(more.ok) << more.text;
  EXPECT_EQ(json::parse(more.text).get<std::string>(), today.string());
  EXPECT_EQ(testing::read_file(today), "2026-03-07 14:05:09 SUCCESS Sent 12 photos\n"
                                       "2026-03-07 14:05:10 ERROR   a" +
                                           kMark + kMark + "b\n\n");

  // Appending adds to what is there.
  ASSERT_TRUE(h.call("activity_log_append", R"({"lines":["next"]})").ok);
  EXPECT_TRUE(testing::read_file(today).ends_with("b\n\nnext\n"));
}

TEST(ActivityLogAppend, ReportsBadArgumentsAndFolderErrors) {
  testing::TempHome home;
  Harness h(register_activity_log);

  Answer missing = h.call("activity_log_append", "{}");
  EXPECT_FALSE(missing.ok);
  // The error has to name the missing key, wherever in the text it stands.
  EXPECT_NE(missing.text.find("lines"), std::string::npos) << missing.text;

  // The logs folder cannot be made where a file stands.
  fs::create_directories(logs_folder(home).parent_path());
  // Only the parent is created as a folder; the last component becomes a plain file that blocks
  // the creation of the logs folder.
  testing::write_file(logs_folder(home), "not a folder");
  for (const char* cmd : {"activity_log_path", "activity_log_append"}) {
    Answer a = h.call(cmd, R"({"lines":["x"]})");
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_TRUE(a.text.starts_with("logs dir: ")) << a.text;
  }

  // Today's name taken by a folder: the open fails with the path and the reason.
  fs::remove(logs_folder(home));
  // The blocking file must be gone before create_directories can make the logs folder, and inside
  // it a folder with today's file name.
  fs::path today = activity_log_file(logs_folder(home), system_clock::now());
  fs::create_directories(today);
  Answer a = h.call("activity_log_append", R"({"lines":["x"]})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "open " + today.string() + ": Is a directory");
}

TEST(ActivityLogAppend, ConcurrentCallsNeverSplitALine) {
  testing::TempHome home;
  Harness h(register_activity_log);

  // 8 calls of 100 lines, each line a little over 3000 bytes, make about 300 KB per call, enough
  // for writes done piecemeal to interleave.
  constexpr int kCalls = 8, kLines = 100;
  std::vector<std::future<Answer>> calls;
  for (int c = 0; c < kCalls; ++c) {
    json lines = json::array();
    for (int i = 0; i < kLines; ++i)
      lines.push_back(fmt::format("call {} line {} ", c, i) + std::string(3000, 'a' + c));
    // All calls are started before the first result is awaited below; waiting inside this loop
    // would run them one after another.
    calls.push_back(h.start("activity_log_append", json{{"lines", lines}}.dump()));
  }
  std::string path;
  for (auto& f : calls) {
    Answer a = f.get();
    ASSERT_TRUE(a.ok) << a.text;
    path = json::parse(a.text).get<std::string>();
  }

  std::string text = testing::read_file(path);
  std::set<std::string> seen;
  std::size_t start = 0;
  // Walks the file newline by newline; start ends just past the last one, so comparing it with the
  // size afterwards proves that no unfinished line trails.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    int c = -1, i = -1;
    // The two numbers read from the start of the line are enough to rebuild it whole, filler
    // letter included, so a piece of another call's line inside it shows.
    ASSERT_EQ(std::sscanf(line.c_str(), "call %d line %d ", &c, &i), 2) << line.substr(0, 40);
    EXPECT_EQ(line, fmt::format("call {} line {} ", c, i) + std::string(3000, 'a' + c));
    // 20 characters cover the call and line numbers, at most 15 characters here, plus some filler,
    // so every line has its own key. A lost line leaves the set short of 800.
    seen.insert(line.substr(0, 20));
  }
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(seen.size(), std::size_t{kCalls * kLines});
}

// Ages of 15 and 13 days lie on either side of the limit. The file named 2020-01-02 is kept at 13
// days, so the modification time decides, not the date in the name.
TEST(ActivityLogPrune, DeletesOnlyOldActivityLogsAndNeverFollowsLinks) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  struct File {
    std::string name;
    int age_days;
    bool kept;
  } files[] = {
      {"activity-2020-01-01.log", 15, false},
      {"activity-2020-01-02.log", 13, true},
      {"activity-2026-03-07.log", 0, true},
      {"notes.txt", 15, true},
      {"activity.log", 15, true},
      {"activity-2020-01-01.log.bak", 15, true},
  };
  for (const auto& f : files) {
    testing::write_file(dir / f.name, "x\n");
    // Has to follow the write, which sets the modification time to now.
    age(dir / f.name, f.age_days);
  }
  // A fresh link to an old file stays, and the old file with it.
  testing::write_file(elsewhere / "old.log", "keep me");
  age(elsewhere / "old.log", 30);
  fs::create_symlink(elsewhere / "old.log", dir / "activity-fresh-link.log");
  // An old link to a fresh file goes, the file stays.
  testing::write_file(elsewhere / "fresh.log", "keep me too");
  fs::create_symlink(elsewhere / "fresh.log", dir / "activity-old-link.log");
  age(dir / "activity-old-link.log", 20);

  prune_activity_logs(dir.path(), system_clock::now());

  // symlink_status looks at the entry itself, while exists on the bare path would follow a link
  // and answer for its target.
  for (const auto& f : files)
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / f.name)), f.kept) << f.name;
  EXPECT_TRUE(fs::is_symlink(dir / "activity-fresh-link.log"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "activity-old-link.log")));
  EXPECT_EQ(testing::read_file(elsewhere / "old.log"), "keep me");
  EXPECT_EQ(testing::read_file(elsewhere / "fresh.log"), "keep me too");

  // A missing folder is not an error.
  prune_activity_logs(dir / "missing", system_clock::now());
}

TEST(ActivityLogPrune, RunsOnceAfterTheFirstAppendOfTheProcess) {
  testing::TempHome home;
  // Needed for the first append below to prune at all, whichever tests ran before in this process.
  reset_activity_log_prune_for_testing();
  Harness h(register_activity_log);
  fs::create_directories(logs_folder(home));
  fs::path first = logs_folder(home) / "activity-2020-01-01.log";
  fs::path second = logs_folder(home) / "activity-2020-01-02.log";

  testing::write_file(first, "old\n");
  age(first, 15);
  // Asking the path neither writes nor prunes.
  ASSERT_TRUE(h.call("activity_log_path", "{}").ok);
  EXPECT_TRUE(fs::exists(first));

  // A call that fails before writing does not use up the pruning.
  Answer bad = h.call("activity_log_append", R"({"lines":[1]})");
  // The number 1 is not a string, so the call fails on its arguments.
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(fs::exists(first));

  ASSERT_TRUE(h.call("activity_log_append", R"({"lines":["a"]})").ok);
  EXPECT_FALSE(fs::exists(first));

  testing::write_file(second, "old\n");
  // Just as old as the first file was; it survives the next append only because the pruning has
  // already run.
  age(second, 15);
  ASSERT_TRUE(h.call("activity_log_append", R"({"lines":["b"]})").ok);
  EXPECT_TRUE(fs::exists(second));
}

} // namespace
} // namespace lumora
