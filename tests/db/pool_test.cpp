/*
 * Checks opening, migrating and sharing SQLite databases through DbPool, on real files.
 * DbPool::open brings a database up to the last migration it is given; after that, work goes
 * through one writer behind a lock or through a fixed set of read-only readers. The thread tests
 * use promises to settle who holds which reader before the next step. The last test kills a forked
 * process to see what an interrupted transaction leaves behind.
 */
#include "db/pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <latch>
#include <memory>
#include <span>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

using namespace std::chrono_literals;
using lumora::testing::read_file;
using lumora::testing::TempDir;

// Each entry pairs a version with its script, and a database that has run them all reports
// user_version 3. Tests pass first(n) to leave a database at an older version. Batches 2 and 3
// need the table from batch 1, so running them out of order fails.
const Migration kHistory[] = {
    {1, R"(-- people
CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE child (id INTEGER PRIMARY KEY,
  parent_id INTEGER NOT NULL REFERENCES parent(id) ON DELETE CASCADE);)"},
    {2, "INSERT INTO parent (id, name) VALUES (1, 'first');"},
    {3, "-- a comment line\nALTER TABLE parent ADD COLUMN note TEXT;\n"
        "UPDATE parent SET note = 'n';"},
};

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Uses a connection of its own instead of a pool, so looking at the version can't trigger a
// migration.
int version_of(const std::filesystem::path& path) {
  Connection c = Connection::open(path, Connection::Mode::ReadOnly);
  return user_version(c);
}

TEST(DbPool, FreshDatabaseMigratesInFullAndOpensReaders) {
  TempDir dir;
  auto path = dir / "missing" / "folder" / "lumora-local.db";
  auto pool = DbPool::open(path, kHistory);
  EXPECT_EQ(pool->with_reader([](Connection& c) { return user_version(c); }), 3);
  {
    // synchronous and foreign_keys belong to a connection and not to the file, so they are read on
    // the pool's own writer.
    auto w = pool->writer();
    EXPECT_EQ(query_scalar<std::string>(*w, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_scalar<std::int64_t>(*w, "PRAGMA synchronous"), 1); // NORMAL
    EXPECT_EQ(query_scalar<std::int64_t>(*w, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_scalar<std::string>(*w, "SELECT note FROM parent WHERE id = 1"), "n");
    // Foreign keys are enforced from now on.
    EXPECT_EQ(error_of([&] { execute(*w, "INSERT INTO child (parent_id) VALUES (99)"); }),
              "FOREIGN KEY constraint failed");
  }
  // Readers are read-only.
  EXPECT_NE(error_of([&] {
              pool->with_reader([](Connection& c) { execute(c, "DELETE FROM parent"); });
            }).find("readonly"),
            std::string::npos);
}

TEST(DbPool, PartialHistoryUpgradesInOrder) {
  TempDir dir;
  auto path = dir / "db";
  // The returned pool is dropped at the end of the statement, so it is gone before the file is
  // opened with the longer history.
  DbPool::open(path, std::span(kHistory).first(1));
  EXPECT_EQ(version_of(path), 1);
  auto pool = DbPool::open(path, kHistory);
  // Batch 2 inserts a single row, so a count of 1 shows that the upgrade from version 1 ran it
  // once.
  EXPECT_EQ(pool->with_writer([](Connection& c) {
    return query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM parent");
  }),
            1);
  EXPECT_EQ(version_of(path), 3);
}

TEST(DbPool, FailingBatchRollsBackToTheOldVersion) {
  TempDir dir;
  auto path = dir / "db";
  DbPool::open(path, std::span(kHistory).first(2));
  // From version 2, open has to apply batches 3 and 4. Batch 4 fails at its second statement, so
  // its first statement and the whole of batch 3 must be undone: the version stays 2, the name
  // stays 'first' and there is no note column.
  const Migration broken[] = {
      kHistory[0],
      kHistory[1],
      kHistory[2],
      {4, "UPDATE parent SET name = 'changed'; INSERT INTO nowhere VALUES (1);"}};
  std::string err = error_of([&] { DbPool::open(path, broken); });
  EXPECT_NE(err.find("migration 4 failed: no such table: nowhere"), std::string::npos) << err;
  EXPECT_EQ(version_of(path), 2);
  Connection c = Connection::open(path, Connection::Mode::ReadOnly);
  EXPECT_EQ(query_scalar<std::string>(c, "SELECT name FROM parent"), "first");
  // Batch 3's column is gone with the rest of the transaction.
  EXPECT_NE(error_of([&] { query_scalar<std::string>(c, "SELECT note FROM parent"); }),
            "<no error>");
}

TEST(DbPool, NewerDatabaseIsRefusedByteForByte) {
  TempDir dir;
  auto path = dir / "db";
  {
    // Written the way a newer build leaves it, in rollback-journal mode.
    Connection c = Connection::open(path, Connection::Mode::ReadWrite);
    // Version 4 lies above the 3 at which kHistory ends, which is what makes open refuse the file.
    c.exec_script("CREATE TABLE x (a); INSERT INTO x VALUES (1); PRAGMA user_version = 4;");
  }
  std::string before = read_file(path);
  std::string err = error_of([&] { DbPool::open(path, kHistory); });
  EXPECT_NE(err.find("newer"), std::string::npos) << err;
  // Switching to WAL mode changes the file's header, so the version has to be checked before the
  // journal mode is set.
  EXPECT_EQ(read_file(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "db-wal"));
}

TEST(DbPool, ForeignKeyCheckRunsOnlyAfterMigrating) {
  TempDir dir;
  auto path = dir / "db";
  {
    auto pool = DbPool::open(path, std::span(kHistory).first(1));
    auto w = pool->writer();
    // With enforcement off on this connection, a child row can name parent 77, which does not
    // exist.
    execute(*w, "PRAGMA foreign_keys = OFF");
    execute(*w, "INSERT INTO child (id, parent_id) VALUES (5, 77)");
  }
  // The tuple is a row of SQLite's foreign_key_check: the child table, the rowid 5, the parent
  // table and the index of the foreign key, 0 for the first one.
  EXPECT_EQ(error_of([&] { DbPool::open(path, kHistory); }),
            "foreign_key_check failed after migrations: [(child, 5, parent, 0)]");
  // The migrated database stayed committed; the next start checks nothing.
  EXPECT_EQ(version_of(path), 3);
  // The bad row is still there. Open succeeds because at version 3 no migration runs, and so no
  // check follows.
  EXPECT_NO_THROW(DbPool::open(path, kHistory));
}

TEST(DbPool, WriterLockCannotBeTakenTwiceOnOneThread) {
  TempDir dir;
  auto pool = DbPool::open(dir / "db", kHistory);
  auto w = pool->writer();
  // Waiting would never end here, as this thread holds the lock itself, so the second request
  // throws.
  EXPECT_THROW(pool->writer(), std::logic_error);
  // Another thread simply waits for it.
  auto other = std::async(std::launch::async, [&] {
    return pool->with_writer([](Connection& c) { return user_version(c); });
  });
  // The timeout shows that the other thread waits and does not fail. Moving w into a variable that
  // ends at once gives up the lock, and get() can return.
  EXPECT_EQ(other.wait_for(100ms), std::future_status::timeout);
  { auto released = std::move(w); }
  EXPECT_EQ(other.get(), 3);
}

TEST(DbPool, BusyReadersFallThroughToSlotZero) {
  TempDir dir;
  auto pool = DbPool::open(dir / "db", kHistory);

  // Four holders, started one after another so that each takes the next slot.
  std::vector<Connection*> slot_conn(4);
  std::vector<std::promise<void>> release(4);
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i) {
    std::promise<void> entered;
    auto entered_f = entered.get_future();
    auto release_f = release[i].get_future().share();
    // The thread owns the promise, so it outlives set_value even when this round of the loop is
    // already over.
    holders.emplace_back([&, i, release_f, entered = std::move(entered)]() mutable {
      pool->with_reader([&](Connection& c) {
        slot_conn[i] = &c;
        entered.set_value();
        release_f.wait();
      });
    });
    // Waiting here before the next holder starts fixes the slots: holder i has slot i, which the
    // releases of 3 and 0 below rely on.
    entered_f.wait();
  }
  std::atomic<Connection*> fifth{nullptr};
  std::promise<void> waiting;
  // The hook reports that the fifth reader found no free slot and is about to wait. Without it,
  // slot 3 could be released before that reader looked, and it would simply take it.
  pool->set_reader_wait_hook([&] { waiting.set_value(); });
  std::thread waiter([&] { pool->with_reader([&](Connection& c) { fifth = &c; }); });
  waiting.get_future().wait();

  release[3].set_value();
  holders[3].join();
  // That nothing happens can only be shown by giving it time: a waiter wrongly woken would store
  // its connection within this pause.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fifth.load(), nullptr) << "a free slot 3 must not release the waiter";

  release[0].set_value();
  waiter.join();
  EXPECT_EQ(fifth.load(), slot_conn[0]);
  // Releases holders 1 and 2 only: 0 and 3 were released above, and a second set_value on a
  // promise throws.
  for (int i = 1; i < 3; ++i)
    release[i].set_value();
  for (int i = 0; i < 3; ++i)
    holders[i].join();
}

// A read spread over threads takes the free readers only, never one another
// thread holds, and with every reader busy waits for slot 0 as one reader does.
TEST(DbPool, SpreadReadsTakeTheFreeReaders) {
  TempDir dir;
  auto pool = DbPool::open(dir / "db", kHistory);
  auto held = [&](std::size_t n) { // readers held by other threads until released
    struct Held {
      std::vector<Connection*> conns;
      std::vector<std::promise<void>> release;
      std::vector<std::thread> threads;
      // Joining makes sure that the reader has been given back by the time this returns.
      void let_go(std::size_t i) {
        release[i].set_value();
        threads[i].join();
      }
    };
    auto h = std::make_unique<Held>();
    h->conns.resize(n);
    h->release.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::promise<void> entered;
      auto entered_f = entered.get_future();
      auto release_f = h->release[i].get_future().share();
      // The thread uses h, a local of held, only before it reports that it has entered. The wait
      // below therefore keeps held from returning while that reference is in use.
      h->threads.emplace_back([&, i, release_f, entered = std::move(entered)]() mutable {
        pool->with_reader([&](Connection& c) {
          h->conns[i] = &c;
          entered.set_value();
          release_f.wait();
        });
      });
      entered_f.wait();
    }
    return h;
  };
  // Only the addresses are copied out, to compare which readers were used; the readers are given
  // back when with_readers returns.
  auto spread = [&](std::size_t most) {
    return pool->with_readers(most, [](std::span<Connection* const> c) {
      return std::vector<Connection*>(c.begin(), c.end());
    });
  };

  EXPECT_EQ(spread(kReaderCount).size(), kReaderCount);
  EXPECT_EQ(spread(2).size(), 2U);
  EXPECT_EQ(spread(0).size(), 1U) << "at least one";

  auto two = held(2);
  const auto free = spread(kReaderCount);
  ASSERT_EQ(free.size(), kReaderCount - 2);
  for (auto* c : free)
    EXPECT_TRUE(std::find(two->conns.begin(), two->conns.end(), c) == two->conns.end());
  // Together with the first two, this has to take every reader, or the waiter below would find one
  // free and the hook would not fire. A change of kReaderCount must be followed here and in the
  // test with four holders.
  auto more = held(2); // every reader held now
  std::promise<void> waiting;
  pool->set_reader_wait_hook([&] { waiting.set_value(); });
  std::vector<Connection*> got;
  std::thread waiter([&] { got = spread(kReaderCount); });
  waiting.get_future().wait();
  two->let_go(0); // slot 0
  waiter.join();
  // A read that had to wait goes on with slot 0 alone: one connection, although it asked for
  // kReaderCount.
  EXPECT_EQ(got, std::vector<Connection*>{two->conns[0]});
  two->let_go(1);
  more->let_go(0);
  more->let_go(1);
}

// A process killed in the middle of a write transaction leaves a database that
// opens, is intact, and holds all or nothing of that transaction.
TEST(DbPool, KilledWriterLeavesAllOrNothing) {
  TempDir dir;
  auto path = dir / "db";
  // The pool is closed again before the fork, because an open SQLite connection must not be
  // carried into a child process.
  DbPool::open(path, kHistory);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto pool = DbPool::open(path, kHistory);
    auto w = pool->writer();
    execute(*w, "BEGIN DEFERRED");
    for (int i = 0; i < 20000; ++i) {
      execute(*w, "INSERT INTO parent (name) VALUES (?1)", {std::string(200, 'x')});
      // The byte tells the parent that 10001 of the 20000 rows are in, so the kill lands deep
      // inside the transaction, during the remaining inserts or in pause().
      if (i == 10000) (void)!write(ready[1], "r", 1);
    }
    pause();
    _exit(0);
  }
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Had the child ended by itself, the checks below would say nothing about a killed writer.
  ASSERT_TRUE(WIFSIGNALED(status));

  auto pool = DbPool::open(path, kHistory);
  pool->with_writer([](Connection& c) {
    EXPECT_EQ(query_scalar<std::string>(c, "PRAGMA integrity_check"), "ok");
    // The child never commits, so none of its rows may be left: the one row is that of batch 2.
    EXPECT_EQ(query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM parent"), 1);
  });
  close(ready[0]);
  close(ready[1]);
}

} // namespace
} // namespace lumora::db
