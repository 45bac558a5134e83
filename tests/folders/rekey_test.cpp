/*
 * Checks that the database rows keyed by a folder's path follow it to a new path, all of them or
 * none. The fixture opens a real database with the parent rows that the seeds refer to, and its
 * helpers take the writer for one call at a time, so the re-key can have it. The small tests cover
 * which rows match, the breadcrumbs kept for sent photos and the refusals. The large ones use more
 * rows than one step moves, to look at what happens between steps: other writers, undoing, and the
 * writer's settings.
 */
#include "processing/folder_rekey.hpp"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::processing {
namespace {

// One row holding the value in each keyed column, with the least each table needs.
const std::vector<std::string> kSeed = {
    "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)",
    "INSERT INTO photo_focus (file_path) VALUES (?1)",
    "INSERT INTO photo_index (file_path, mtime, file_size) VALUES (?1, 1, 1)",
    "INSERT INTO photo_crops (file_path) VALUES (?1)",
    "INSERT INTO photo_adjustments (file_path) VALUES (?1)",
    "INSERT INTO photo_iptc_tags (file_path, tag_kind) VALUES (?1, 'person')",
    "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES ('f', ?1)",
    "INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, model_id, status) "
    "VALUES (?1, 1, 'm', 'done')",
    "INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
    "INSERT INTO jobs (external_id, name, organization_id, source_folder) VALUES (?1, 'j', 1, ?1)",
    "INSERT INTO folder_roster_bindings (folder_path, roster_id) VALUES (?1, 1)",
    "INSERT INTO folder_template_defaults (folder_path, template_id) VALUES (?1, 1)",
    "INSERT INTO photo_index_roots (root_path) VALUES (?1)",
    "INSERT INTO ftp_destinations (name, host, local_copy_dir, watch_folder, "
    "watermark_image_path) VALUES ('d', 'h', ?1, ?1, ?1)",
    "INSERT INTO watermark_presets (name, image_path) VALUES (?1, ?1)",
    "INSERT INTO ftp_sends (destination_name, destination_host, local_copy_dir) "
    "VALUES ('d', 'h', ?1)",
};

class Rekey : public ::testing::Test {
protected:
  Rekey() : pool(db::DbPool::open(dir / "lumora-local.db")) {
    // The seeds point at organization, job, roster and template 1, so these rows have to exist
    // before any seed is inserted.
    exec("INSERT INTO organizations (id, name) VALUES (1, 'o')");
    exec("INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'x', 'x', 1)");
    exec("INSERT INTO rosters (id, name) VALUES (1, 'r')");
    exec("INSERT INTO roster_templates (id, name) VALUES (1, 't')");
  }
  // Takes the writer for a single statement and gives it back on return; holding it across a
  // re-key would block the re-key.
  void exec(const std::string& sql, const db::Params& params = {}) {
    auto w = pool->writer();
    db::execute(w.conn(), sql, params);
  }
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    auto w = pool->writer();
    return db::query_scalar<std::int64_t>(w.conn(), sql, params);
  }
  // Table and column names can't be bound as parameters, so they are formatted in from the fixed
  // list, while the path is bound.
  std::int64_t rows_at(const FolderKeyedColumn& c, const std::string& value) {
    return count(fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?1", c.table, c.column), {value});
  }
  // Each insert takes one value and repeats ?1 where a table has several keyed columns, so one
  // call fills them all.
  void seed(const std::string& value) {
    for (const auto& sql : kSeed)
      exec(sql, {value});
  }
  void sent(const json& outcomes) {
    exec("INSERT INTO ftp_sends (destination_name, destination_host, success_count, "
         "outcomes_json) VALUES ('d', 'h', 1, ?1)",
         {outcomes.dump()});
  }
  // Ordering by id gives the order of insertion, which the tests compare.
  std::vector<std::pair<std::string, std::string>> breadcrumbs() {
    auto w = pool->writer();
    return db::query_list(
        w.conn(), "SELECT old_path, new_path FROM path_renames ORDER BY id", {},
        [](const db::Row& r) { return std::pair(r.get<std::string>(0), r.get<std::string>(1)); });
  }

  // Declared before the pool, so it is destroyed after it: the database closes before its folder
  // goes.
  testing::TempDir dir;
  std::unique_ptr<db::DbPool> pool;
};

TEST_F(Rekey, EveryKeyedColumnFollowsAndSiblingsStay) {
  // The 16 inserts fill 18 columns, as one of them fills three. A keyed column added to the list
  // without a seed stops the test here.
  ASSERT_EQ(kSeed.size() + 2, FOLDER_KEYED_COLUMNS.size()); // ftp_destinations row fills three
  // "ä" makes the character count differ from the byte count.
  const std::string old_dir = "/p/Gäme1", new_dir = "/p/Game 1";
  // "/p/Gäme1" has 8 characters but 9 bytes. A cut by characters that used the byte length would
  // drop the slash and leave "a.jpg" instead of "/a.jpg".
  const std::vector<std::string> moving = {old_dir, old_dir + "/a.jpg"};
  // Both begin with the text of the old folder, yet the next character is not a slash, so neither
  // lies inside it.
  const std::vector<std::string> staying = {"/p/Gäme10/a.jpg", "/p/Gäme1\\x/a.jpg"};
  for (const auto& v : moving)
    seed(v);
  for (const auto& v : staying)
    seed(v);
  // A stale index row where a moved photo will land. The odd mtime tells the two apart: afterwards
  // the row must show 1, from the seed, and not 99.
  exec("INSERT INTO photo_index (file_path, mtime, file_size) VALUES (?1, 99, 99)",
       {new_dir + "/a.jpg"});
  exec("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)", {new_dir + "/a.jpg"});

  // The trailing slash on the old folder must make no difference to what matches.
  const RekeySummary summary = rekey_folder_data(*pool, old_dir + "/", new_dir);
  EXPECT_EQ(summary.columns.size(), FOLDER_KEYED_COLUMNS.size());
  for (const auto& c : FOLDER_KEYED_COLUMNS) {
    SCOPED_TRACE(fmt::format("{}.{}", c.table, c.column));
    EXPECT_EQ(rows_at(c, old_dir), 0);
    EXPECT_EQ(rows_at(c, old_dir + "/a.jpg"), 0);
    EXPECT_EQ(rows_at(c, new_dir), 1);
    // job_photos keeps the row that was at the destination beside the one that arrives, hence two;
    // in the other tables a single row remains.
    EXPECT_EQ(rows_at(c, new_dir + "/a.jpg"), c.table == "job_photos" ? 2 : 1);
    for (const auto& v : staying)
      EXPECT_EQ(rows_at(c, v), 1) << v;
  }
  EXPECT_EQ(count("SELECT mtime FROM photo_index WHERE file_path = ?1", {new_dir + "/a.jpg"}), 1);
  // These 21 characters reach into the name of the first column, which shows that the text opens
  // with the columns and no preamble.
  EXPECT_EQ(rekey_summary_text(summary).substr(0, 21), "photo_ratings.file_pa");
  EXPECT_TRUE(rekey_summary_text(summary).ends_with("; sent-history breadcrumbs 0"));

  // An underscore is a plain character, not a pattern.
  exec("INSERT INTO photo_ratings (file_path) VALUES ('/q/a_b/x.jpg'), ('/q/axb/x.jpg')");
  rekey_folder_data(*pool, "/q/a_b", "/q/c");
  // One row has moved to /q/c and the other has stayed at axb, so both names are found.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path IN ('/q/c/x.jpg', "
                  "'/q/axb/x.jpg')"),
            2);
}

TEST_F(Rekey, SentPhotosUnderTheFolderLeaveBreadcrumbs) {
  // JSON writes the quotes in this name with backslashes, so a search of the stored text for the
  // bare path would miss its photos.
  const std::string old_dir = "/p/say \"hi\"";
  // Of these three just a.jpg earns a breadcrumb: b.jpg was not sent, and c.jpg lies in a folder
  // whose name merely begins the same.
  sent(json::array({{{"source_path", old_dir + "/a.jpg"}, {"ok", true}},
                    {{"source_path", old_dir + "/b.jpg"}, {"ok", false}},
                    {{"source_path", "/p/say \"hi\"x/c.jpg"}, {"ok", true}}}));
  // An outcome may also be a pair of path and result instead of an object, and it has to count
  // just the same.
  sent(json::array({json::array({old_dir + "/d.jpg", true})}));
  // Outcomes that don't parse must be passed over without failing the whole re-key.
  exec("INSERT INTO ftp_sends (destination_name, destination_host, success_count, outcomes_json) "
       "VALUES ('d', 'h', 1, '[not json')");
  // An earlier rename ended inside the folder, so the trail needs one more link from there. The
  // old breadcrumb itself stays as it is.
  exec("INSERT INTO path_renames (old_path, new_path) VALUES ('/elsewhere/e.jpg', ?1)",
       {old_dir + "/e.jpg"});
  const RekeySummary summary = rekey_folder_data(*pool, old_dir, "/p/done");
  // The three are a.jpg, d.jpg and e.jpg.
  EXPECT_EQ(summary.breadcrumbs, 3);
  EXPECT_EQ(breadcrumbs(), (std::vector<std::pair<std::string, std::string>>{
                               {"/elsewhere/e.jpg", old_dir + "/e.jpg"},
                               {old_dir + "/a.jpg", "/p/done/a.jpg"},
                               {old_dir + "/d.jpg", "/p/done/d.jpg"},
                               {old_dir + "/e.jpg", "/p/done/e.jpg"}}));
  // No keyed column held the folder, so the part before the semicolon is empty.
  EXPECT_EQ(rekey_summary_text(summary), "; sent-history breadcrumbs 3");
}

TEST_F(Rekey, PlainLeafStillFindsItsRows) {
  sent(json::array({{{"source_path", "/p/Game1/a.jpg"}, {"ok", true}}}));
  sent(json::array({{{"source_path", "/p/Other/a.jpg"}, {"ok", true}}}));
  // The name has nothing that JSON would escape, the plain counterpart of the quoted one above.
  // The send from the other folder adds no breadcrumb.
  EXPECT_EQ(rekey_folder_data(*pool, "/p/Game1", "/p/Game 1").breadcrumbs, 1);
}

TEST_F(Rekey, RootsAndNestedFoldersAreRefused) {
  struct Case {
    std::string old_dir, new_dir, error;
  };
  // "///" has nothing left once its slashes are dropped, so it counts as a root, and the error
  // quotes it as it was given. The nested error shows the paths without their trailing slash.
  // Nesting is refused in both directions.
  const Case cases[] = {
      {"/", "/p/x", "refusing to re-key a root or empty folder: /"},
      {"/p/x", "///", "refusing to re-key a root or empty folder: ///"},
      {"", "/p/x", "refusing to re-key a root or empty folder: "},
      {"/p/a", "/p/a/b/", "refusing to re-key nested folders: /p/a -> /p/a/b"},
      {"/p/a/b", "/p/a", "refusing to re-key nested folders: /p/a/b -> /p/a"},
  };
  seed("/p/a/b/c.jpg");
  for (const Case& c : cases) {
    try {
      rekey_folder_data(*pool, c.old_dir, c.new_dir);
      // Reached when nothing was thrown, so a refusal that goes missing is reported with its pair
      // of folders.
      ADD_FAILURE() << c.old_dir << " -> " << c.new_dir << " was re-keyed";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // Apart from the slash this is the same folder: not an error, just nothing to do, and the seeded
  // row stays.
  const RekeySummary same = rekey_folder_data(*pool, "/p/a/b/", "/p/a/b");
  EXPECT_TRUE(same.columns.empty());
  EXPECT_EQ(rekey_summary_text(same), "nothing was keyed under it");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = '/p/a/b/c.jpg'"), 1);
}

TEST_F(Rekey, AFailingStatementLeavesNothingRekeyed) {
  seed("/p/g/a.jpg");
  sent(json::array({{{"source_path", "/p/g/a.jpg"}, {"ok", true}}}));
  // The refusal comes from one table among many, so changes already made to the others have to be
  // undone as well.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON watermark_presets BEGIN "
       "SELECT RAISE(ABORT, 'refused by test'); END");
  EXPECT_THROW(rekey_folder_data(*pool, "/p/g", "/p/h"), std::exception);
  for (const auto& c : FOLDER_KEYED_COLUMNS)
    EXPECT_EQ(rows_at(c, "/p/g/a.jpg"), 1) << c.table << "." << c.column;
  EXPECT_TRUE(breadcrumbs().empty());
  // The writer was given back: later writes go through.
  exec("DROP TRIGGER refuse");
  // The breadcrumb is written now, which shows that the failed attempt neither left one behind nor
  // used up the sent record.
  EXPECT_EQ(rekey_folder_data(*pool, "/p/g", "/p/h").breadcrumbs, 1);
}

// More rows than one step moves, so a folder of them takes several steps.
constexpr std::int64_t kManyPhotos = 2 * kRekeyRowsPerStep + 10;

// The padding makes text order follow number order up to five digits, so the photo with the
// highest number also sorts last. The triggers that refuse the last photo rely on this.
std::string photo_in(const std::string& folder, std::int64_t i) {
  return fmt::format("{}/IMG_{:05}.jpg", folder, i);
}

class RekeyMany : public Rekey {
protected:
  // kManyPhotos rows under /p/g for each insert, in one transaction.
  void seed_many(const std::vector<std::string>& inserts) {
    auto w = pool->writer();
    db::transaction(w.conn(), [&] {
      for (const auto& sql : inserts) {
        // Prepared once per table and run again with a new path for each row.
        auto stmt = w.conn().prepare(sql);
        for (std::int64_t i = 0; i < kManyPhotos; ++i)
          db::execute(stmt, {photo_in("/p/g", i)});
      }
    });
  }
};

TEST_F(RekeyMany, OtherWritesGoThroughWhileALargeFolderMoves) {
  seed_many({"INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)"});

  // Once the re-key has moved some ratings, another thread asks for the writer
  // and counts the ratings moved when it gets it.
  const auto rekeying = std::this_thread::get_id();
  // Counts through a reader, which sees committed rows. The character after "/" is "0", so the
  // range from "/p/h/" up to "/p/h0" holds exactly the paths below /p/h, with no pattern matching.
  const auto moved_now = [&] {
    return pool->with_reader([](db::Connection& c) {
      return db::query_scalar<std::int64_t>(
          c,
          "SELECT COUNT(*) FROM photo_ratings WHERE file_path >= '/p/h/' AND file_path < '/p/h0'");
    });
  };
  std::promise<void> waiting;
  std::thread other;
  bool spawned = false;
  std::int64_t seen_moved = -1;
  // A promise can be set just once and a second attempt throws, so the flag lets the first wait
  // through and ignores later ones.
  std::atomic<bool> told{false};
  pool->set_writer_wait_hook([&] {
    if (!told.exchange(true)) waiting.set_value();
  });
  pool->set_writer_release_hook([&](std::chrono::nanoseconds) {
    // Skips releases by other threads, releases after the thread was started, and those before any
    // rating has moved. The thread check stands first, so the plain bool is touched by the
    // re-keying thread alone.
    if (std::this_thread::get_id() != rekeying || spawned || moved_now() == 0) return;
    spawned = true;
    other = std::thread([&] {
      auto w = pool->writer();
      seen_moved = db::query_scalar<std::int64_t>(
          w.conn(),
          "SELECT COUNT(*) FROM photo_ratings WHERE file_path >= '/p/h/' AND file_path < '/p/h0'");
      db::execute(w.conn(), "INSERT INTO photo_ratings (file_path, rating) VALUES ('/x.jpg', 1)");
    });
    // Holds the re-key until the other thread is waiting for the writer, so the request falls
    // between two steps whatever the scheduler does.
    waiting.get_future().wait();
  });
  const RekeySummary summary = rekey_folder_data(*pool, "/p/g", "/p/h");
  // Waits for the other thread's insert and makes its count readable here without a lock.
  other.join();

  // A count above zero and below the total shows that the other thread got the writer in the
  // middle of the move, not before or after it.
  EXPECT_GT(seen_moved, 0);
  EXPECT_LT(seen_moved, kManyPhotos);
  ASSERT_EQ(summary.columns.size(), 1u);
  // Just one table had rows under the folder, and columns without any are left out of the summary.
  // The count is the sum over all steps.
  EXPECT_EQ(summary.columns[0],
            (std::pair<std::string, std::int64_t>("photo_ratings.file_path", kManyPhotos)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path >= '/p/h/' AND file_path < "
                  "'/p/h0'"),
            kManyPhotos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = '/x.jpg'"), 1);
}

TEST_F(RekeyMany, AFailureAfterSomeStepsPutsEveryRowBack) {
  // Three tables are filled, so by the time job_photos refuses, other tables may have had whole
  // steps committed that must be reversed.
  seed_many({"INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)",
             "INSERT INTO photo_index (file_path, mtime, file_size) VALUES (?1, 1, 1)",
             "INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)"});
  // At the destination: a stale index row where a moved photo lands, one with
  // no counterpart (both cleared by the move), and a job photo that is kept.
  exec("INSERT INTO photo_index (file_path, mtime, file_size) VALUES (?1, 99, 1), (?2, 98, 1)",
       {photo_in("/p/h", 0), "/p/h/extra.jpg"});
  exec("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)", {photo_in("/p/h", 0)});
  sent(json::array({{{"source_path", photo_in("/p/g", 1)}, {"ok", true}}}));
  // The last job photo refuses to move once its table has moved a step or more.
  exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON job_photos WHEN NEW.file_path = '{}' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END",
                   photo_in("/p/h", kManyPhotos - 1)));

  try {
    rekey_folder_data(*pool, "/p/g", "/p/h");
    ADD_FAILURE() << "the re-key went through";
  } catch (const std::exception& e) {
    // The text of the first failure comes through as it is, although rows had to be put back in
    // between.
    EXPECT_EQ(std::string(e.what()), "refused by test");
  }
  const std::string under_g = "file_path >= '/p/g/' AND file_path < '/p/g0'";
  const std::string under_h = "file_path >= '/p/h/' AND file_path < '/p/h0'";
  for (const std::string table : {"photo_ratings", "photo_index", "job_photos"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE {}", table, under_g)), kManyPhotos);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE " + under_h), 0);
  {
    auto w = pool->writer();
    // Both index rows that the move cleared have to return with their own mtimes, 99 and 98, and
    // none of the moved ones may remain beside them.
    EXPECT_EQ(db::query_list(w.conn(),
                             "SELECT file_path, mtime FROM photo_index WHERE " + under_h +
                                 " ORDER BY file_path",
                             {},
                             [](const db::Row& r) {
                               return std::pair(r.get<std::string>(0), r.get<std::int64_t>(1));
                             }),
              (std::vector<std::pair<std::string, std::int64_t>>{{photo_in("/p/h", 0), 99},
                                                                 {"/p/h/extra.jpg", 98}}));
  }
  // The one left is the job photo that was there from the start; undoing must not carry it back to
  // /p/g with the others.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE " + under_h), 1);
  EXPECT_TRUE(breadcrumbs().empty());

  exec("DROP TRIGGER refuse");
  const RekeySummary summary = rekey_folder_data(*pool, "/p/g", "/p/h");
  EXPECT_EQ(summary.breadcrumbs, 1);
  // All moved rows plus the one that was kept. The index below has no extra row, since its two
  // stale ones give way to the moved photos.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE " + under_h), kManyPhotos + 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE " + under_h), kManyPhotos);
}

// The re-key widens the writer's page cache and takes over its checkpoints
// while it runs; the writer every other write shares gets both back as they
// were, whether the re-key finished or was put back.
TEST_F(RekeyMany, TheWriterGetsItsCacheAndCheckpointsBackEitherWay) {
  seed_many({"INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)"});
  // Both values differ from SQLite's defaults of -2000 and 1000, so putting back defaults instead
  // of the earlier values would fail.
  pool->with_writer([](db::Connection& c) {
    c.exec_script("PRAGMA cache_size = -3000; PRAGMA wal_autocheckpoint = 700");
  });
  // These settings belong to a connection, so they are read through count(), which uses the writer
  // itself.
  const auto settings = [&] {
    return std::pair(count("PRAGMA cache_size"), count("PRAGMA wal_autocheckpoint"));
  };
  // The rounds form a chain: the first moves the photos from /p/g to /p/k, and the second starts
  // from /p/k and is refused on its last photo, after earlier steps have gone through.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "put back" : "finished");
    const std::string to = fails ? "/p/h" : "/p/k";
    const std::string from = fails ? "/p/k" : "/p/g";
    if (fails)
      exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON photo_ratings WHEN NEW.file_path = "
                       "'{}' BEGIN SELECT RAISE(ABORT, 'refused by test'); END",
                       photo_in(to, kManyPhotos - 1)));
    // A failure comes back as a value here and is not thrown, so a value is expected exactly in
    // the round that fails.
    EXPECT_EQ(rekey_after_folder_change(*pool, from, to).has_value(), fails);
    EXPECT_EQ(settings(), (std::pair<std::int64_t, std::int64_t>(-3000, 700)));
  }
}

} // namespace
} // namespace lumora::processing
