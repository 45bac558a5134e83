/*
 * Exercises the reservation of number ranges for files sent to FTP folders. The tests insert a
 * destination with a start number and a mode, reserve ranges through ftp_reserve_seq, and then
 * read back two stored values: the folder's next number and the destination's start. The answer to
 * a reservation is the first number of the range, and the folder's counter moves just past its
 * end. In manual mode the start stays put, while in continue mode it moves along with the
 * counters. The concurrent test calls the database function directly from two threads.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/delivery.hpp"

using namespace lumora;
using namespace lumora::testing;

namespace {

class SequenceTest : public CommandDbTest {
protected:
  SequenceTest() : CommandDbTest(register_ftp) {}

  // The insert and last_insert_rowid run on the same held writer, so no other insert can slip
  // between them and change the id. The writer is given back on return.
  std::int64_t destination(std::int64_t start, const std::string& mode) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO ftp_destinations (name, host, filename_seq_start, filename_seq_mode) "
                "VALUES ('D', 'h', ?1, ?2)",
                {start, mode});
    return w->last_insert_rowid();
  }
  json reserve(std::int64_t id, const json& dirs, std::int64_t n,
               std::optional<std::int64_t> restart = std::nullopt) {
    json args{{"destinationId", id}, {"remoteDirs", dirs}, {"count", n}};
    // Left out of the arguments when not given, so an ordinary reservation differs from a restart
    // at 0.
    if (restart) args["restartAt"] = *restart;
    return ok("ftp_reserve_seq", args);
  }
  std::int64_t next_seq(std::int64_t id, const std::string& dir) {
    return count("SELECT next_seq FROM ftp_folder_seq WHERE destination_id = ?1 AND "
                 "remote_dir = ?2",
                 {id, dir});
  }
  std::int64_t start_of(std::int64_t id) {
    return count("SELECT filename_seq_start FROM ftp_destinations WHERE id = ?1", {id});
  }
};

TEST_F(SequenceTest, FoldersShareOneCounterThatOnlyARestartLowers) {
  const auto id = destination(1, "manual");
  // Trimming and lower-casing turn both names into "/a", so they share one row. Five numbers from
  // 1 are 1 to 5, which leaves 6 as the next.
  EXPECT_EQ(reserve(id, {"/A/", "/a"}, 5), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq"), 1);
  EXPECT_EQ(next_seq(id, "/a"), 6);
  EXPECT_EQ(reserve(id, {"/A/", "/a"}, 5), 6);
  EXPECT_EQ(next_seq(id, "/a"), 11);
  // A restart overrides the stored 11: the range is 3 to 7 and the counter drops to 8.
  EXPECT_EQ(reserve(id, {"/A/", "/a"}, 5, 3), 3);
  EXPECT_EQ(next_seq(id, "/a"), 8);
  // A negative restart is raised to 0, even below the start number of 1. Two numbers, 0 and 1,
  // leave 2.
  EXPECT_EQ(reserve(id, {"/a"}, 2, -4), 0);
  EXPECT_EQ(next_seq(id, "/a"), 2);
  EXPECT_EQ(start_of(id), 1); // manual mode never moves the start
}

TEST_F(SequenceTest, ACounterAtTheTopOfTheRangeStopsThereInsteadOfWrapping) {
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  const auto id = destination(top - 2, "continue");
  // Five numbers from top - 2 would pass the largest 64-bit value, so both the counter and the
  // start stop at top. The next reservation answers top again and leaves the counter there.
  EXPECT_EQ(reserve(id, {"/a"}, 5), top - 2);
  EXPECT_EQ(next_seq(id, "/a"), top);
  EXPECT_EQ(start_of(id), top);
  EXPECT_EQ(reserve(id, {"/a"}, 1), top);
  EXPECT_EQ(next_seq(id, "/a"), top);
}

TEST_F(SequenceTest, FolderNormalisation) {
  const auto id = destination(1, "manual");
  // The pairs show that outer blanks, a no-break space included, and trailing slashes go, that an
  // empty result becomes "/", and that lower-casing touches ASCII letters alone: Ä stays while B
  // becomes b. The first three share one row, so its count stays 1.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"   ", "/"},
      {"///", "/"},
      {" /Event/Day1// ", "/event/day1"},
      {"\u00a0/X\u00a0", "/x"},
      {"/ÄB/", "/Äb"},
  };
  for (const auto& [given, stored] : cases) {
    reserve(id, {given}, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq WHERE remote_dir = ?1", {stored}), 1)
        << given;
  }
}

TEST_F(SequenceTest, StartNumberIsTheFloorInManualMode) {
  const auto id = destination(100, "manual");
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq) VALUES "
                "(?1, '/x', 7), (?1, '/y', 140)",
                {id});
  }
  // The stored 7 lies below the start number, so the range begins at 100 and four numbers leave
  // 104.
  EXPECT_EQ(reserve(id, {"/x"}, 4), 100);
  EXPECT_EQ(next_seq(id, "/x"), 104);
  // The highest counter among the listed folders wins; an unknown folder starts there too.
  EXPECT_EQ(reserve(id, {"/x", "/y", "/new"}, 2), 140);
  EXPECT_EQ(next_seq(id, "/x"), 142);
  EXPECT_EQ(next_seq(id, "/new"), 142);
  EXPECT_EQ(reserve(id, json::array(), 3), 100); // no folders: the start number
}

TEST_F(SequenceTest, ContinueModeCarriesTheStartAcrossFolders) {
  const auto id = destination(50, "continue");
  EXPECT_EQ(reserve(id, {"/one"}, 10), 50);
  EXPECT_EQ(start_of(id), 60);
  EXPECT_EQ(reserve(id, {"/two"}, 5), 60); // a new folder starts after the last send anywhere
  EXPECT_EQ(start_of(id), 65);
  EXPECT_EQ(reserve(id, json::array(), 5), 65);
  EXPECT_EQ(start_of(id), 70);
  // The restart pulls the start back from 70 to 20, so a restart can lower it in continue mode
  // too.
  EXPECT_EQ(reserve(id, {"/one"}, -3, 20), 20); // a negative count reserves nothing
  EXPECT_EQ(start_of(id), 20);
  EXPECT_EQ(next_seq(id, "/one"), 20);
}

TEST_F(SequenceTest, UnknownDestinationAndBadArguments) {
  EXPECT_EQ(err("ftp_reserve_seq", {{"destinationId", 9}, {"remoteDirs", {"/"}}, {"count", 1}}),
            "Query returned no rows");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq"), 0);
  // Destination 9 is unknown here as well, yet the answer names the missing count: arguments are
  // checked before the destination is looked up.
  EXPECT_NE(err("ftp_reserve_seq", {{"destinationId", 9}, {"remoteDirs", {"/"}}}).find("count"),
            std::string::npos);
}

TEST_F(SequenceTest, ConcurrentReservationsNeverOverlap) {
  const auto id = destination(1, "manual");
  constexpr int kPerThread = 40;
  std::vector<std::int64_t> firsts[2];
  // Each thread appends to its own vector, so the test needs no lock and any clash would come from
  // the reservation itself.
  auto run = [&](int t) {
    for (int i = 0; i < kPerThread; ++i)
      firsts[t].push_back(db::ftp_folder_seq_reserve(*h.app.db, id, {"/shared"}, 3, std::nullopt));
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  std::vector<std::int64_t> all = firsts[0];
  all.insert(all.end(), firsts[1].begin(), firsts[1].end());
  // The threads interleave in an unknown order, but the sorted first numbers must run 1, 4, 7 and
  // so on. Eighty ranges of three end at 240, so the counter stands at 241.
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i], 1 + 3 * static_cast<std::int64_t>(i)); // back to back, no range twice
  EXPECT_EQ(next_seq(id, "/shared"), 1 + 3 * 2 * kPerThread);
}

} // namespace
