#include "lib/setup.hpp"

#include <algorithm>
#include <array>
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
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/delivery.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "db/sqlite.hpp"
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
                          CloudSessionProbe cloud_session_stored, bool restored) {
  try {
    app.tasks.post([&app, start_catalog_sync, cloud_session_stored, restored] {
      secrets::SecretsStore* store = nullptr;
      std::string unavailable;
      try {
        store = &secrets::open_prepared();
      } catch (const std::exception& e) {
        unavailable = e.what();
        log::error(kLib, "failed to initialize secrets store: {}", error_chain_text(e));
      }
      if (store != nullptr) {
        check_saved_logins(*app.db, *store, cloud_session_stored);
        if (restored) reconcile_restored_passwords(*app.db, *store);
      }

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

constexpr std::array<std::string_view, 3> kSwapFolders = {"thumbnails", "ref_thumbs",
                                                          "catalog-derivatives"};
constexpr std::string_view kStagedPrefix = "restore-pending-";
constexpr std::string_view kAsideMark = ".pre-restore-";
// The database's companions, set aside and put back with it.
constexpr std::array<std::string_view, 3> kDbCompanions = {"-wal", "-shm", "-journal"};
// A marker is a few lines of names.
constexpr std::size_t kMarkerLimit = 64 * 1024;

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
  for (std::string_view name : kSwapFolders) {
    const fs::path staged = data_dir / fmt::format("{}{}", kStagedPrefix, name);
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

// One rename of a swap, by names in the data folder.
struct SwapStep {
  std::string from;
  std::string to;
};

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

std::string failure_text(const SwapStep& step, const std::error_code& err) {
  const std::string db_name(kDbFileName);
  if (step.to == db_name) return fmt::format("restore: swap failed: {}", err.message());
  if (step.from.rfind(db_name, 0) == 0)
    return fmt::format("restore: could not set aside current db: {}", err.message());
  if (step.from.rfind(kStagedPrefix, 0) == 0)
    return fmt::format("restore: {} swap failed: {}", step.to, err.message());
  return fmt::format("restore: could not set aside {}: {}", step.from, err.message());
}

// Another swap in the same second, or a copy the user kept, may hold the
// plain name: a rename onto it would replace that earlier copy.
std::string unused_aside_suffix(const fs::path& data_dir, std::int64_t now_secs) {
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? fmt::format("{}{}", kAsideMark, now_secs)
                                      : fmt::format("{}{}-{}", kAsideMark, now_secs, n);
    bool taken = false;
    std::vector<std::string> names{std::string(kDbFileName)};
    for (std::string_view c : kDbCompanions)
      names.push_back(fmt::format("{}{}", kDbFileName, c));
    for (std::string_view f : kSwapFolders)
      names.emplace_back(f);
    for (const std::string& name : names)
      taken = taken || exists_no_follow(data_dir / (name + suffix));
    if (!taken) return suffix;
  }
}

// Only a database of ours is swapped in: anything else would have the
// current one set aside for a start that then fails or migrates a stranger.
std::optional<std::string> not_our_database(const fs::path& pending) {
  try {
    auto conn = db::Connection::open(pending, db::Connection::Mode::ReadOnly);
    const auto version = db::query_scalar<std::int64_t>(conn, "PRAGMA user_version");
    const auto ours = db::query_scalar<std::int64_t>(
        conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN (?1, ?2)",
        {"settings", "subjects"});
    if (version <= 0 || ours != 2) return "not a Lumora database";
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::string marker_text(const std::vector<SwapStep>& steps) {
  json renames = json::array();
  for (const SwapStep& s : steps)
    renames.push_back(json{{"from", s.from}, {"to", s.to}});
  return json{{"renames", renames}}.dump();
}

// Empty when the marker is unreadable or names anything but plain names in
// the data folder.
std::optional<std::vector<SwapStep>> read_marker(const fs::path& marker) {
  std::string text;
  try {
    text = read_user_file(marker, kMarkerLimit);
  } catch (const std::exception& e) {
    log::error(kLib, "restore: could not read {}: {}", marker.string(), e.what());
    return std::nullopt;
  }
  const json doc = json::parse(text, nullptr, false);
  auto renames = doc.is_object() ? doc.find("renames") : doc.end();
  if (doc.is_object() && renames != doc.end() && renames->is_array()) {
    std::vector<SwapStep> steps;
    for (const json& r : *renames) {
      if (!r.is_object() || !r.contains("from") || !r.contains("to") || !r["from"].is_string() ||
          !r["to"].is_string())
        break;
      SwapStep step{r["from"].get<std::string>(), r["to"].get<std::string>()};
      if (!plain_name(step.from) || !plain_name(step.to)) break;
      steps.push_back(std::move(step));
    }
    if (steps.size() == renames->size()) return steps;
  }
  log::error(kLib, "restore: {} is not readable; the swap it names is left as it is",
             marker.string());
  return std::nullopt;
}

// The renames run in order and each target is free until its own step (a
// fresh set-aside name, or a live name the step before vacated), so the steps
// done are those up to the first target that does not exist yet.
std::size_t steps_done(const fs::path& data_dir, const std::vector<SwapStep>& steps) {
  std::size_t done = 0;
  while (done < steps.size() && exists_no_follow(data_dir / steps[done].to))
    ++done;
  return done;
}

// Renames back the first `done` steps, last first. Stops at the first that
// fails, so what is left is still the start of the set, for the next start.
bool put_back(const fs::path& data_dir, const std::vector<SwapStep>& steps, std::size_t done,
              const RenameFn& rename) {
  bool all = true;
  while (done > 0) {
    const SwapStep& s = steps[done - 1];
    if (auto err = rename(data_dir / s.to, data_dir / s.from)) {
      log::error(kLib, "restore: could not put back {}: {}", (data_dir / s.from).string(),
                 err.message());
      all = false;
      break;
    }
    --done;
  }
  sync_folder(data_dir);
  return all;
}

void remove_marker(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(data_dir / kRestoreSwapMarker, ec);
  if (ec) log::error(kLib, "restore: could not remove {}: {}", kRestoreSwapMarker, ec.message());
  sync_folder(data_dir);
}

// Runs the steps from `done` on; a failure puts the whole set back.
bool run_steps(const fs::path& data_dir, const std::vector<SwapStep>& steps, std::size_t done,
               const RenameFn& rename) {
  for (; done < steps.size(); ++done) {
    const SwapStep& s = steps[done];
    if (auto err = rename(data_dir / s.from, data_dir / s.to)) {
      log::error(kLib, "{}", failure_text(s, err));
      if (put_back(data_dir, steps, done, rename)) remove_marker(data_dir);
      return false;
    }
  }
  sync_folder(data_dir);
  return true;
}

// What the restored database left beside itself while a start tried to open
// it; the set-aside journal must not meet it when it comes back.
void remove_db_companions(const fs::path& data_dir) {
  for (std::string_view c : kDbCompanions) {
    std::error_code ec;
    const fs::path p = data_dir / fmt::format("{}{}", kDbFileName, c);
    if (!fs::remove(p, ec) && ec)
      log::warn(kLib, "restore: could not remove {}: {}", p.string(), ec.message());
  }
}

} // namespace

StagedRestoreSwap apply_staged_restore(const fs::path& data_dir, std::int64_t now_secs,
                                       const RenameFn& rename_fn) {
  const RenameFn rename = rename_fn ? rename_fn : RenameFn(real_rename);
  const fs::path marker = data_dir / kRestoreSwapMarker;
  if (exists_no_follow(marker)) {
    const auto steps = read_marker(marker);
    if (!steps) return {};
    const std::size_t done = steps_done(data_dir, *steps);
    log::warn(kLib, "restore: finishing the swap an earlier start left at step {} of {}", done,
              steps->size());
    if (!run_steps(data_dir, *steps, done, rename)) return {};
    log::info(kLib, "restore: swap finished");
    return {true};
  }

  const fs::path pending = data_dir / kRestorePendingDb;
  std::error_code ec;
  if (!fs::is_regular_file(pending, ec)) {
    sweep_unfinished_staging(data_dir);
    return {};
  }
  if (auto why = not_our_database(pending)) {
    log::error(kLib, "restore: {} was not swapped in: {}", pending.string(), *why);
    return {};
  }

  // The database and its journal files travel as one set: SQLite finds the
  // journal of "<name>" at "<name>-wal", so the set-aside copy stays readable,
  // and no stale journal is left to be replayed onto the restored file.
  const std::string db_name(kDbFileName);
  const std::string suffix = unused_aside_suffix(data_dir, now_secs);
  std::vector<SwapStep> steps;
  std::vector<std::string> swapped_folders;
  if (exists_no_follow(data_dir / db_name)) steps.push_back({db_name, db_name + suffix});
  for (std::string_view c : kDbCompanions) {
    const std::string name = fmt::format("{}{}", db_name, c);
    if (exists_no_follow(data_dir / name))
      steps.push_back({name, fmt::format("{}{}{}", db_name, suffix, c)});
  }
  steps.push_back({std::string(kRestorePendingDb), db_name});
  for (std::string_view f : kSwapFolders) {
    const std::string name(f);
    const std::string staged = fmt::format("{}{}", kStagedPrefix, f);
    if (!fs::is_directory(data_dir / staged, ec)) continue;
    if (exists_no_follow(data_dir / name)) steps.push_back({name, name + suffix});
    steps.push_back({staged, name});
    swapped_folders.push_back(name);
  }

  // Written whole before the first rename: a crash anywhere in the renames
  // leaves a set the next start can tell apart and finish.
  const std::string text = marker_text(steps);
  try {
    if (auto err = write_file_durable(
            marker, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
      log::error(kLib, "restore: could not write {}: {}", marker.string(), err.message());
      remove_marker(data_dir);
      return {};
    }
  } catch (const std::exception& e) {
    log::error(kLib, "restore: could not write {}: {}", marker.string(), e.what());
    return {};
  }
  if (!run_steps(data_dir, steps, 0, rename)) return {};
  log::info(kLib, "restore: swapped in staged backup db (previous db at {})",
            (data_dir / (db_name + suffix)).string());
  for (const std::string& name : swapped_folders)
    log::info(kLib, "restore: swapped in {}", name);
  return {true};
}

void settle_staged_restore(const fs::path& data_dir) { remove_marker(data_dir); }

bool undo_staged_restore(const fs::path& data_dir, const RenameFn& rename_fn) {
  const RenameFn rename = rename_fn ? rename_fn : RenameFn(real_rename);
  const auto steps = read_marker(data_dir / kRestoreSwapMarker);
  if (!steps) return false;
  const std::size_t done = steps_done(data_dir, *steps);
  const std::string db_name(kDbFileName);
  for (std::size_t i = 0; i < done; ++i)
    if ((*steps)[i].to == db_name) remove_db_companions(data_dir);
  if (!put_back(data_dir, *steps, done, rename)) return false;

  // The restored copies go: staged again they would fail the same way at
  // every start, and the backup they came from is still where it was.
  const fs::path pending = data_dir / kRestorePendingDb;
  std::error_code ec;
  fs::remove(pending, ec);
  if (ec) log::error(kLib, "restore: could not remove {}: {}", pending.string(), ec.message());
  remove_marker(data_dir);
  for (std::string_view f : kSwapFolders) {
    const fs::path staged = data_dir / fmt::format("{}{}", kStagedPrefix, f);
    if (fs::remove_all(staged, ec) == static_cast<std::uintmax_t>(-1))
      log::warn(kLib, "restore: could not remove {}: {}", staged.string(), ec.message());
  }
  log::warn(kLib, "restore: put back the database and folders from before the restore");
  return true;
}

std::size_t reconcile_restored_passwords(db::DbPool& pool, const secrets::SecretsStore& store) {
  std::size_t cleared = 0;
  try {
    for (const auto& dest : db::load_ftp_destinations(pool)) {
      if (dest.password_present && !store.ftp_password_present(dest.id)) {
        db::ftp_destination_set_password_present(pool, dest.id, false);
        ++cleared;
      }
    }
  } catch (const std::exception& e) {
    log::warn(kLib, "restore: checking the restored FTP passwords failed: {}", e.what());
  }
  if (cleared > 0)
    log::warn(kLib,
              "restore: {} restored FTP destination(s) have no saved password on this computer",
              cleared);
  return cleared;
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
  const StagedRestoreSwap swap = apply_staged_restore(*data, std::max<std::int64_t>(now, 0));

  // 4. Database.
  const fs::path db_path = *data / kDbFileName;
  log::info(kLib, "opening db at {}", db_path.string());
  auto app = std::make_unique<AppState>(std::move(events));
  try {
    app->db = db::DbPool::open(db_path);
  } catch (const std::exception& e) {
    if (!swap.swapped) throw SetupError(fmt::format("failed to open db: {}", e.what()));
    // The restored database is the one that failed: the catalog from before
    // the restore comes back rather than an empty one or no start at all.
    log::error(kLib, "restore: the restored database could not be opened: {}", e.what());
    if (!undo_staged_restore(*data))
      throw SetupError(fmt::format("failed to open db: {}", e.what()));
    app->start_notice = fmt::format(kRestoreUndoneNotice, e.what());
    try {
      app->db = db::DbPool::open(db_path);
    } catch (const std::exception& again) {
      throw SetupError(fmt::format("failed to open db: {}", again.what()));
    }
  }
  if (swap.swapped && !app->start_notice) settle_staged_restore(*data);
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
                                        cloud_session_stored = hooks.cloud_session_stored,
                                        restored = swap.swapped && !app->start_notice] {
    open_secrets_on_pool(state, start_catalog_sync, cloud_session_stored, restored);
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
