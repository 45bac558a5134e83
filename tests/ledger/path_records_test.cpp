/*
 * Checks that what the database knows about a photo follows it when its path changes: crops,
 * adjustments, tags, ratings, focus scores, index rows and ledger rows. Most tests put rows under
 * an old and a new path with different values, call one function, and tell from the surviving
 * value which row won. The last test ties renames to delivery: a rename can leave a row in
 * path_renames, and sources_with_sent_history reads that row as proof that the photo was sent
 * under an earlier name.
 */
#include "processing/path_records.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/delivery.hpp"
#include "db/query.hpp"
#include "platform/volumes.hpp"
#include "temp_home.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class PathRecords : public ::testing::Test {
protected:
  // The pool is ready before this body runs, so exec can be used here. Jobs 1 and 2 exist for the
  // job_photos rows that a test adds.
  PathRecords() : pool(db::DbPool::open(dir / "lumora-local.db")) {
    exec("INSERT INTO organizations (id, name) VALUES (1, 'Club');"
         "INSERT INTO jobs (id, external_id, name, organization_id) VALUES "
         "(1, 'j1', 'Game 1', 1), (2, 'j2', 'Game 2', 1);");
  }
  void exec(const std::string& script) {
    auto w = pool->writer();
    w->exec_script(script);
  }
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    auto w = pool->writer();
    return db::query_scalar<std::int64_t>(w.conn(), sql, params);
  }
  std::string text(const std::string& sql, const db::Params& params = {}) {
    auto w = pool->writer();
    return db::query_scalar<std::string>(w.conn(), sql, params);
  }
  TempDir dir;
  std::unique_ptr<db::DbPool> pool;
};

TEST_F(PathRecords, ARenameMovesEveryRecordAndDropsTheStaleOnesOfTheNewPath) {
  const std::string card = (dir / "media/ann/NEW").string();
  const std::string old_path = "/home/ann/a.jpg";
  const std::string new_path = card + "/b.jpg";
  // Counts how often the drive's identity is looked up, so the test can prove one lookup per
  // rename and none without ledger rows.
  int asked = 0;
  platform::MountTable table;
  platform::MountEntry m;
  // The new path lies under this mount point, which makes its drive the one whose identity the
  // moved ledger rows must carry.
  m.mount_point = card;
  m.source = "/dev/sdb1";
  table.entries.push_back(m);
  platform::ScopedVolumeOverride::Facts facts{table, {dir / "media/ann"}, {}, false};
  platform::ScopedVolumeOverride::Probes probes;
  probes.uuid_source = [&](const platform::MountEntry&) -> std::optional<std::string> {
    ++asked;
    return "NEW-UUID";
  };
  platform::ScopedVolumeOverride o(facts, probes);

  // Both paths get rows whose values differ, such as crop_x 0.25 for the moving row and 0.75 for
  // the stale one. The 2001 dates make a renewed updated_at visible. Ledger key f1 exists under
  // both paths, so moving it must first get past the row marked CLASH.
  exec(fmt::format(R"sql(
    INSERT INTO photo_crops (file_path, crop_x, updated_at) VALUES
      ('{0}', 0.25, '2001-01-01'), ('{1}', 0.75, '2001-01-01');
    INSERT INTO photo_adjustments (file_path, exposure, updated_at) VALUES
      ('{0}', 1.5, '2001-01-01'), ('{1}', -2, '2001-01-01');
    INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES
      ('{0}', 'roster', '7'), ('{0}', 'roster', '8'), ('{0}', 'roster', '9'),
      ('{1}', 'roster', 'stale');
    INSERT INTO job_photos (job_id, file_path) VALUES (1, '{0}'), (2, '{0}'), (2, '{1}');
    INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, model_id, status) VALUES
      ('{0}', 1, 'm', 'done'), ('{1}', 2, 'm', 'stale');
    INSERT INTO ingest_ledger (frame_key, dest_path, dest_volume_uuid) VALUES
      ('f1', '{0}', 'OLD'), ('f2', '{0}', 'OLD'), ('f1', '{1}', 'CLASH');
  )sql",
                   old_path, new_path));

  rekey_path_records(*pool, old_path, new_path, false);

  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_crops WHERE file_path = ?1 AND crop_x = 0.25 AND "
                  "updated_at > '2001-01-01'",
                  {new_path}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_adjustments WHERE file_path = ?1 AND exposure = 1.5 "
                  "AND updated_at > '2001-01-01'",
                  {new_path}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_tags WHERE file_path = ?1 AND roster_code IN "
                  "('7', '8', '9')",
                  {new_path}),
            3);
  // Together with the count above this shows that the three moved tags are the only ones left and
  // that 'stale' is gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_tags WHERE file_path = ?1", {new_path}), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE file_path = ?1", {new_path}), 3);
  EXPECT_EQ(text("SELECT status FROM photo_memo_transcripts WHERE memo_path = ?1", {new_path}),
            "done");
  // Both f1 and f2 arrive with the identity of the new drive in place of OLD, and the CLASH row no
  // longer exists.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE dest_path = ?1 AND "
                  "dest_volume_uuid = 'NEW-UUID'",
                  {new_path}),
            2);
  // Two ledger rows moved, yet the identity was asked for once.
  EXPECT_EQ(asked, 1);
  for (const char* table : {"photo_crops", "photo_adjustments", "photo_iptc_tags", "job_photos"})
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE file_path = ?1", table), {old_path}),
              0)
        << table;
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger"), 2);
  // With false as the last argument the rename leaves no breadcrumb.
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames"), 0);

  // Without ledger rows nothing asks for the drive's identity; a drive without
  // one gives the fallback.
  rekey_path_records(*pool, "/nothing/x.jpg", new_path + "2", true);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames WHERE old_path = '/nothing/x.jpg'"), 1);
  exec("INSERT INTO ingest_ledger (frame_key, dest_path) VALUES ('f3', '/home/ann/c.jpg')");
  // This override is given no probes, so there is no source of a uuid and the ledger row gets
  // path:/ instead.
  platform::ScopedVolumeOverride none(facts);
  rekey_path_records(*pool, "/home/ann/c.jpg", "/home/ann/d.jpg", false);
  EXPECT_EQ(text("SELECT dest_volume_uuid FROM ingest_ledger WHERE frame_key = 'f3'"), "path:/");
}

// The trigger refuses the update of the adjustments. The crop stays at /a as well, so the two
// tables move in one step and are undone together, while the tags reach /b in a step of their own.
// The failure does not come out of rekey_path_records as an exception.
TEST_F(PathRecords, AFailingStepIsRolledBackAndTheOthersStillRun) {
  exec(R"sql(
    INSERT INTO photo_crops (file_path) VALUES ('/a');
    INSERT INTO photo_adjustments (file_path) VALUES ('/a');
    INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES ('/a', 'roster', '1');
    CREATE TRIGGER refuse BEFORE UPDATE ON photo_adjustments BEGIN SELECT RAISE(ABORT, 'no'); END;
  )sql");
  rekey_path_records(*pool, "/a", "/b", false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_crops WHERE file_path = '/a'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_tags WHERE file_path = '/b'"), 1);
}

TEST_F(PathRecords, AMovedOrCopiedRatingReplacesTheStaleRowOfTheNewPath) {
  for (CarryMode mode : {CarryMode::Move, CarryMode::Copy}) {
    // The table is emptied for each mode, because the round before has changed both rows.
    exec("DELETE FROM photo_ratings;"
         "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES "
         "('/old', 5, 'red'), ('/new', 1, NULL);");
    carry_photo_rating(*pool, mode, "/old", "/new");
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = '/new' AND rating = 5 "
                    "AND color_label = 'red'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = '/old'"),
              mode == CarryMode::Copy ? 1 : 0);
  }
  // No old row: the new path keeps what it has.
  carry_photo_rating(*pool, CarryMode::Copy, "/none", "/new");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = '/new'"), 1);
}

// Copying focus data keeps a row that the target already has: /kept stays at 1 face although /old
// has 2. A rating differs, since copying one replaces the target's row. Moving replaces in both
// cases.
TEST_F(PathRecords, FocusMovesReplacingAndCopiesKeeping) {
  exec("INSERT INTO photo_focus (file_path, frame_score, face_count) VALUES "
       "('/old', 0.9, 2), ('/new', 0.1, 0), ('/kept', 0.3, 1);");
  carry_photo_focus(*pool, CarryMode::Copy, "/old", "/kept");
  EXPECT_EQ(count("SELECT face_count FROM photo_focus WHERE file_path = '/kept'"), 1);
  carry_photo_focus(*pool, CarryMode::Copy, "/old", "/copy");
  EXPECT_EQ(count("SELECT face_count FROM photo_focus WHERE file_path = '/copy'"), 2);
  // The move comes last because it removes /old, which the two copies read.
  carry_photo_focus(*pool, CarryMode::Move, "/old", "/new");
  EXPECT_EQ(count("SELECT face_count FROM photo_focus WHERE file_path = '/new'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus WHERE file_path = '/old'"), 0);
}

// The index row moves as it is, with its old indexed_at, and takes the place of the row that /new
// had.
TEST_F(PathRecords, ThePhotoIndexRowFollowsItsFile) {
  exec("INSERT INTO photo_index (file_path, mtime, file_size, indexed_at) VALUES "
       "('/old', 1, 10, '2001-01-01'), ('/new', 2, 20, '2002-02-02');");
  rekey_photo_index(*pool, "/old", "/new");
  EXPECT_EQ(text("SELECT indexed_at FROM photo_index WHERE file_path = '/new'"), "2001-01-01");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 1);
}

TEST_F(PathRecords, SentHistoryIsAnOkOutcomeOrAnEarlierBreadcrumb) {
  // Only the first row holds a usable success. The second has an ok outcome but a success_count of
  // 0, so it does not count. Text that is not JSON, a path that is a number, an entry without a
  // path and an entry that is not an object must all be passed over without spoiling the lookup.
  exec(R"sql(
    INSERT INTO ftp_sends (destination_name, destination_host, success_count, outcomes_json) VALUES
      ('d', 'h', 1, '[{"source_path": "/sent", "ok": true}, {"source_path": "/failed", "ok": false}]'),
      ('d', 'h', 0, '[{"source_path": "/nothing-sent", "ok": true}]'),
      ('d', 'h', 1, 'not json'),
      ('d', 'h', 2, '[{"source_path": 7, "ok": true}, {"ok": true}, "x"]');
  )sql");
  std::vector<std::string> paths = {"/sent", "/failed", "/nothing-sent", "/other"};
  for (int i = 0; i < 401; ++i)
    paths.push_back("/renamed/" + std::to_string(i));
  {
    auto w = pool->writer();
    // Each photo asked about is the new_path of its row, which is the side the history lookup
    // matches.
    for (int i = 0; i < 401; ++i)
      db::execute(w.conn(), "INSERT INTO path_renames (old_path, new_path) VALUES (?1, ?2)",
                  {"/x/" + std::to_string(i), "/renamed/" + std::to_string(i)});
  }
  std::set<std::string> history = db::sources_with_sent_history(*pool, paths);
  // The 402 are /sent and the 401 renamed paths; the first and the last of those are also checked
  // by name.
  EXPECT_EQ(history.size(), 402u);
  EXPECT_TRUE(history.count("/sent"));
  EXPECT_TRUE(history.count("/renamed/400"));
  EXPECT_TRUE(history.count("/renamed/0"));
  EXPECT_FALSE(history.count("/failed"));
  EXPECT_FALSE(history.count("/nothing-sent"));
  EXPECT_TRUE(db::sources_with_sent_history(*pool, {}).empty());

  // A photo renamed twice after being sent: the second lookup finds the first rename.
  rekey_path_records(*pool, "/sent", "/sent-1", true);
  // No delivery names /sent-1, so it is found through the breadcrumb of the first rename alone.
  ASSERT_EQ(db::sources_with_sent_history(*pool, {"/sent-1"}).count("/sent-1"), 1u);
  rekey_path_records(*pool, "/sent-1", "/sent-2", true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames WHERE old_path = '/sent-1' AND "
                  "new_path = '/sent-2'"),
            1);
}

} // namespace
} // namespace lumora::processing
