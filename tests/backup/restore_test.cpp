// Staging a restore as the page asks for it, and the next start that swaps it
// in: the staged data live with their paths pointing here, the current data
// set aside whole, and nothing swapped for a staging that did not finish.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup_support.hpp"
#include "command_harness.hpp"
#include "commands/catalog/backup.hpp"
#include "commands/catalog/restore.hpp"
#include "core/sync_batch.hpp"
#include "db/migrations.hpp"
#include "db/query.hpp"
#include "lib/setup.hpp"
#include "processing/catalog/task_state.hpp"
#include "restore_support.hpp"

namespace lumora::backup_testing {
namespace {

using lumora::testing::read_file;
using lumora::testing::TempDir;
using lumora::testing::write_file;
using std::string;
namespace catalog = processing::catalog;

// Passed to apply_staged_restore, which ends the set-aside names with it, so a test can work out a
// name such as lumora-local.db.pre-restore-1773480413 beforehand.
constexpr std::int64_t kSwapSecs = 1773480413;

// The rows of a database made on another computer whose data folder was
// "/old/da%ta": subjects' headshots and catalog previews, in and beside it.
const string kElsewhereRows = R"sql(
INSERT INTO settings (key, value) VALUES ('which', 'restored'), ('catalog_derivatives_dir', '/old/store');
INSERT INTO subjects (id, external_id, display_name, organization_id, thumbnail_path) VALUES
  (1, 'a', 'A', 1, '/old/da%ta/thumbnails/s1.jpg'),
  (2, 'b', 'B', 1, '\old\da%ta\thumbnails\s2.jpg'),
  (3, 'c', 'C', 1, '/old/da%ta/other/s3.jpg'),
  (4, 'd', 'D', 1, '/OLD/DA%TA/thumbnails/s4.jpg');
INSERT INTO cat_derivatives (id, asset_id, kind, file_path) VALUES
  (1, 1, 'preview', '/old/da%ta/cat_derivs/ab/1.jpg'),
  (2, 2, 'preview', '/old/da%ta/cat_derivs\cd\2.jpg'),
  (3, 3, 'preview', '/OLD/DA%TA/CAT_DERIVS/3.jpg'),
  (4, 4, 'preview', '/old/daXYZta/catQderivs/4.jpg'),
  (5, 5, 'preview', '/old/da%ta/cat_derivs-old/5.jpg');
)sql";

// Keeps the order in which the object yields its keys. The list it is compared with is not
// alphabetical, so the test also pins the order of the fields in the reply.
std::vector<string> keys_of(const json& j) {
  std::vector<string> keys;
  for (const auto& [k, v] : j.items())
    keys.push_back(k);
  return keys;
}

// Runs the staging command against an open current database, as in a running program. That
// database has which = current while the databases staged here carry other values, so reading this
// one setting tells which database a file holds. The base constructor has already created the data
// folder when the pool opens in it.
class RestoreCommands : public RestoreHome {
protected:
  RestoreCommands() {
    h.app.db = db::DbPool::open(data / "lumora-local.db");
    h.app.db->with_writer([](db::Connection& c) {
      db::execute(c, "INSERT INTO settings (key, value) VALUES ('which', 'current')");
    });
    catalog::catalog_cancel.store(false);
  }
  // Both flags are process-wide, so a test that leaves one set would have the stagings of the next
  // test refused or cancelled.
  ~RestoreCommands() override {
    catalog::catalog_busy.store(false);
    catalog::catalog_cancel.store(false);
  }
  // The path goes through json so that quotes and backslashes in it are escaped. The answer's text
  // is the JSON reply when ok is true, and the bare error message when it is false.
  Answer stage(const string& path) {
    return h.call("catalog_restore_stage", json{{"backupPath", path}}.dump());
  }
  // For stagings that must succeed. A refusal is recorded as a failure with its message, and a
  // null value is returned, because the message is not JSON and the parser would throw on it.
  json staged(const string& path) {
    const Answer a = stage(path);
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // The restart: the process ends as a crash would, with rows still only in
  // the -wal file, and the next start swaps and opens the database.
  std::unique_ptr<db::DbPool> restart() {
    // The files are copied while the pool is still open. SQLite moves the -wal into the main file
    // and deletes it when the last connection closes, so after the reset there would be no trace
    // of a crash left to test.
    TempDir keep;
    const string name = "lumora-local.db";
    for (const string suffix : {"", "-wal", "-shm"})
      if (fs::exists(data / (name + suffix)))
        fs::copy_file(data / (name + suffix), keep / (name + suffix));
    h.app.db.reset();
    // The main file is put back together with its -wal, over the one that the clean close has just
    // written. The row is then once more only in the -wal, as it was before the reset.
    for (const string suffix : {"", "-wal", "-shm"})
      if (fs::exists(keep / (name + suffix)))
        fs::copy_file(keep / (name + suffix), data / (name + suffix),
                      fs::copy_options::overwrite_existing);
    // The order is that of a start: the swap moves files by name while no connection has them
    // open, the pool then opens whichever database is now live, and settling comes last, only
    // after a swap.
    const bool swapped = apply_staged_restore(data, kSwapSecs).swapped;
    auto pool = db::DbPool::open(data / name);
    if (swapped) settle_staged_restore(data);
    return pool;
  }

  // As a member of the derived class it is destroyed before the base's home and backups_, so its
  // hold on the pool ends before the temporary folders go.
  lumora::testing::Harness h{register_backup};
};

// Goes the whole way once: stage, check the reply and the staged names, add a row that stays in
// the -wal, restart, then check what was set aside, which files are live and how the stored paths
// were rewritten.
TEST_F(RestoreCommands, StagedFromAnotherComputerIsLiveAfterTheNextStart) {
  fs::create_directories(data / "thumbnails");
  write_file(data / "thumbnails/current.jpg", "current headshot");
  const fs::path b = make_backup("20260314-092653", kElsewhereRows, elsewhere_manifest(true));
  // The previews lie beside the backup folder and not inside it; the manifest names that
  // neighbour, and the staging looks for it there.
  write_files(backups_.path() / "Lumora-Previews", 2, 16, "p");

  // The picker may hand the folder back with a trailing "/".
  const json r = staged(b.string() + "/");
  EXPECT_EQ(keys_of(r), (std::vector<string>{"staged_db", "headshot_files", "preview_files",
                                             "had_manifest", "source_app_version", "cancelled"}));
  EXPECT_EQ(r["staged_db"], (data / "restore-pending.db").string());
  // Both headshot folders count together: make_backup's default two files in thumbnails and one in
  // ref_thumbs.
  EXPECT_EQ(r["headshot_files"], 3);
  EXPECT_EQ(r["preview_files"], 2);
  EXPECT_EQ(r["had_manifest"], true);
  EXPECT_EQ(r["source_app_version"], "9.8.7");
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(
      staging_names(),
      (std::vector<string>{"restore-pending-catalog-derivatives", "restore-pending-ref_thumbs",
                           "restore-pending-thumbnails", "restore-pending.db"}));
  EXPECT_FALSE(catalog::catalog_busy.load());
  EXPECT_EQ(setting_in(data / "lumora-local.db", "which"), "current") << "live data touched";

  // The row is committed while the pool is open, so it stays in the -wal until a checkpoint. The
  // size check that follows makes sure there is something the swap could lose.
  h.app.db->with_writer([](db::Connection& c) {
    db::execute(c, "INSERT INTO settings (key, value) VALUES ('unsaved', 'in the wal')");
  });
  ASSERT_GT(fs::file_size(data / "lumora-local.db-wal"), 0u);
  auto pool = restart();

  const string aside = fmt::format("lumora-local.db.pre-restore-{}", kSwapSecs);
  // SQLite finds a -wal by the database's own name plus the suffix, so the two must be renamed
  // alike. Were the -wal left under its old name, the set-aside database would open without the
  // unsaved row, and the restored one would have a stranger's -wal beside it.
  EXPECT_TRUE(fs::exists(data / (aside + "-wal")));
  EXPECT_EQ(setting_in(data / aside, "unsaved"), "in the wal") << "the set-aside copy lost its wal";
  EXPECT_EQ(read_file(data / fmt::format("thumbnails.pre-restore-{}", kSwapSecs) / "current.jpg"),
            "current headshot");
  // Equal lists also show that the folder was replaced and not merged: current.jpg is in none of
  // the backup's lists, so it would turn up here as an extra name.
  EXPECT_EQ(relative_files(data / "thumbnails"), relative_files(b / "thumbnails"));
  EXPECT_EQ(relative_files(data / "ref_thumbs"), relative_files(b / "ref_thumbs"));
  EXPECT_EQ(relative_files(data / "catalog-derivatives"),
            relative_files(backups_.path() / "Lumora-Previews"));
  EXPECT_TRUE(staging_names().empty());

  pool->with_reader([&](db::Connection& c) {
    EXPECT_EQ(db::query_scalar<string>(c, "SELECT value FROM settings WHERE key = 'which'"),
              "restored");
    // The backup's row named a store on the other computer. Once previews are staged the row has
    // to go, as the files now lie in the data folder's own catalog-derivatives.
    EXPECT_EQ(db::query_scalar<std::int64_t>(
                  c, "SELECT COUNT(*) FROM settings WHERE key = 'catalog_derivatives_dir'"),
              0);
    // Rows 1 and 2 lie in the manifest's thumbnails folder, the second spelt with backslashes, and
    // both come out under the new folder with forward slashes. Row 3 is in a folder beside it and
    // row 4 differs in letter case, so both keep their text.
    const auto thumbs = db::query_list(c, "SELECT thumbnail_path FROM subjects ORDER BY id", {},
                                       [](const db::Row& row) { return row.get<string>(0); });
    const string here = (data / "thumbnails").string();
    EXPECT_EQ(thumbs,
              (std::vector<string>{here + "/s1.jpg", here + "/s2.jpg", "/old/da%ta/other/s3.jpg",
                                   "/OLD/DA%TA/thumbnails/s4.jpg"}));
    // Row 2 mixes separators, and its tail \cd\2.jpg becomes /cd/2.jpg. Row 3 differs in case. Row
    // 4 would match if the % and _ of the old folder worked as wildcards, and row 5 shares the
    // folder's text as a prefix but goes on with -old where a separator must follow. The last
    // three stay as they were.
    const auto previews = db::query_list(c, "SELECT file_path FROM cat_derivatives ORDER BY id", {},
                                         [](const db::Row& row) { return row.get<string>(0); });
    const string store = (data / "catalog-derivatives").string();
    EXPECT_EQ(previews, (std::vector<string>{
                            store + "/ab/1.jpg", store + "/cd/2.jpg", "/OLD/DA%TA/CAT_DERIVS/3.jpg",
                            "/old/daXYZta/catQderivs/4.jpg", "/old/da%ta/cat_derivs-old/5.jpg"}));
  });
}

// Preview paths may change only along with the files. Rewritten without them, a row such as
// /old/da%ta/cat_derivs/ab/1.jpg would name a file in the data folder that was never copied there,
// and the old store's setting would be lost as well.
TEST_F(RestoreCommands, WithoutStagedPreviewsTheirPathsStayAsTheBackupHasThem) {
  for (bool asked : {false, true}) {
    // Asked for but the mirror is gone: the same as not asked.
    const fs::path b = make_backup(asked ? "2" : "1", kElsewhereRows, elsewhere_manifest(asked));
    const json r = staged(b.string());
    EXPECT_EQ(r["preview_files"], 0);
    EXPECT_FALSE(fs::exists(data / "restore-pending-catalog-derivatives"));
    auto c = db::Connection::open(data / "restore-pending.db", db::Connection::Mode::ReadOnly);
    EXPECT_EQ(db::query_scalar<string>(c, "SELECT file_path FROM cat_derivatives WHERE id = 1"),
              "/old/da%ta/cat_derivs/ab/1.jpg");
    EXPECT_EQ(db::query_scalar<string>(
                  c, "SELECT value FROM settings WHERE key = 'catalog_derivatives_dir'"),
              "/old/store");
    // Rewriting the rows must not leave the staged database in WAL mode: it is to be one file,
    // with nothing beside it that the swap would have to carry along.
    EXPECT_EQ(db::query_scalar<string>(c, "PRAGMA journal_mode"), "delete");
  }
}

// The mirror is named beside the backup by one folder name; a manifest that
// names any other folder must not have it copied into the restored previews.
TEST_F(RestoreCommands, AMirrorThatIsNotOneFolderNameStagesNoPreviews) {
  // The backup sits one level down, so that ../private, taken from beside it, leads to a real
  // folder with three files. A mirror name followed by mistake then shows as a count of 3, instead
  // of failing for want of a folder.
  const fs::path shelf = backups_ / "shelf";
  fs::create_directories(shelf);
  const fs::path b = shelf / "Lumora-Backup-1";
  fs::rename(make_backup("1", kElsewhereRows, elsewhere_manifest(true)), b);
  write_files(shelf / "Lumora-Previews", 2, 16, "p");
  write_files(backups_ / "private", 3, 16, "x");
  // A folder of this name inside the backup is no substitute for the mirror; were it taken, the
  // count would be 1.
  write_files(b / "catalog-derivatives", 1, 16, "own");
  const json good = json::parse(read_file(b / "manifest.json"));
  ASSERT_EQ(good["previews_mirror"], "Lumora-Previews");
  // The proper name is staged first, so the zeros further down come from the changed name and not
  // from the setup. It also leaves two staged previews behind, which the next staging has to
  // clear.
  EXPECT_EQ(staged(b.string())["preview_files"], 2);

  // Climbing paths, an absolute path, the proper name followed by a climb, a backslash, and the
  // dot names. The last entry has a NUL after its two dots; its length is passed because a plain C
  // string would end there and repeat the ".." case.
  const string mirrors[] = {
      "../private",
      (backups_ / "private").string(),
      "Lumora-Previews/../../private",
      "..\\private",
      ".",
      "..",
      "",
      string("..\0x", 4),
  };
  for (const string& mirror : mirrors) {
    json m = good;
    m["previews_mirror"] = mirror;
    write_file(b / "manifest.json", m.dump(2));
    const json r = staged(b.string());
    // A mirror name that is turned down does not spoil the backup: the manifest still counts and
    // the database is staged, just without previews, and so with the old store's setting
    // untouched.
    EXPECT_EQ(r["had_manifest"], true) << mirror;
    EXPECT_EQ(r["preview_files"], 0) << mirror;
    EXPECT_FALSE(fs::exists(data / "restore-pending-catalog-derivatives")) << mirror;
    EXPECT_EQ(setting_in(data / "restore-pending.db", "catalog_derivatives_dir"), "/old/store")
        << mirror;
  }
}

// A backup whose folders lead back into the data folder, by a link or by the
// mirror's name when the backup sits beside it, stages none of this install's files.
TEST_F(RestoreCommands, FoldersThatReachTheDataFolderAreNotStaged) {
  // Marks the data folder's own contents: if a staged folder was filled through a link or a
  // neighbour's name, this file's name gives it away.
  write_file(data / "secrets.dat", "sealed");
  const fs::path beside = data.parent_path();
  // make is called in the loop and not while the table is built, so each backup is put together
  // right before its own staging. headshots is the count expected from the folders that do not
  // lead back.
  struct Case {
    string name;
    std::function<fs::path()> make;
    int headshots;
  };
  // A folder that leads back is left out, and the staging still succeeds with the rest. With two
  // thumbnails and one ref_thumbs file, that is 3 when just the mirror leads back, 1 without
  // thumbnails and 2 without ref_thumbs.
  const Case cases[] = {
      {"mirror named as the data folder",
       [&] {
         const fs::path b = beside / "Lumora-Backup-beside";
         fs::rename(make_backup("1", kElsewhereRows, elsewhere_manifest(true)), b);
         json m = json::parse(read_file(b / "manifest.json"));
         // This is a plain folder name, so the rule on names lets it through. What gives it away
         // is the place it leads to: next to this backup, that name is the data folder itself.
         m["previews_mirror"] = data.filename().string();
         write_file(b / "manifest.json", m.dump(2));
         return b;
       },
       3},
      {"mirror linked to the data folder",
       [&] {
         const fs::path b = make_backup("2", kElsewhereRows, elsewhere_manifest(true));
         fs::create_directory_symlink(data, backups_ / "Lumora-Previews");
         return b;
       },
       3},
      {"thumbnails linked to the data folder",
       [&] {
         const fs::path b = make_backup("3", kElsewhereRows, elsewhere_manifest(false));
         fs::remove_all(b / "thumbnails");
         fs::create_directory_symlink(data, b / "thumbnails");
         return b;
       },
       1},
      {"ref_thumbs linked to the data folder's parent",
       [&] {
         const fs::path b = make_backup("4", kElsewhereRows, elsewhere_manifest(false));
         fs::remove_all(b / "ref_thumbs");
         // The link goes to the folder above the data folder, which a copy would reach by
         // descending. Comparing the link's target with the data folder for equality would not
         // catch this.
         fs::create_directory_symlink(beside, b / "ref_thumbs");
         return b;
       },
       2},
  };
  for (const Case& c : cases) {
    const json r = staged(c.make().string());
    EXPECT_EQ(r["headshot_files"], c.headshots) << c.name;
    EXPECT_EQ(r["preview_files"], 0) << c.name;
    for (const string& n : staging_names()) {
      if (n == "restore-pending.db") continue;
      for (const string& f : relative_files(data / n)) {
        EXPECT_EQ(f.find("secrets.dat"), string::npos) << c.name << ": " << n << "/" << f;
      }
    }
  }
}

// These refusals come before the earlier staging is touched, so after each one its single file
// must still be there with its own row. Refusals that come later, once a database has been found
// damaged, do remove it, as the next test expects.
TEST_F(RestoreCommands, RefusalsStageNothingAndKeepAnEarlierStaging) {
  const fs::path earlier = backups_ / "earlier.db";
  make_database(earlier, "INSERT INTO settings (key, value) VALUES ('which', 'earlier')");
  ASSERT_TRUE(staged(earlier.string())["had_manifest"] == false);

  const fs::path root = backups_ / "cases";
  // Makes one case folder: an empty manifest text writes no manifest.json, and with_db false
  // leaves the database out. The name need not start with Lumora-Backup-, as the folders format-0
  // and format-1 are accepted at the end.
  auto folder = [&](const string& name, const string& manifest, bool with_db = true) {
    const fs::path f = root / name;
    fs::create_directories(f);
    if (with_db) make_database(f / "lumora-local.db");
    if (!manifest.empty()) write_file(f / "manifest.json", manifest);
    return f.string();
  };
  const string good = db::write_backup_manifest(elsewhere_manifest(false));
  auto with_format = [&](int format) {
    string m = good;
    // The 11 characters replaced are exactly "format": 2 with its quotes. If the writer spelt the
    // field differently, find would return npos and replace would throw, so the cases cannot
    // quietly run on an unchanged manifest.
    m.replace(m.find("\"format\": 2"), 11, fmt::format("\"format\": {}", format));
    return m;
  };
  string duplicate = good;
  // Inserted into the text, because a json object cannot hold the same key twice.
  duplicate.insert(duplicate.find("\"format\""), "\"app_version\": \"x\",\n  ");
  // A fully migrated database has the number of migrations as its user_version. One more therefore
  // stands for a newer program, and a negative one lies before the first migration.
  const std::size_t latest = db::app_migrations().size();
  const fs::path newer = root / "newer.db";
  fs::create_directories(root);
  {
    auto c = db::Connection::open(newer, db::Connection::Mode::ReadWrite);
    // The file has none of our tables, yet the error expected is the one about a newer version.
    // The version is thus judged before the contents, and a later layout that this program cannot
    // recognise still gets the advice to update.
    c.exec_script(fmt::format("CREATE TABLE t (v); PRAGMA user_version = {}", latest + 1));
  }
  const fs::path below = root / "below.db";
  make_database(below, "PRAGMA user_version = -1");
  const string linked_db = folder("linked-db", good, false);
  // The folder lies well outside the data folder and has a good manifest; only its database file
  // is a link to the live one. The check has to follow that link, or the current data would be
  // staged as a backup of itself.
  fs::create_symlink(data / "lumora-local.db", fs::path(linked_db) / "lumora-local.db");
  // An SQLite file starts with a 16-byte signature inside a 100-byte header. ten.db ends within
  // the signature and short.db within the header, so both read as cut short, while notes.db is
  // long enough for the signature but has other text there and is called no SQLite database.
  write_file(root / "ten.db", "0123456789");
  write_file(root / "notes.db", "these are not the database you are looking for");
  write_file(root / "short.db", string("SQLite format 3\0and too short", 30));

  struct Case {
    string path;
    string error; // a prefix for the cases whose end is the library's text
  };
  const Case cases[] = {
      {data.string(), "that's Lumora's own data folder, not a backup"},
      {(data / "thumbnails").string(), "that's Lumora's own data folder, not a backup"},
      {(root / "missing").string(), "backup not found: " + (root / "missing").string()},
      {linked_db, "that's Lumora's own data folder, not a backup"},
      {folder("no-manifest", ""), "that folder isn't a Lumora backup — pick the Lumora-Backup-… "
                                  "folder itself"},
      // A backup killed just before it took its dated name holds a manifest already.
      {folder(".writing-Lumora-Backup-20200101-000000", good),
       "that folder isn't a Lumora backup — pick the Lumora-Backup-… folder itself"},
      {folder("duplicate", duplicate),
       "manifest.json is not readable: duplicate field `app_version` at line 4"},
      {folder("trailing", good + "\n}"), "manifest.json is not readable: trailing characters"},
      {folder("format-3", with_format(3)),
       "this backup was made by a newer Lumora (format 3) — update the app first"},
      {folder("no-db", good, false), "backup is missing lumora-local.db"},
      {newer.string(), fmt::format("this backup was made by a newer Lumora (database version {}) "
                                   "— update the app first",
                                   latest + 1)},
      {(root / "ten.db").string(),
       fmt::format("reading {}: unexpected end of file", (root / "ten.db").string())},
      {(root / "short.db").string(),
       fmt::format("reading {}: unexpected end of file", (root / "short.db").string())},
      {(root / "notes.db").string(), "that file isn't a Lumora backup (not a SQLite database)"},
      {below.string(), "that file isn't a Lumora backup (not a Lumora database)"},
  };
  for (const Case& c : cases) {
    const Answer a = stage(c.path);
    EXPECT_FALSE(a.ok) << c.path;
    // The answer is cut to the length of the expected text, so whatever the parser adds after
    // "trailing characters" does not matter.
    EXPECT_EQ(a.text.substr(0, c.error.size()), c.error) << c.path;
    EXPECT_EQ(staging_names(), std::vector<string>{"restore-pending.db"}) << c.path;
    EXPECT_EQ(setting_in(data / "restore-pending.db", "which"), "earlier") << c.path;
  }
  EXPECT_FALSE(catalog::catalog_busy.load());

  // Formats before ours are accepted.
  for (int format : {0, 1})
    EXPECT_EQ(staged(folder(fmt::format("format-{}", format), with_format(format)))["had_manifest"],
              true);
}

std::int64_t pragma_in(const fs::path& db_file, const string& name) {
  auto c = db::Connection::open(db_file, db::Connection::Mode::ReadOnly);
  return db::query_scalar<std::int64_t>(c, "PRAGMA " + name);
}

// Cut after its first pages, or with one page overwritten, the header still reads as ours.
fs::path damaged_copy(const fs::path& good, const fs::path& to, bool truncate) {
  fs::copy_file(good, to);
  const std::int64_t page = pragma_in(good, "page_size");
  const std::int64_t pages = pragma_in(good, "page_count");
  // Eight pages keep both kinds of damage clear of the first page, which holds the header. With 8
  // pages of 4096 bytes, the cut leaves 12288 of 32768 bytes, and the overwriting covers bytes
  // 16384 to 20479.
  EXPECT_GE(pages, 8) << "too small to damage in the middle";
  string bytes = read_file(to);
  if (truncate)
    bytes.resize(static_cast<std::size_t>(3 * page));
  else
    bytes.replace(static_cast<std::size_t>(pages / 2 * page), static_cast<std::size_t>(page),
                  static_cast<std::size_t>(page), '\xA5');
  write_file(to, bytes);
  return to;
}

// A good header is not enough: the staging must also notice damage further in and a schema that is
// not ours. Each source must come out of it byte for byte as it went in, whether it was accepted
// or not.
TEST_F(RestoreCommands, AFileIsStagedOnlyWhenItOpensAsAWholeDatabaseOfOurs) {
  const fs::path good = backups_ / "good.db";
  make_database(good, "INSERT INTO settings (key, value) VALUES ('which', 'good')");
  {
    // No free pages, so the overwritten one is surely in use.
    auto c = db::Connection::open(good, db::Connection::Mode::ReadWrite);
    c.exec_script("VACUUM");
    ASSERT_EQ(db::query_scalar<std::int64_t>(c, "PRAGMA freelist_count"), 0);
  }
  const fs::path foreign = backups_ / "foreign.db";
  {
    auto c = db::Connection::open(foreign, db::Connection::Mode::ReadWrite);
    c.exec_script("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('not ours')");
  }
  // Its own numbering reaches into ours: the next start would migrate it.
  const fs::path versioned = backups_ / "versioned.db";
  {
    auto c = db::Connection::open(versioned, db::Connection::Mode::ReadWrite);
    // The settings table and a version within our range are both there, so neither of them, nor
    // the two together, may be taken as proof that the database is ours.
    c.exec_script("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); "
                  "PRAGMA user_version = 7");
  }
  const string damaged = "that file isn't a Lumora backup (the database is damaged)";
  const struct {
    string name;
    fs::path file;
    string error; // empty: staged
  } cases[] = {
      {"truncated", damaged_copy(good, backups_ / "truncated.db", true), damaged},
      {"garbage page", damaged_copy(good, backups_ / "garbage.db", false), damaged},
      {"another program's", foreign, "that file isn't a Lumora backup (not a Lumora database)"},
      {"another program's with a version", versioned,
       "that file isn't a Lumora backup (not a Lumora database)"},
      {"good", good, ""},
  };
  const fs::path earlier = backups_ / "earlier.db";
  make_database(earlier, "INSERT INTO settings (key, value) VALUES ('which', 'earlier')");
  for (const auto& c : cases) {
    // Each case starts with an earlier staging in place. A refusal at this depth leaves no staged
    // name at all, so the next start cannot swap in the earlier database after the user was told
    // that the staging failed.
    staged(earlier.string());
    const string before = read_file(c.file);
    const Answer a = stage(c.file.string());
    EXPECT_EQ(read_file(c.file), before) << c.name << ": the source was written";
    if (!c.error.empty()) {
      EXPECT_FALSE(a.ok) << c.name;
      EXPECT_EQ(a.text, c.error) << c.name;
      EXPECT_TRUE(staging_names().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
    EXPECT_EQ(json::parse(a.text)["had_manifest"], false);
    EXPECT_EQ(staging_names(), std::vector<string>{"restore-pending.db"});
    EXPECT_EQ(setting_in(data / "restore-pending.db", "which"), "good");
  }
  EXPECT_FALSE(catalog::catalog_busy.load());
}

// A copy of a database taken while it was open: some of it is only in its -wal.
TEST_F(RestoreCommands, ABareDatabaseBringsWhatItsWalHolds) {
  const fs::path live = backups_ / "live.db";
  make_database(live, "INSERT INTO settings (key, value) VALUES ('which', 'bare')");
  // This connection stays open to the end of the test. Closing it, as the last one, would move the
  // -wal into the main file and delete it, and copy_pair would have no -wal to copy.
  auto holder = db::Connection::open(live, db::Connection::Mode::ReadWrite);
  holder.exec_script("PRAGMA journal_mode = WAL");
  const fs::path copy = backups_ / "copied";
  fs::create_directories(copy);
  // Copies the main file and its -wal over the previous pair, renaming both alike so that they
  // still belong together. The -shm is left out, since SQLite can rebuild it from the -wal.
  auto copy_pair = [&] {
    for (const string suffix : {"", "-wal"})
      fs::copy_file(backups_ / ("live.db" + suffix), copy / ("lumora-local.db" + suffix),
                    fs::copy_options::overwrite_existing);
    return (copy / "lumora-local.db").string();
  };

  holder.exec_script("INSERT INTO settings (key, value) VALUES ('unsaved', 'only in the wal')");
  const string source = copy_pair();
  // Proves the setup: had a checkpoint already moved the row into the main file, the test would
  // pass without the -wal ever being read.
  ASSERT_EQ(read_file(source).find("only in the wal"), string::npos);
  ASSERT_NE(read_file(source + "-wal").find("only in the wal"), string::npos);
  const string main_before = read_file(source), wal_before = read_file(source + "-wal");
  const json r = staged(source);
  EXPECT_EQ(r["had_manifest"], false);
  EXPECT_EQ(staging_names(), std::vector<string>{"restore-pending.db"});
  EXPECT_EQ(setting_in(data / "restore-pending.db", "unsaved"), "only in the wal");
  EXPECT_EQ(setting_in(data / "restore-pending.db", "which"), "bare");
  EXPECT_EQ(pragma_in(data / "restore-pending.db", "user_version"),
            static_cast<std::int64_t>(db::app_migrations().size()));
  // Opening the pair in place could add a -shm or fold the -wal into the main file. Unchanged
  // bytes and an unchanged listing show that the staging worked on a copy of its own.
  EXPECT_EQ(read_file(source), main_before);
  EXPECT_EQ(read_file(source + "-wal"), wal_before);
  EXPECT_EQ(entry_names(copy), (std::vector<string>{"lumora-local.db", "lumora-local.db-wal"}))
      << "the source was opened";

  // The header still has the version the -wal has since changed.
  const std::int64_t newer = static_cast<std::int64_t>(db::app_migrations().size()) + 1;
  const std::pair<std::int64_t, string> versions[] = {
      {newer, fmt::format("this backup was made by a newer Lumora (database version {}) — "
                          "update the app first",
                          newer)},
      // The next start's migrations would begin before the first.
      {-1, "that file isn't a Lumora backup (not a Lumora database)"},
  };
  for (const auto& [version, error] : versions) {
    holder.exec_script(fmt::format("PRAGMA user_version = {}", version));
    const Answer a = stage(copy_pair());
    EXPECT_EQ(a.text, error) << version;
    EXPECT_TRUE(staging_names().empty()) << version;
  }
}

TEST_F(RestoreCommands, ADamagedDatabaseIsRefusedBeforeTheFoldersAreCopied) {
  // The 120 and 5 headshots are enough for a folder copy to report progress, which is what the
  // event check at the end relies on.
  const fs::path b = make_backup("1", kElsewhereRows, elsewhere_manifest(false), 120, 5);
  const fs::path whole = backups_ / "whole.db";
  fs::rename(b / "lumora-local.db", whole);
  damaged_copy(whole, b / "lumora-local.db", true);
  const Answer a = stage(b.string());
  EXPECT_EQ(a.text, "that file isn't a Lumora backup (the database is damaged)");
  EXPECT_TRUE(staging_names().empty());
  // Reports from a folder copy carry its total, and the closing report has a total of 0. Events
  // with nothing but zeros therefore mean that no copy had begun when the damage was found.
  for (const auto& [name, payload] : h.sink->events())
    EXPECT_EQ(payload["total"], 0) << "a folder was copied: " << payload.dump();
}

TEST_F(RestoreCommands, ABareDatabaseIsStagedAloneAndStagingTwiceKeepsOnlyTheSecond) {
  const fs::path first = make_backup("1", kElsewhereRows, elsewhere_manifest(true), 60, 2);
  write_files(backups_.path() / "Lumora-Previews", 3, 16, "p");
  // 60 thumbnails and 2 ref_thumbs files. Together with the previews they fill each staged folder,
  // so the bare database that follows has something to clear away.
  EXPECT_EQ(staged(first.string())["headshot_files"], 62);

  const fs::path bare = backups_ / "older-snapshot.db";
  make_database(bare, "INSERT INTO settings (key, value) VALUES ('which', 'bare')");
  const json r = staged(bare.string());
  EXPECT_EQ(r["had_manifest"], false);
  EXPECT_EQ(r["headshot_files"], 0);
  EXPECT_EQ(r["preview_files"], 0);
  EXPECT_EQ(r["source_app_version"], nullptr);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(staging_names(), std::vector<string>{"restore-pending.db"});
  // Without a manifest the old folders are not known, so there are no paths to move and the copy
  // must equal its source byte for byte.
  EXPECT_EQ(read_file(data / "restore-pending.db"), read_file(bare))
      << "a bare file is not rewritten";

  // One headshot after the earlier sixty: had the first staging's folder been added to and not
  // replaced, the lists compared at the end would differ.
  const fs::path second = make_backup("2", kElsewhereRows, elsewhere_manifest(false), 1, 0);
  EXPECT_EQ(staged(second.string())["headshot_files"], 1);
  // This backup has no ref_thumbs folder, so none is staged.
  EXPECT_EQ(staging_names(),
            (std::vector<string>{"restore-pending-thumbnails", "restore-pending.db"}));
  EXPECT_EQ(relative_files(data / "restore-pending-thumbnails"),
            relative_files(second / "thumbnails"));
  EXPECT_EQ(setting_in(data / "restore-pending.db", "which"), "restored");
}

TEST_F(RestoreCommands, ACancelledStagingLeavesNoStagedName) {
  const fs::path b = make_backup("1", kElsewhereRows, elsewhere_manifest(false), 120, 5);
  const fs::path earlier = backups_ / "earlier.db";
  make_database(earlier);
  staged(earlier.string());
  h.sink->set_hook([](std::string_view name, const json& p) {
    if (name == "catalog-ingest-progress" && p["phase"] == "restore" && p["done"] == 50)
      catalog::catalog_cancel.store(true);
  });
  const json r = staged(b.string());
  EXPECT_EQ(r["cancelled"], true);
  // The flag is set at the report for 50 files, yet the reply counts 100. The copy stops at its
  // next check and not at the file in hand, still short of the 125 there are.
  EXPECT_EQ(r["headshot_files"], 100);
  EXPECT_TRUE(staging_names().empty());
  const auto events = h.sink->events();
  ASSERT_FALSE(events.empty());
  // The closing report has zero totals even after a cancel, so a progress display is not left
  // standing at 100 files.
  EXPECT_EQ(events.back().second,
            (json{{"phase", "restore"}, {"done", 0}, {"total", 0}, {"current", ""}}));
  EXPECT_FALSE(catalog::catalog_busy.load());
}

// A headshot folder of the backup that cannot be listed stages nothing: the
// restore would bring the people back without those faces, and say nothing.
TEST_F(RestoreCommands, AnUnreadableHeadshotFolderOfTheBackupStagesNothing) {
  const fs::path b = make_backup("1", kElsewhereRows, elsewhere_manifest(false), 20, 1);
  // The fault hook is process-wide and refers to this test's locals. The guard clears it however
  // the test ends, so a later staging never calls into a frame that is gone.
  struct ResetFault {
    ~ResetFault() { db::set_backup_list_fault(nullptr); }
  } reset;
  // Just one subfolder fails to list, and still the staging is refused as a whole. The error names
  // that folder relative to the backup.
  db::set_backup_list_fault([&](const fs::path& f) { return f == b / "thumbnails" / "03"; });
  const Answer a = stage(b.string());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "couldn't read every headshot in the backup: thumbnails/03");
  EXPECT_TRUE(staging_names().empty());
  EXPECT_FALSE(catalog::catalog_busy.load());

  db::set_backup_list_fault(nullptr);
  // The same backup gives its 20 and 1 headshots once the fault is lifted, so nothing but the
  // fault caused the refusal.
  EXPECT_EQ(staged(b.string())["headshot_files"], 21);
}

// The staged copies are synced before the staged database takes the name a
// start swaps in, and one that fails to sync stages nothing.
TEST_F(RestoreCommands, AStagedCopyIsSyncedBeforeThePendingNameAndAFailedSyncStagesNothing) {
  const fs::path b = make_backup("1", kElsewhereRows, elsewhere_manifest(false), 20, 1);
  struct ResetFault {
    ~ResetFault() { set_sync_batch_fault(nullptr); }
  } reset;
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    int synced = 0, after_pending = 0;
    // Runs for each file about to be synced and returns an errno, with 0 for success. In the
    // second pass the database staged by the first is still in place at the start, so
    // after_pending staying 0 also shows that it is removed before the copies are synced.
    set_sync_batch_fault([&](const fs::path& p) {
      ++synced;
      if (fs::exists(data / "restore-pending.db")) ++after_pending;
      return fail && p.filename() == "t1-3.jpg" ? EIO : 0;
    });
    const Answer a = stage(b.string());
    EXPECT_EQ(after_pending, 0);
    if (!fail) {
      EXPECT_TRUE(a.ok) << a.text;
      EXPECT_EQ(synced, 21);
      continue;
    }
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, fmt::format("copying {}: Input/output error",
                                  (b / "thumbnails" / "03" / "t1-3.jpg").string()));
    EXPECT_TRUE(staging_names().empty());
  }
}

TEST_F(RestoreCommands, RefusedWhileAnotherCatalogTaskRuns) {
  const fs::path b = make_backup("1", kElsewhereRows, elsewhere_manifest(false));
  catalog::catalog_busy.store(true);
  // Set together with the busy flag to stand for a running task that has been asked to stop. A
  // refused staging must leave both alone: clearing the first would let two tasks run at once, and
  // clearing the second would let the stopped task carry on.
  catalog::catalog_cancel.store(true);
  const Answer a = stage(b.string());
  EXPECT_EQ(a.text, "A catalog task is already running — watch the tasks tray.");
  EXPECT_TRUE(catalog::catalog_busy.load());
  EXPECT_TRUE(catalog::catalog_cancel.load()) << "the running task's cancel was cleared";
  EXPECT_TRUE(staging_names().empty());
}

// A discard holds the catalog task while it removes: a staging that starts
// meanwhile is refused, rather than publishing a database whose folders the
// discard then removes.
TEST_F(RestoreCommands, AStagingCannotStartWhileADiscardRemoves) {
  const fs::path b = make_backup("1", kElsewhereRows, elsewhere_manifest(false));
  staged(b.string());
  Answer during;
  // The callback runs while the discard holds the task, so the staging inside it meets the same
  // refusal as with any other task. By the time the call returns, the staged files are gone and
  // the task is free again.
  discard_staged_restore_claimed(data, [&] { during = stage(b.string()); });
  EXPECT_EQ(during.text, "A catalog task is already running — watch the tasks tray.");
  EXPECT_TRUE(staging_names().empty());
  EXPECT_FALSE(catalog::catalog_busy.load()) << "the discard kept the claim";

  // And the other way round: a discard while a staging holds the task.
  catalog::CatalogTaskClaim staging;
  try {
    discard_staged_restore_claimed(data);
    ADD_FAILURE() << "discarded while a staging ran";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "A catalog task is running — wait for it to finish.");
  }
}

// Killed in the middle of the folder copy, as a crash or a power cut would
// stop it: the next start finds nothing to swap and opens the current data.
TEST_F(RestoreHome, KilledMidCopyTheNextStartRunsOnTheCurrentData) {
  // Uses the base fixture, which keeps no database open: an SQLite connection must not be carried
  // across a fork. The staging function is called directly for the same reason, without the
  // command harness and its pool.
  make_database(data / "lumora-local.db",
                "INSERT INTO settings (key, value) VALUES ('which', 'current')");
  const fs::path b = make_backup("1", kElsewhereRows, elsewhere_manifest(false), 120, 5);
  // The child writes one byte once it is inside the folder copy, so the parent kills it at a known
  // point and not after a guessed delay.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    db::BackupHooks hooks;
    hooks.progress = [&](std::string_view, std::uint64_t done, std::uint64_t total) {
      // Reports with a total of 0 do not belong to a folder copy. The child goes on until at least
      // 50 files are done, then signals and sleeps, with 125 files in the backup.
      if (total == 0 || done < 50) return;
      (void)!::write(fds[1], "x", 1);
      for (;;)
        ::pause();
    };
    // Whether the staging returns or throws, the child must end in _exit. Otherwise it would go on
    // with the test body and run the fixture's destructors on folders that the parent still uses.
    try {
      stage_catalog_restore(hooks, b.string());
    } catch (...) {
    }
    ::_exit(3); // never reached the pause
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the staging never reached its folder copy";
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  // A child that ended by itself would also wake the poll, because its end of the pipe closes.
  // Death by a signal shows that it really was killed in its pause.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Cut off with the database and half the headshots copied.
  EXPECT_TRUE(fs::exists(data / "restore-staging.db"));
  EXPECT_TRUE(fs::exists(data / "restore-pending-thumbnails"));

  // The folders already have their pending names, but the database is still called
  // restore-staging.db. It gets the name restore-pending.db last, and without that name a start
  // swaps nothing, however many folders are there.
  apply_staged_restore(data, kSwapSecs);
  EXPECT_EQ(setting_in(data / "lumora-local.db", "which"), "current");
  for (const string& n : entry_names(data))
    EXPECT_EQ(n.find(".pre-restore-"), string::npos) << n;

  // The next staging clears what the killed one left.
  stage_catalog_restore({}, b.string());
  EXPECT_EQ(relative_files(data / "restore-pending-thumbnails"), relative_files(b / "thumbnails"));
  EXPECT_FALSE(fs::exists(data / "restore-staging.db"));
}

// A staging that fails while an earlier one cannot be removed says so: the
// next launch would otherwise restore the earlier one unasked.
TEST_F(RestoreHome, AFailedStagingThatCannotRemoveTheEarlierOneSaysSo) {
  const fs::path earlier = backups_ / "earlier.db";
  make_database(earlier);
  stage_catalog_restore({}, earlier.string());
  // The data folder is read-only for the length of the callback, so the new staging fails and so
  // does the removal of the earlier one. An error comes back as text starting with "error: ", and
  // no value at all means that such a mount is not possible here.
  const auto got = in_read_only_mount(data, [&] {
    stage_catalog_restore({}, earlier.string());
    return string("staged");
  });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  const string pending = (data / "restore-pending.db").string();
  // The first 23 characters are the fixed opening up to the bracket. What failed inside it is left
  // open except for its ending, and the advice to delete the leftover is checked word for word.
  EXPECT_EQ(got->substr(0, 23), "error: staging failed (") << *got;
  EXPECT_NE(got->find("Read-only file system) and the leftover " + pending +
                      " could not be removed: Read-only file system — delete it before "
                      "relaunching, or the next launch restores it"),
            string::npos)
      << *got;
}

TEST(TrimTrailingSeparators, DropsBothKinds) {
  const std::pair<string, string> cases[] = {
      {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"C:\\x\\\\", "C:\\x"}, {"/a\\/\\", "/a"},
      {"///", ""},      {"", ""},          {"a/b\\c", "a/b\\c"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(trim_trailing_separators(in), out) << in;
}

} // namespace
} // namespace lumora::backup_testing
