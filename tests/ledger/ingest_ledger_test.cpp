/*
 * Checks the ingest ledger against a database file in a temporary folder: how a frame's key is
 * formed, and how write_ledger_rows replaces, refreshes and rolls back rows. Rows go in through
 * the pool, and SQL counts on the writer connection show what is left. Each writer handle lives in
 * an inner block or helper, so it is given back before the next ledger call.
 */
#include "db/ingest_ledger.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

using testing::TempDir;

class Ledger : public ::testing::Test {
protected:
  Ledger() : pool(DbPool::open(dir / "lumora-local.db")) {}
  std::int64_t count(const std::string& sql, const Params& params = {}) {
    auto w = pool->writer();
    return query_scalar<std::int64_t>(w.conn(), sql, params);
  }
  static LedgerRow row(const std::string& key, const std::string& dest,
                       const std::string& run = "run-1") {
    return LedgerRow{key, dest, run, "DEST-UUID", "CARD-UUID", std::nullopt};
  }
  // Declared before the pool, because members are built in this order and destroyed in reverse:
  // the folder exists when the database is opened in it and outlives the pool.
  TempDir dir;
  std::unique_ptr<DbPool> pool;
};

// The key joins the lower-cased file name, the capture second and the size with bars. A missing
// capture time leaves an empty field, a bar inside the name is not escaped, and a byte that is not
// valid UTF-8 becomes the replacement character.
TEST(LedgerFrameKey, NameCaptureSecondsAndSize) {
  struct Case {
    std::string card_file;
    std::optional<std::int64_t> capture;
    std::uint64_t size;
    std::string key;
  } cases[] = {
      {"/media/ann/CARD/DCIM/IMG_0001.CR3", 1700000000, 2048, "img_0001.cr3|1700000000|2048"},
      {"/media/ann/CARD/DCIM/IMG_0001.CR3", std::nullopt, 5, "img_0001.cr3||5"},
      {"/c/IMG|1.JPG", 1, 0, "img|1.jpg|1|0"},
      {"/c/A.JPG", -86400, 9, "a.jpg|-86400|9"},
      {"/c/ÄRGER.JPG", 2, 3, "ärger.jpg|2|3"},
      {"/c/İ.JPG", 2, 3, "i\xcc\x87.jpg|2|3"}, // full lower-casing
      {"/c/bad\xff.jpg", 2, 3, "bad\xef\xbf\xbd.jpg|2|3"},
      {"/c/", 2, 3, "|2|3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ledger_frame_key(c.card_file, c.capture, c.size), c.key) << c.card_file;
}

TEST_F(Ledger, RowsOfAPathAreOneFrameAndAFrameWrittenAgainIsRefreshed) {
  {
    auto w = pool->writer();
    execute(w.conn(), "INSERT INTO ingest_ledger (frame_key, dest_path, ingested_at, backfilled) "
                      "VALUES ('img_0001.cr3|100|', '/d/IMG_0001.CR3', '2001-01-01 00:00:00', 1)");
  }
  // The steps share one table, so each starts from the rows the one before it left. Reordering
  // them changes what they test.
  struct Step {
    std::vector<LedgerRow> rows;
    std::int64_t changed;
    std::int64_t rows_of_path; // rows of /d/IMG_0001.CR3 afterwards
  } steps[] = {
      // The backfilled row of the path is forgotten for the ingest's own.
      {{row("img_0001.cr3|100|2048", "/d/IMG_0001.CR3")}, 1, 1},
      // The same frame again: refreshed, not doubled.
      {{row("img_0001.cr3|100|2048", "/d/IMG_0001.CR3", "run-2")}, 1, 1},
      // Another frame at that path replaces it; a second destination of it is kept.
      {{row("img_0009.cr3||77", "/d/IMG_0001.CR3", "run-3"), row("img_0009.cr3||77", "/e/x.CR3")},
       2,
       1},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(write_ledger_rows(*pool, s.rows), s.changed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE dest_path = '/d/IMG_0001.CR3'"),
              s.rows_of_path);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE frame_key = 'img_0009.cr3||77' AND "
                  "run_id = 'run-3' AND backfilled = 0 AND capture_subsec_ms IS NULL AND "
                  "dest_volume_uuid = 'DEST-UUID' AND card_vol_uuid = 'CARD-UUID'"),
            1);
  // No key of the earlier frame survives: the third step removed it when img_0009 took the path.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE frame_key LIKE 'img_0001%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger"), 2);
}

TEST_F(Ledger, ARefreshTakesTheNewRunTimeAndSubSeconds) {
  LedgerRow first = row("k||1", "/d/a");
  first.capture_subsec_ms = 120;
  write_ledger_rows(*pool, {first});
  {
    auto w = pool->writer();
    // Sets the time back so that the refresh shows; two writes within one second could otherwise
    // carry the same time.
    execute(w.conn(), "UPDATE ingest_ledger SET ingested_at = '2001-01-01 00:00:00'");
  }
  LedgerRow again = row("k||1", "/d/a", "run-2");
  again.capture_subsec_ms = 480;
  write_ledger_rows(*pool, {again});
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE run_id = 'run-2' AND "
                  "capture_subsec_ms = 480 AND ingested_at > '2001-01-01 00:00:00'"),
            1);
}

TEST_F(Ledger, AFailingRowLeavesNoneOfItsListWritten) {
  {
    auto w = pool->writer();
    w->exec_script("CREATE TRIGGER refuse BEFORE INSERT ON ingest_ledger "
                   "WHEN NEW.frame_key = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  std::vector<LedgerRow> rows;
  // The refused row 11 has valid rows on both sides, so the count of 0 below shows that the list
  // stands or falls as a whole.
  for (int i = 0; i < 20; ++i)
    rows.push_back(row(i == 11 ? "bad" : "k" + std::to_string(i), "/d/" + std::to_string(i)));
  EXPECT_THROW(write_ledger_rows(*pool, rows), std::exception);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger"), 0);
  // The writer is usable again afterwards.
  rows[11].frame_key = "k11";
  EXPECT_EQ(write_ledger_rows(*pool, rows), 20);
}

} // namespace
} // namespace lumora::db
