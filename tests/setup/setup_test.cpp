#include "lib/setup.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db/query.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "log_capture.hpp"
#include "processing/core_setup.hpp"
#include "scoped_env.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"
#include "test_models.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::FakeKeyring;
using lumora::testing::LogCapture;
using lumora::testing::read_file;
using lumora::testing::TempDir;
using lumora::testing::TempHome;
using lumora::testing::write_file;

constexpr std::int64_t kSecs = 1773480413;
const std::string kAside = "lumora-local.db.pre-restore-1773480413";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// A database left as a crash leaves it: rows still only in its -wal file.
void make_db_with_unsaved_wal(const fs::path& where, const std::string& row) {
  TempDir scratch;
  const fs::path live = scratch / "live.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
  std::string sql = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                    "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('" +
                    row + "');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_GT(fs::file_size(scratch / "live.db-wal"), 0u);
  // Copy while the connection is still open, as if the process had died here.
  fs::copy_file(live, where);
  fs::copy_file(scratch / "live.db-wal", fs::path(where.string() + "-wal"));
  fs::copy_file(scratch / "live.db-shm", fs::path(where.string() + "-shm"));
  sqlite3_close(db);
}

std::string only_row(const fs::path& path) {
  auto c = db::Connection::open(path, db::Connection::Mode::ReadOnly);
  return db::query_scalar<std::string>(c, "SELECT v FROM t");
}

TEST(StagedRestore, NothingPendingChangesNothingEvenWithStagedFolders) {
  TempDir d;
  write_file(d / "lumora-local.db", "current");
  fs::create_directory(d / "restore-pending-thumbnails");
  apply_staged_restore(d.path(), kSecs);
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", "restore-pending-thumbnails"}));
}

// The app killed while a staging copied: its working database and the part-filled
// folders go at the next start; the current data and everything else stay.
TEST(StagedRestore, WhatAStagingCutShortLeftIsRemovedAtTheNextStart) {
  TempDir d;
  write_file(d / "lumora-local.db", "current");
  write_file(d / "restore-staging.db", "half");
  write_file(d / "restore-staging.db-journal", "j");
  fs::create_directory(d / "restore-pending-thumbnails");
  write_file(d / "restore-pending-thumbnails" / "t.jpg", "t");
  fs::create_directory(d / "thumbnails");
  write_file(d / "thumbnails" / "live.jpg", "l");
  apply_staged_restore(d.path(), kSecs);
  EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"lumora-local.db", "thumbnails"}));
  EXPECT_EQ(read_file(d / "lumora-local.db"), "current");
  EXPECT_EQ(read_file(d / "thumbnails" / "live.jpg"), "l");
}

TEST(StagedRestore, PendingWithoutCurrentIsSwappedInAndNamesTheSetAsidePath) {
  TempDir d;
  write_file(d / "restore-pending.db", "restored");
  fs::create_directory(d / "restore-pending-ref_thumbs");
  write_file(d / "restore-pending-ref_thumbs" / "r.jpg", "r");
  LogCapture log;
  apply_staged_restore(d.path(), kSecs);
  EXPECT_EQ(read_file(d / "lumora-local.db"), "restored");
  EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"lumora-local.db", "ref_thumbs"}));
  EXPECT_TRUE(log.contains("restore: swapped in staged backup db (previous db at " +
                           (d / kAside).string() + ")"))
      << log.text();
  EXPECT_TRUE(log.contains("restore: swapped in ref_thumbs"));
}

TEST(StagedRestore, WalContentsOfTheCurrentDatabaseSurviveTheSwap) {
  TempDir d;
  make_db_with_unsaved_wal(d / "lumora-local.db", "before restore");
  // The staged copy as a restore writes it: complete in its one file.
  {
    auto c = db::Connection::open(d / "restore-pending.db", db::Connection::Mode::ReadWrite);
    c.exec_script("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('restored');");
  }
  fs::create_directory(d / "thumbnails");
  fs::create_directory(d / "restore-pending-thumbnails");

  apply_staged_restore(d.path(), kSecs);
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", kAside, kAside + "-wal", kAside + "-shm",
                                   "thumbnails", "thumbnails.pre-restore-1773480413"}));
  EXPECT_EQ(only_row(d / kAside), "before restore");
  EXPECT_EQ(only_row(d / "lumora-local.db"), "restored");
}

TEST(StagedRestore, FailedSetAsideKeepsBothFilesAndSwapsNothing) {
  TempDir d;
  make_db_with_unsaved_wal(d / "lumora-local.db", "current");
  write_file(d / "restore-pending.db", "restored");
  fs::create_directory(d / "restore-pending-thumbnails");
  // Fail moving the journal, after the database itself was moved.
  auto rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "lumora-local.db-wal") return std::make_error_code(std::errc::io_error);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  LogCapture log;
  apply_staged_restore(d.path(), kSecs, rename);
  EXPECT_TRUE(log.contains("restore: could not set aside current db: ")) << log.text();
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", "lumora-local.db-wal", "lumora-local.db-shm",
                                   "restore-pending.db", "restore-pending-thumbnails"}));
  EXPECT_EQ(only_row(d / "lumora-local.db"), "current");

  // A real failure: something already holds the set-aside name.
  fs::create_directories(d / kAside / "in-the-way");
  apply_staged_restore(d.path(), kSecs);
  EXPECT_EQ(only_row(d / "lumora-local.db"), "current");
  EXPECT_TRUE(fs::exists(d / "restore-pending.db"));
}

TEST(StagedRestore, FailedSwapPutsTheCurrentDatabaseBack) {
  TempDir d;
  make_db_with_unsaved_wal(d / "lumora-local.db", "current");
  write_file(d / "restore-pending.db", "restored");
  fs::create_directory(d / "restore-pending-thumbnails");
  auto rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "restore-pending.db")
      return std::make_error_code(std::errc::no_space_on_device);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  LogCapture log;
  apply_staged_restore(d.path(), kSecs, rename);
  EXPECT_TRUE(log.contains("restore: swap failed: No space left on device")) << log.text();
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", "lumora-local.db-wal", "lumora-local.db-shm",
                                   "restore-pending.db", "restore-pending-thumbnails"}));
  EXPECT_EQ(only_row(d / "lumora-local.db"), "current");
}

TEST(StagedRestore, FolderSetAsideFailureLeavesThatStagedCopyAndGoesOn) {
  TempDir d;
  write_file(d / "restore-pending.db", "restored");
  for (const char* n : {"thumbnails", "ref_thumbs", "catalog-derivatives"}) {
    fs::create_directory(d / n);
    fs::create_directory(d / (std::string("restore-pending-") + n));
  }
  auto rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "ref_thumbs") return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  LogCapture log;
  apply_staged_restore(d.path(), kSecs, rename);
  EXPECT_TRUE(log.contains("restore: could not set aside ref_thumbs: Permission denied"))
      << log.text();
  auto names = names_in(d.path());
  EXPECT_TRUE(names.count("restore-pending-ref_thumbs"));
  EXPECT_TRUE(names.count("ref_thumbs"));
  EXPECT_TRUE(names.count("catalog-derivatives.pre-restore-1773480413"));
  EXPECT_FALSE(names.count("restore-pending-catalog-derivatives"));
}

struct Reconcile {
  TempDir dir;
  std::unique_ptr<db::DbPool> pool = db::DbPool::open(dir / "lumora-local.db");
  void set(const char* k, std::optional<std::string> v) { db::settings_set_value(*pool, k, v); }
  std::optional<std::string> get(const char* k) { return db::settings_get_value(*pool, k); }
  std::int64_t stamped() {
    return pool->with_writer([](db::Connection& c) {
      return db::query_scalar<std::int64_t>(
          c, "SELECT COUNT(*) FROM photo_focus WHERE face_mtime_ms IS NOT NULL");
    });
  }
};

TEST(DetectorReconcile, ShiftsTheThresholdOnlyWhenTheDetectorChanged) {
  struct Case {
    const char* loaded;
    std::optional<std::string> applied;
    std::optional<std::string> threshold;
    std::optional<std::string> threshold_after;
    std::optional<std::string> applied_after;
    bool clears_stamps;
  } cases[] = {
      // First start with the own detector: 0.70 -> 0.50.
      {"vyn_face_det_v1", std::nullopt, "0.70", "0.50", "vyn_face_det_v1", true},
      {"vyn_face_det_v1", std::string("scrfd"), "0.9", "0.70", "vyn_face_det_v1", true},
      {"vyn_face_det_v1", std::string("vyn_face_det_v1"), "0.50", "0.50", "vyn_face_det_v1", false},
      {"vyn_face_det_v1", std::string(" scrfd "), "junk", "0.50", "vyn_face_det_v1", true},
      {"vyn_face_det_v1", std::nullopt, "0.6", "0.50", "vyn_face_det_v1", true}, // floored
      // Back to scrfd: capped at 0.95, not 1.00.
      {"scrfd", std::string("vyn_face_det_v1"), "0.80", "0.95", "scrfd", true},
      {"scrfd", std::string(" vyn_face_det_v1\n"), "0.50", "0.70", "scrfd", true},
      {"scrfd", std::nullopt, "0.70", "0.70", std::nullopt, false},
      {"scrfd", std::string("scrfd"), "0.70", "0.70", std::string("scrfd"), false},
      // The default detector scores on SCRFD's scale, not the own detector's.
      {"blazeface_tiles_v1", std::nullopt, "0.70", "0.70", std::nullopt, false},
      {"blazeface_tiles_v1", std::string("vyn_face_det_v1"), "0.50", "0.70", "blazeface_tiles_v1",
       true},
      {"vyn_face_det_v1", std::string("blazeface_tiles_v1"), "0.70", "0.50", "vyn_face_det_v1",
       true},
  };
  for (const auto& c : cases) {
    Reconcile r;
    r.set("face_detector_applied", c.applied);
    r.set("detection_quality_threshold", c.threshold);
    r.pool->with_writer([](db::Connection& conn) {
      db::execute(conn, "INSERT INTO photo_focus (file_path, face_mtime_ms) VALUES ('/a.jpg', 5), "
                        "('/b.jpg', NULL), ('/c.jpg', 7)");
    });
    LogCapture log;
    reconcile_detector_settings(*r.pool, c.loaded);
    const std::string what = std::string(c.loaded) + " over " + c.applied.value_or("<none>");
    EXPECT_EQ(r.get("detection_quality_threshold"), c.threshold_after) << what;
    EXPECT_EQ(r.get("face_detector_applied"), c.applied_after) << what;
    EXPECT_EQ(r.stamped(), c.clears_stamps ? 0 : 2) << what;
    if (c.clears_stamps) {
      EXPECT_TRUE(log.contains("2 face focus score(s) marked for rescan")) << log.text();
    }
  }
}

TEST(DetectorReconcile, LogLineAndRollbackOnFailure) {
  Reconcile r;
  LogCapture log;
  reconcile_detector_settings(*r.pool, "vyn_face_det_v1");
  EXPECT_TRUE(log.contains("lumora_local_lib::processing::detect") &&
              log.contains("face detector scrfd -> vyn_face_det_v1: detection_quality_threshold "
                           "0.70 -> 0.50, 0 face focus score(s) marked for rescan"))
      << log.text();

  Reconcile broken;
  broken.pool->with_writer([](db::Connection& c) { db::execute(c, "DROP TABLE photo_focus"); });
  reconcile_detector_settings(*broken.pool, "vyn_face_det_v1");
  EXPECT_EQ(broken.get("detection_quality_threshold"), "0.70");
  EXPECT_EQ(broken.get("face_detector_applied"), std::nullopt);
  EXPECT_TRUE(
      log.contains("reconciling settings for the face detector failed: no such table: photo_focus"))
      << log.text();
}

// A full start against a temporary home and a keyring stand-in.
struct Start {
  TempHome home;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  std::vector<std::string> steps;
  std::mutex steps_mutex;
  SetupHooks hooks;

  Start() {
    secrets::testing::reset();
    hooks.keyring = keyring;
    hooks.vault_key_file = home / "config" / "com.lumora.local" / "secrets-vault-key";
    hooks.build_menu = [this] { note("menu"); };
    hooks.start_catalog_sync = [this](AppState&) { note("catalog_sync"); };
    hooks.load_local_engine = [this](AppState&) {
      note("engine");
      return LoadedEngine{testing::load_test_engine(), "vyn_face_det_v1", "CPU"};
    };
    for (StartupTask* t : {&hooks.launch_sweep, &hooks.embedding_heal, &hooks.team_sync,
                           &hooks.backfill_ref_thumbs}) {
      t->first_delay = std::chrono::milliseconds(0);
      t->run = [this, name = std::string(t->name)](AppState&, std::stop_token) { note(name); };
    }
    hooks.launch_reclaim = [this](AppState&, std::stop_token) { note("reclaim"); };
  }
  ~Start() { secrets::testing::reset(); }
  void note(const std::string& s) {
    std::lock_guard lock(steps_mutex);
    steps.push_back(s);
  }
  std::vector<std::string> steps_seen() {
    std::lock_guard lock(steps_mutex);
    return steps;
  }
  fs::path data() const { return home / "data" / "com.lumora.local"; }
  void preset(const char* key, const std::string& value) {
    auto pool = db::DbPool::open(data() / "lumora-local.db");
    db::settings_set_value(*pool, key, value);
  }
  std::unique_ptr<AppState> run() { return setup_app(std::make_shared<NullEventSink>(), hooks); }
};

TEST(SetupSequence, RunsTheStepsInOrderAgainstARealDataFolder) {
  Start s;
  s.preset("catalog_sync_enabled", "true");
  // The staged restore carries the setting.
  fs::rename(s.data() / "lumora-local.db", s.data() / "restore-pending.db");
  write_file(s.data() / "lumora-local.db", "");
  LogCapture log;
  auto app = s.run();
  app->tasks.stop(); // let the start-up tasks finish

  // The phone server starts on the task pool once the secrets store is open,
  // so it may come before or after the engine.
  auto steps = s.steps_seen();
  ASSERT_GE(steps.size(), 1u);
  EXPECT_EQ(steps[0], "menu");
  std::set<std::string> later(steps.begin() + 1, steps.end());
  EXPECT_EQ(later,
            (std::set<std::string>{"catalog_sync", "engine", "launch_sweep", "embedding_heal_task",
                                   "team_sync_task", "backfill_ref_thumbs", "reclaim"}));

  const std::string text = log.text();
  auto at = [&](const std::string& s) { return text.find(s); };
  ASSERT_NE(at("restore: swapped in staged backup db"), std::string::npos) << text;
  EXPECT_LT(at("restore: swapped in staged backup db"), at("opening db at"));
  EXPECT_LT(at("opening db at"), at("local face engine ready — detector: vyn_face_det_v1"));
  EXPECT_LT(at("local face engine ready"), at("face detector scrfd -> vyn_face_det_v1"));

  // Secrets open and the saved-logins check ran.
  ASSERT_TRUE(secrets::is_open());
  auto marker = db::settings_get_value(*app->db, "vault_marker");
  ASSERT_TRUE(marker);
  EXPECT_NE(marker->find(*secrets::secret_get("vault/marker")), std::string::npos);
  EXPECT_NE(marker->find("\"phones\":true"), std::string::npos);
  EXPECT_TRUE(app->local_engine());
  EXPECT_EQ(app->engine_error, "");
  EXPECT_EQ(db::settings_get_value(*app->db, "detection_quality_threshold"), "0.50");
  EXPECT_TRUE(app->dir_watch);
}

// A send row as a run that was killed mid-send leaves it, beside a finished one.
void leave_sends(const fs::path& db_file) {
  auto pool = db::DbPool::open(db_file);
  auto w = pool->writer();
  db::execute(w.conn(), "INSERT INTO ftp_sends (destination_name, destination_host, file_count, "
                        "success_count, status) VALUES ('Agency', 'ftp.example', 3, 0, 'running'), "
                        "('Agency', 'ftp.example', 2, 2, 'success')");
}

TEST(SetupSequence, OnlyTheWindowFinishesSendsACrashLeftRunning) {
  Start s;
  leave_sends(s.data() / "lumora-local.db");
  const char* sql =
      "SELECT status || '|' || COALESCE(error, '-') || '|' || failure_count || '|' || "
      "(finished_at IS NOT NULL) FROM ftp_sends ORDER BY id";
  const auto rows = [&](AppState& app) {
    auto w = app.db->writer();
    return db::query_list(w.conn(), sql, {},
                          [](const db::Row& r) { return r.get<std::string>(0); });
  };
  {
    auto app = s.run(); // a window-less start
    app->tasks.stop();
    EXPECT_EQ(rows(*app), (std::vector<std::string>{"running|-|0|0", "success|-|0|0"}));
  }
  s.hooks.finish_interrupted_sends = true;
  auto app = s.run();
  app->tasks.stop();
  EXPECT_EQ(rows(*app), (std::vector<std::string>{"failed|interrupted|3|1", "success|-|0|0"}));
}

TEST(SetupSequence, OnlyTrueStartsThePhoneServer) {
  for (const char* v : {"1", "on", "TRUE", "true"}) {
    Start s;
    s.preset("catalog_sync_enabled", v);
    auto app = s.run();
    app->tasks.stop();
    auto steps = s.steps_seen();
    bool started = std::find(steps.begin(), steps.end(), "catalog_sync") != steps.end();
    EXPECT_EQ(started, std::string(v) == "true") << v;
  }
}

TEST(SetupSequence, ASlowEngineLoadHoldsUpNeitherStartUpNorIsMissedByItsReaders) {
  Start s;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  s.hooks.load_local_engine = [&s, released](AppState&) {
    s.note("engine");
    released.wait(); // sessions of real models take seconds to build
    return LoadedEngine{testing::load_test_engine(), "vyn_face_det_v1", "CPU"};
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto app = s.run();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(app->engine); // still loading

  // A reader asking meanwhile waits for the load instead of finding no engine.
  std::future<bool> reader =
      std::async(std::launch::async, [&] { return app->local_engine() != nullptr; });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(app->engine_load_error(), "");
  app->tasks.stop();
}

TEST(SetupSequence, FailedEngineLoadStillStartsTheOtherTasks) {
  Start s;
  s.hooks.load_local_engine = [](AppState&) -> LoadedEngine {
    throw std::runtime_error("no models folder");
  };
  LogCapture log;
  auto app = s.run();
  app->tasks.stop();
  EXPECT_FALSE(app->local_engine());
  EXPECT_EQ(app->engine_error, "no models folder");
  EXPECT_TRUE(log.contains("local face engine unavailable — VPS path only: no models folder"));
  EXPECT_FALSE(log.contains("face detector"));
  EXPECT_EQ(db::settings_get_value(*app->db, "detection_quality_threshold"), "0.70");
  auto steps = s.steps_seen();
  std::set<std::string> seen(steps.begin(), steps.end());
  for (const char* t :
       {"launch_sweep", "embedding_heal_task", "team_sync_task", "backfill_ref_thumbs", "reclaim"})
    EXPECT_TRUE(seen.count(t)) << t;
}

TEST(SetupSequence, RefusedKeyringLeavesTheStoreClosedAndStartUpGoesOn) {
  Start s;
  s.keyring->set_state(FakeKeyring::State::Refused);
  s.preset("catalog_sync_enabled", "true");
  LogCapture log;
  auto app = s.run();
  app->tasks.stop();
  EXPECT_TRUE(log.contains("failed to initialize secrets store: the system keyring is locked or "
                           "not answering: reading vault key from the system keyring: access "
                           "refused by the user"))
      << log.text();
  EXPECT_TRUE(
      log.contains("catalog sync autostart failed: the system keyring is locked or not answering"))
      << log.text();
  auto steps = s.steps_seen();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "catalog_sync"), 0);
  EXPECT_FALSE(secrets::is_open());
  EXPECT_EQ(db::settings_get_value(*app->db, "vault_marker"), std::nullopt);
  EXPECT_TRUE(app->local_engine());
}

TEST(SetupSequence, TheSecretsStoreOpensOnceTheWindowIsUp) {
  Start s;
  s.preset("catalog_sync_enabled", "true");
  std::function<void()> after_window;
  s.hooks.after_window = [&](std::function<void()> start) { after_window = std::move(start); };
  auto app = s.run();
  ASSERT_TRUE(after_window);
  // Nothing asked the keyring while the window was being built.
  EXPECT_EQ(s.keyring->reads(), 0);
  EXPECT_FALSE(secrets::is_open());

  after_window();
  app->tasks.stop();
  EXPECT_TRUE(secrets::is_open());
  auto steps = s.steps_seen();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "catalog_sync"), 1);
}

TEST(SetupSequence, ASilentKeyringHoldsUpNeitherStartUpNorTheOtherSteps) {
  Start s;
  s.preset("catalog_sync_enabled", "true");
  s.keyring->hold();
  const auto t0 = std::chrono::steady_clock::now();
  auto app = s.run();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  ASSERT_TRUE(s.keyring->wait_for_held_call());
  EXPECT_TRUE(app->local_engine());
  auto steps = s.steps_seen();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "catalog_sync"), 0);
  EXPECT_FALSE(secrets::is_open());

  // The keyring answers: the store opens, then the steps that need it run.
  s.keyring->release();
  app->tasks.stop();
  steps = s.steps_seen();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "catalog_sync"), 1);
  ASSERT_TRUE(secrets::is_open());
  auto marker = db::settings_get_value(*app->db, "vault_marker");
  ASSERT_TRUE(marker);
  EXPECT_NE(marker->find(*secrets::secret_get("vault/marker")), std::string::npos);
}

TEST(SetupSequence, UnbuiltStepsAreSkippedWithAnInfoLineAndTasksWaitTheirDelay) {
  Start s;
  s.hooks = SetupHooks{};
  s.hooks.keyring = s.keyring;
  s.hooks.vault_key_file = s.home / "key";
  std::promise<void> ran;
  s.hooks.team_sync.run = [&](AppState&, std::stop_token) { ran.set_value(); };
  LogCapture log;
  auto app = s.run();
  EXPECT_TRUE(log.contains("start-up task launch_sweep is not built yet; skipped"));
  app->wait_for_engine();
  EXPECT_TRUE(log.contains("local face engine unavailable — VPS path only: "));
  // The 90 s first delay ends early when the run ends, without running the task.
  const auto t0 = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

// The start-up's own engine step: the models folder and the runtime library as
// the environment names them (else the installed or build tree).
TEST(SetupSequence, CoreHooksLoadTheEngineFromTheNamedFoldersOrGoOnWithout) {
  const std::string runtime = testing::test_runtime_library().string();
  testing::ModelsFolder empty;
  struct Case {
    std::string models;
    bool loads;
  } cases[] = {{testing::test_models_dir().string(), true}, {empty.path().string(), false}};
  for (const auto& c : cases) {
    Start s;
    fill_engine_hooks(s.hooks);
    testing::ScopedEnv models("LUMORA_MODELS_DIR", c.models.c_str());
    testing::ScopedEnv library("LUMORA_ONNXRUNTIME", runtime.c_str());
    LogCapture log;
    auto app = s.run();
    app->tasks.stop();
    EXPECT_EQ(static_cast<bool>(app->engine), c.loads) << c.models;
    if (c.loads) {
      EXPECT_EQ(app->engine_error, "");
      EXPECT_TRUE(log.contains("local face engine ready — detector: vyn_face_det_v1, execution "
                               "provider: CPU"))
          << log.text();
    } else {
      EXPECT_EQ(app->engine_error, "model files not found — put them in " + c.models);
      EXPECT_TRUE(log.contains("local face engine unavailable")) << log.text();
    }
  }
}

TEST(SetupSequence, UnopenableDatabaseStopsStartUp) {
  Start s;
  fs::create_directories(s.data() / "lumora-local.db" / "a-folder");
  try {
    s.run();
    FAIL() << "no error";
  } catch (const SetupError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to open db: ", 0), 0u) << e.what();
  }
}

TEST(ShutDown, ATaskStillRunningFinishesItsWriteBeforeTheDatabaseCloses) {
  TempDir dir;
  auto app = std::make_unique<AppState>();
  app->db = db::DbPool::open(dir / "lumora-local.db");
  // The task writes only once the run is ending, as a job's follow-up would.
  std::promise<void> started;
  AppState* state = app.get();
  const std::stop_token stop = app->shutdown.get_token();
  app->tasks.post([state, stop, &started] {
    started.set_value();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    db::settings_set_value(*state->db, "written_at_shutdown", "yes");
  });
  started.get_future().wait();
  app.reset();

  auto reopened = db::DbPool::open(dir / "lumora-local.db");
  EXPECT_EQ(db::settings_value_pooled(*reopened, "written_at_shutdown"), "yes");
}

} // namespace
} // namespace lumora
