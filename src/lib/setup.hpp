#pragma once
// The setup sequence of start-up, in its fixed order: menu, data folder,
// staged-restore swap, database, shared state, secrets store and saved-logins
// check, phone companion autostart, recognition engine and detector reconcile,
// start-up tasks, browse-cache reclaim, folder watcher. Only a data folder that
// cannot be named and a database that cannot be opened stop it; every other
// step logs its failure and start-up goes on without that part. The secrets
// store opens on the task pool (a keyring may be slow to answer), and the
// saved-logins check and the phone companion autostart follow it there.
//
// Steps owned by later subsystems are hooks; an empty hook is skipped with an
// info line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/app_state.hpp"
#include "lib/events.hpp"
#include "lib/vault_reset.hpp"
#include "platform/keyring.hpp"
#include "secrets/store.hpp"

namespace lumora {

// One of the failures that stop start-up; what() is the message to show.
class SetupError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What a successful engine load reports.
struct LoadedEngine {
  std::unique_ptr<LocalEngine> engine;
  std::string detector; // "scrfd", "vyn_face_det_v1" or "blazeface_tiles_v1"
  std::string provider; // the execution provider the sessions use
};

struct StartupTask {
  std::string_view name;
  std::chrono::milliseconds first_delay;
  // Runs on the task pool after its first delay; stop is requested at shut-down.
  std::function<void(AppState&, std::stop_token)> run;
};

struct SetupHooks {
  std::function<void()> build_menu; // throws on failure
  // Takes the steps that wait for the window (the secrets opening and what
  // follows it) and starts them once the window is up; empty: they start at
  // the end of setup.
  std::function<void(std::function<void()> start)> after_window;
  // Sends a crash left 'running' are finished as failed. Only the window
  // sets it: a window-less run may start while a window is sending.
  bool finish_interrupted_sends = false;
  std::function<void(AppState&)> start_catalog_sync;        // throws on failure
  std::function<LoadedEngine(AppState&)> load_local_engine; // throws on failure
  StartupTask launch_sweep{"launch_sweep", std::chrono::seconds(3), {}};
  StartupTask embedding_heal{"embedding_heal_task", std::chrono::seconds(8), {}};
  StartupTask team_sync{"team_sync_task", std::chrono::seconds(90), {}};
  StartupTask backfill_ref_thumbs{"backfill_ref_thumbs", std::chrono::seconds(15), {}};
  std::function<void(AppState&, std::stop_token)> launch_reclaim;
  CloudSessionProbe cloud_session_stored;
  // The vault key's places: null means the application's own keyring and key
  // file; an injected keyring goes with vault_key_file as given.
  std::shared_ptr<platform::Keyring> keyring;
  std::optional<std::filesystem::path> vault_key_file;
};

// Throws SetupError for the fatal cases.
std::unique_ptr<AppState> setup_app(std::shared_ptr<EventSink> events, const SetupHooks& hooks);

inline constexpr std::string_view kDbFileName = "lumora-local.db";
// What the window tells the person when the restored database would not open.
inline constexpr std::string_view kRestoreUndoneNotice =
    "The backup could not be restored: its database could not be opened ({}). Lumora put back "
    "the catalog and headshots you had before the restore.";
inline constexpr std::string_view kRestorePendingDb = "restore-pending.db";
// The database while a staging fills it; renamed to kRestorePendingDb last.
inline constexpr std::string_view kRestoreStagingDb = "restore-staging.db";

// Written before the first rename of a swap and removed once the restored
// database has opened: while it exists the swap's renames are one unfinished
// step, which the next start finishes (or undoes when it cannot).
inline constexpr std::string_view kRestoreSwapMarker = "restore-swap.json";

using RenameFn = std::function<std::error_code(const std::filesystem::path& from,
                                               const std::filesystem::path& to)>;

struct StagedRestoreSwap {
  // The restored set is in place and kRestoreSwapMarker still names it: the
  // caller opens the database, then settles or undoes the swap.
  bool swapped = false;
};

// Swaps in a database (and folders) staged by a restore, as one set: the
// current database with its -wal, -shm and -journal files and each live folder
// are set aside under names no earlier swap holds, then the staged ones take
// their places. A failed rename puts the whole set back; a swap cut short by a
// crash is finished (or put back) at the next call. A staged file that does
// not open as a database of ours is not swapped in. With nothing staged, what
// a staging cut short left behind is removed. rename is replaceable for tests
// of failures.
StagedRestoreSwap apply_staged_restore(const std::filesystem::path& data_dir, std::int64_t now_secs,
                                       const RenameFn& rename = {});

// The restored database opened: the swap stands.
void settle_staged_restore(const std::filesystem::path& data_dir);

// The restored database could not be opened: the set-aside database and
// folders come back and the restored copies are removed. False when something
// could not be put back (the marker then stays for the next start).
bool undo_staged_restore(const std::filesystem::path& data_dir, const RenameFn& rename = {});

// After a restore the restored destinations may claim passwords this
// computer's secrets store does not hold; their flags follow the store.
// Answers how many were cleared.
std::size_t reconcile_restored_passwords(db::DbPool& pool, const secrets::SecretsStore& store);

// Shifts detection_quality_threshold when the loaded face detector differs from
// the one the threshold was tuned for, in one transaction on the writer.
void reconcile_detector_settings(db::DbPool& pool, std::string_view loaded_detector);

} // namespace lumora
