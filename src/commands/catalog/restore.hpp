#pragma once
// Restoring a backup: staging it in the data folder under names that the next
// start swaps in, and the housekeeping of what staging and earlier restores
// leave there. Nothing live is touched until that start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/args.hpp"
#include "core/json.hpp"
#include "db/backup.hpp"
#include "lib/setup.hpp"

namespace lumora {

struct AppState;

inline constexpr std::string_view kRestorePhase = "restore";
inline constexpr std::string_view kRestorePendingName = "restore-pending.db";
// The database while staging fills it. No start swaps it in and no listing of
// staged or pre-restore names counts it, so a staging cut short is never
// taken for a finished one.
inline constexpr std::string_view kRestoreStagingName = kRestoreStagingDb;
inline constexpr std::string_view kStagedFolderPrefix = "restore-pending-";
inline constexpr std::string_view kPreRestoreMark = ".pre-restore-";

struct RestoreStageResult {
  std::string staged_db;
  std::uint64_t headshot_files = 0;
  std::uint64_t preview_files = 0;
  bool had_manifest = false;
  std::optional<std::string> source_app_version;
  bool cancelled = false;
};
json to_json(const RestoreStageResult& r);

// The text without its trailing '/' and '\' characters.
std::string trim_trailing_separators(std::string_view text);

// Checks the backup at backup_path (a backup folder or a bare database file)
// and stages it in the data folder. Throws CommandError for the refusals,
// ChainedError where a context wraps a cause and db::Error for the path
// rewrite. A failure after the checks, or a cancel, leaves nothing staged.
RestoreStageResult stage_catalog_restore(const db::BackupHooks& hooks,
                                         const std::string& backup_path);

// Removes whatever a staging left in data, ignoring failures: the staged
// database and its companions, the database being staged, and the staged
// folders. Returns the failure that kept restore-pending.db in place, empty
// when it is gone.
std::error_code discard_staged_restore(const std::filesystem::path& data);

// discard_staged_restore, then CommandError naming restore-pending.db when it
// is still there, since the next start would swap it in.
void discard_staged_restore_or_fail(const std::filesystem::path& data);

// discard_staged_restore_or_fail while holding the catalog task claim, so no
// staging starts while its names are being removed; CommandError when a
// catalog task already holds it. while_claimed runs once the claim is held,
// before anything is removed.
void discard_staged_restore_claimed(const std::filesystem::path& data,
                                    const std::function<void()>& while_claimed = {});

// Removes every direct entry of data whose name holds ".pre-restore-" and
// answers the bytes freed; CommandError "removing {}" at the first that stays.
std::uint64_t remove_pre_restore_copies(const std::filesystem::path& data);

json catalog_restore_stage(AppState& app, const Args& args);
json backup_discard_staged(AppState& app, const Args& args);
json backup_discard_pre_restore(AppState& app, const Args& args);

} // namespace lumora
