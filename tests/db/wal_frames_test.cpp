#include "db/wal_frames.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

// While frames are counted the log only grows, whatever the automatic
// checkpoint is set to; once the count stops and the pragma is set again, the
// log is copied back after a commit and starts over.
TEST(WalFrames, TheCountStandsInForTheAutomaticCheckpointUntilThePragmaIsSetAgain) {
  lumora::testing::TempDir dir;
  Connection conn = Connection::open(dir / "w.db", Connection::Mode::ReadWrite);
  conn.exec_script("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 2;"
                   "CREATE TABLE t (k TEXT PRIMARY KEY, b BLOB)");
  const auto insert = [&](int i) {
    execute(conn, "INSERT INTO t (k, b) VALUES (?1, zeroblob(3000))", {fmt::format("k{}", i)});
  };
  // Frames in the log, as a passive checkpoint reports them.
  const auto log_frames = [&] {
    return query_row(conn, "PRAGMA wal_checkpoint(PASSIVE)",
                     {}, [](const Row& r) { return r.get<std::int64_t>(1); });
  };

  std::atomic<std::int64_t> frames{0};
  count_wal_frames(conn, &frames);
  std::vector<std::int64_t> seen;
  for (int i = 0; i < 5; ++i) {
    insert(i);
    seen.push_back(frames.load());
  }
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_GT(seen[i], seen[i - 1]) << "commit " << i;
  EXPECT_GE(seen.front(), 1);
  EXPECT_EQ(log_frames(), seen.back());

  count_wal_frames(conn, nullptr);
  conn.exec_script("PRAGMA wal_autocheckpoint = 2");
  for (int i = 5; i < 8; ++i)
    insert(i);
  EXPECT_EQ(frames.load(), seen.back());
  // Copied after each commit, the log holds less than two commits' frames.
  const std::int64_t per_commit = seen[2] - seen[1];
  EXPECT_LT(log_frames(), 2 * per_commit);
}

} // namespace
} // namespace lumora::db
