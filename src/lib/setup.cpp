#include "lib/setup.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "db/delivery.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "lib/dir_watch.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "secrets/secrets.hpp"
#include "secrets/vault_key.hpp"

namespace lumora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLib = log::target::kLib;
constexpr std::string_view kCatalogSyncTarget = "lumora_local_lib::commands::catalog_sync";
constexpr std::string_view kDetectTarget = "lumora_local_lib::processing::detect";
constexpr std::string_view kBrowseThumbsTarget = "lumora_local_lib::commands::browse_thumbs";

constexpr std::string_view kScrfd = "scrfd";
constexpr std::string_view kOwnDetector = "vyn_face_det_v1";
// Scores faces on SCRFD's scale: real faces from about 0.73, other things up to 0.69.
constexpr std::string_view kDefaultDetector = "blazeface_tiles_v1";
constexpr float kThresholdShift = 0.2f;
constexpr float kThresholdCeiling = 0.95f;
constexpr float kThresholdFloor = 0.5f;
constexpr float kThresholdDefault = 0.7f;

std::error_code real_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Makes the renames in a folder durable before the next step relies on them.
void sync_folder(const fs::path& dir) {
  if (!fsync_dir(dir)) log::warn(kLib, "restore: could not flush {}", dir.string());
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<float> parse_float(const std::optional<std::string>& text) {
  if (!text || text->empty() || trim_ascii_white_space(*text).size() != text->size())
    return std::nullopt;
  char* end = nullptr;
  float v = std::strtof(text->c_str(), &end);
  if (end != text->c_str() + text->size()) return std::nullopt;
  return v;
}

void spawn_startup_task(AppState& app, const StartupTask& task) {
  if (!task.run) {
    log::info(kLib, "start-up task {} is not built yet; skipped", task.name);
    return;
  }
  auto run = task.run;
  auto delay = task.first_delay;
  std::stop_token stop = app.shutdown.get_token();
  try {
    app.tasks.post([&app, run, delay, stop, name = std::string(task.name)] {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, delay, [] { return false; });
      if (stop.stop_requested()) return;
      try {
        run(app, stop);
      } catch (const std::exception& e) {
        log::error(kLib, "start-up task {} failed: {}", name, e.what());
      }
    });
  } catch (const std::exception& e) {
    log::warn(kLib, "could not start {}: {}", task.name, e.what());
  }
}

// Opens the secrets store (through the same bounded wait the commands use),
// then runs the start-up steps that need it.
void open_secrets_on_pool(AppState& app, std::function<void(AppState&)> start_catalog_sync,
                          CloudSessionProbe cloud_session_stored) {
  try {
    app.tasks.post([&app, start_catalog_sync, cloud_session_stored] {
      secrets::SecretsStore* store = nullptr;
      std::string unavailable;
      try {
        store = &secrets::open_prepared();
      } catch (const std::exception& e) {
        unavailable = e.what();
        log::error(kLib, "failed to initialize secrets store: {}", error_chain_text(e));
      }
      if (store != nullptr) check_saved_logins(*app.db, *store, cloud_session_stored);

      // Only when left on (exactly "true").
      bool phones_on = false;
      try {
        phones_on =
            db::setting_switch::only_true(db::settings_get_value(*app.db, "catalog_sync_enabled"));
      } catch (const std::exception&) {
        // A failed read counts as off.
      }
      if (!phones_on) return;
      if (!start_catalog_sync) {
        log::info(kCatalogSyncTarget, "this run serves no phones; catalog sync autostart skipped");
      } else if (store == nullptr) {
        log::warn(kCatalogSyncTarget, "catalog sync autostart failed: {}", unavailable);
      } else {
        try {
          start_catalog_sync(app);
        } catch (const std::exception& e) {
          log::warn(kCatalogSyncTarget, "catalog sync autostart failed: {}", e.what());
        }
      }
    });
  } catch (const std::exception& e) {
    log::error(kLib, "failed to initialize secrets store: could not start its opening: {}",
               e.what());
  }
}

// A staging killed during its copies leaves its working database and
// part-filled folders; with no finished staging beside them they only take
// room (previews can be gigabytes), and the next staging would remove them.
void sweep_unfinished_staging(const fs::path& data_dir) {
  const std::string work = (data_dir / kRestoreStagingDb).string();
  if (!exists_no_follow(work)) return;
  std::error_code ec;
  // The folders first: the working database is what marks them as leftovers,
  // so a sweep cut short is taken up again at the next start.
  bool all = true;
  for (std::string_view name : {"thumbnails", "ref_thumbs", "catalog-derivatives"}) {
    const fs::path staged = data_dir / fmt::format("restore-pending-{}", name);
    if (fs::remove_all(staged, ec) == static_cast<std::uintmax_t>(-1)) {
      all = false;
      log::warn(kLib, "restore: could not remove {}: {}", staged.string(), ec.message());
    }
  }
  if (!all) return;
  for (std::string_view suffix : {"-wal", "-shm", "-journal", ""})
    if (!fs::remove(work + std::string(suffix), ec) && ec)
      log::warn(kLib, "restore: could not remove {}{}: {}", work, suffix, ec.message());
  log::info(kLib, "restore: removed what an unfinished staging left behind");
}

} // namespace

void apply_staged_restore(const fs::path& data_dir, std::int64_t now_secs,
                          const RenameFn& rename_fn) {
  const RenameFn rename = rename_fn ? rename_fn : RenameFn(real_rename);
  const fs::path pending = data_dir / kRestorePendingDb;
  std::error_code ec;
  if (!fs::is_regular_file(pending, ec)) {
    sweep_unfinished_staging(data_dir);
    return;
  }

  const std::string db_name(kDbFileName);
  const std::string aside_name = fmt::format("{}.pre-restore-{}", db_name, now_secs);
  const fs::path db = data_dir / db_name;
  const fs::path aside = data_dir / aside_name;

  // The database and its journal files travel as one set: SQLite finds the
  // journal of "<name>" at "<name>-wal", so the set-aside copy stays readable,
  // and no stale journal is left to be replayed onto the restored file.
  std::vector<std::pair<fs::path, fs::path>> moved;
  auto put_back = [&] {
    bool all = true;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      if (auto err = rename(it->second, it->first)) {
        all = false;
        log::error(kLib, "restore: could not put back {}: {}", it->first.string(), err.message());
      }
    }
    sync_folder(data_dir);
    return all;
  };
  const std::pair<fs::path, fs::path> set[] = {
      {db, aside},
      {data_dir / (db_name + "-wal"), data_dir / (aside_name + "-wal")},
      {data_dir / (db_name + "-shm"), data_dir / (aside_name + "-shm")},
  };
  for (const auto& [from, to] : set) {
    if (!exists_no_follow(from)) continue;
    if (auto err = rename(from, to)) {
      // Without a safe copy of the current database there is no swap.
      log::error(kLib, "restore: could not set aside current db: {}", err.message());
      put_back();
      return;
    }
    moved.emplace_back(from, to);
  }
  sync_folder(data_dir);

  if (auto err = rename(pending, db)) {
    log::error(kLib, "restore: swap failed: {}", err.message());
    // The current database goes back in place rather than leaving an empty start.
    put_back();
    return;
  }
  sync_folder(data_dir);
  log::info(kLib, "restore: swapped in staged backup db (previous db at {})", aside.string());

  for (std::string_view name : {"thumbnails", "ref_thumbs", "catalog-derivatives"}) {
    const fs::path staged = data_dir / fmt::format("restore-pending-{}", name);
    if (!fs::is_directory(staged, ec)) continue;
    const fs::path current = data_dir / std::string(name);
    const fs::path folder_aside = data_dir / fmt::format("{}.pre-restore-{}", name, now_secs);
    const bool had_current = exists_no_follow(current);
    if (had_current) {
      if (auto err = rename(current, folder_aside)) {
        log::error(kLib, "restore: could not set aside {}: {}", name, err.message());
        continue;
      }
    }
    if (auto err = rename(staged, current)) {
      log::error(kLib, "restore: {} swap failed: {}", name, err.message());
      if (had_current) {
        if (auto back = rename(folder_aside, current))
          log::error(kLib, "restore: could not put back {}: {}", name, back.message());
      }
    } else {
      log::info(kLib, "restore: swapped in {}", name);
    }
  }
  sync_folder(data_dir);
}

void reconcile_detector_settings(db::DbPool& pool, std::string_view loaded) {
  try {
    auto writer = pool.writer();
    db::Connection& conn = writer.conn();
    std::optional<std::string> applied;
    try {
      if (auto v = db::settings_get_value(conn, "face_detector_applied"))
        applied = std::string(trim_ascii_white_space(*v));
    } catch (const std::exception&) {
      // A failed read counts as absent.
    }
    const bool shift_up =
        (loaded == kScrfd || loaded == kDefaultDetector) && applied == kOwnDetector;
    const bool shift_down = loaded == kOwnDetector && applied != kOwnDetector;
    if (!shift_up && !shift_down) return;

    float old_value = 0;
    std::string new_text;
    std::int64_t rescans = 0;
    db::transaction(conn, [&] {
      old_value = parse_float(db::settings_get_value(conn, "detection_quality_threshold"))
                      .value_or(kThresholdDefault);
      float next = shift_up ? std::min(old_value + kThresholdShift, kThresholdCeiling)
                            : std::max(old_value - kThresholdShift, kThresholdFloor);
      new_text = fmt::format("{:.2f}", next);
      db::settings_set_value(conn, "detection_quality_threshold", new_text);
      db::execute(conn,
                  "UPDATE photo_focus SET face_mtime_ms = NULL WHERE face_mtime_ms IS NOT NULL");
      rescans = conn.changes();
      db::settings_set_value(conn, "face_detector_applied", std::string(loaded));
    });
    log::info(kDetectTarget,
              "face detector {} -> {}: detection_quality_threshold {:.2f} -> {}, {} face focus "
              "score(s) marked for rescan",
              shift_down ? kScrfd : kOwnDetector, loaded, old_value, new_text, rescans);
  } catch (const std::exception& e) {
    log::error(kLib, "reconciling settings for the face detector failed: {}", e.what());
  }
}

namespace {

void load_engine_step(AppState& app, const std::function<LoadedEngine(AppState&)>& load) {
  try {
    if (!load) throw std::runtime_error("the recognition engine is not built yet");
    const auto started = std::chrono::steady_clock::now();
    LoadedEngine loaded = load(app);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    log::info(kLib, "local face engine ready — detector: {}, execution provider: {} ({} ms)",
              loaded.detector, loaded.provider, ms);
    reconcile_detector_settings(*app.db, loaded.detector);
    app.engine = std::move(loaded.engine);
  } catch (const std::exception& e) {
    app.engine_error = e.what();
    log::info(kLib, "local face engine unavailable — VPS path only: {}", e.what());
  }
}

} // namespace

std::unique_ptr<AppState> setup_app(std::shared_ptr<EventSink> events, const SetupHooks& hooks) {
  // 1. Menu.
  if (hooks.build_menu) {
    try {
      hooks.build_menu();
    } catch (const std::exception& e) {
      log::warn(kLib, "failed to build menu: {}", e.what());
    }
  } else {
    log::info(kLib, "native menu is not built yet; skipped");
  }

  // 2. Data folder.
  auto data = platform::data_dir();
  if (!data) throw SetupError("could not resolve app data dir");
  std::error_code ec; // a folder that cannot be made shows up as a database failure
  fs::create_directories(*data, ec);

  // 3. Staged restore.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  apply_staged_restore(*data, std::max<std::int64_t>(now, 0));

  // 4. Database.
  const fs::path db_path = *data / kDbFileName;
  log::info(kLib, "opening db at {}", db_path.string());
  auto app = std::make_unique<AppState>(std::move(events));
  try {
    app->db = db::DbPool::open(db_path);
  } catch (const std::exception& e) {
    throw SetupError(fmt::format("failed to open db: {}", e.what()));
  }
  // 5. The shared state (TagwiseActive, PendingOpen, PreviewBase) starts empty with AppState.
  if (hooks.finish_interrupted_sends) {
    try {
      if (const auto n = db::ftp_sends_finish_interrupted(*app->db); n > 0)
        log::warn(kLib, "{} FTP send(s) left running by an earlier run marked failed", n);
    } catch (const std::exception& e) {
      log::warn(kLib, "marking interrupted FTP sends failed: {}", e.what());
    }
  }

  // 6, 7, 8. Secrets store, the saved-logins check and the phone companion
  // server, on the task pool: a silent keyring may hold the opening for
  // seconds, and the window must not wait for it.
  if (hooks.keyring)
    secrets::prepare(*data, hooks.keyring, hooks.vault_key_file);
  else
    secrets::prepare(*data);
  std::function<void()> open_secrets = [&state = *app,
                                        start_catalog_sync = hooks.start_catalog_sync,
                                        cloud_session_stored = hooks.cloud_session_stored] {
    open_secrets_on_pool(state, start_catalog_sync, cloud_session_stored);
  };

  // 9, 10. Recognition engine, then the detector reconcile, on the task pool:
  // building the sessions of real models takes seconds, and the window must
  // not wait for them. Commands that need the engine wait for this to end.
  {
    auto done = std::make_shared<std::promise<void>>();
    app->engine_loading = done->get_future().share();
    AppState& state = *app;
    auto load = hooks.load_local_engine;
    auto run = [&state, load, done] {
      load_engine_step(state, load);
      done->set_value();
    };
    try {
      app->tasks.post(run);
    } catch (const std::exception& e) {
      log::warn(kLib, "could not load the face engine in the background ({}); loading it now",
                e.what());
      run();
    }
  }

  // 11. Start-up tasks, in order, none awaited.
  for (const StartupTask* task :
       {&hooks.launch_sweep, &hooks.embedding_heal, &hooks.team_sync, &hooks.backfill_ref_thumbs})
    spawn_startup_task(*app, *task);

  // 12. Browse-cache reclaim.
  if (!hooks.launch_reclaim) {
    log::info(kBrowseThumbsTarget, "browse cache: the launch reclaim is not built yet; skipped");
  } else {
    try {
      AppState& state = *app;
      auto reclaim = hooks.launch_reclaim;
      std::stop_token stop = app->shutdown.get_token();
      app->tasks.post([&state, reclaim, stop] {
        try {
          reclaim(state, stop);
        } catch (const std::exception& e) {
          log::error(kBrowseThumbsTarget, "browse cache: the launch reclaim failed: {}", e.what());
        }
      });
    } catch (const std::exception& e) {
      log::warn(kBrowseThumbsTarget, "browse cache: could not start the launch reclaim: {}",
                e.what());
    }
  }

  // 13. Folder watcher.
  install_dir_watcher(*app);

  if (hooks.after_window)
    hooks.after_window(std::move(open_secrets));
  else
    open_secrets();
  return app;
}

} // namespace lumora
