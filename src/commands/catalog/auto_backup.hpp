#pragma once
// Automatic backup to one bound external drive: the binding and its settings,
// the status the settings card shows, and the run the front end asks for
// after start-up and after every drive change, which decides for itself
// whether a backup is due.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"
#include "db/backup.hpp"
#include "db/pool.hpp"

namespace lumora {

struct AppState;

// The signature of the database as the last recorded run left it, in a file
// of its own beside the database: the run's own settings writes change the
// database files, so the signature is taken after them.
inline constexpr std::string_view kAutoBackupSignatureFile = "auto-backup-db-signature";

// A stored last-run time this far ahead of now is a clock that ran ahead once,
// and counts as due; within it, the ordinary interval rule applies.
inline constexpr std::chrono::minutes kFutureLastRunTolerance{10};

struct AutoBackupConfigInput {
  bool enabled = false;
  std::optional<std::string> dest_dir;
  bool include_previews = false;
  std::int64_t interval_hours = 24;
  std::int64_t keep = 5;
  static AutoBackupConfigInput from_arg(const json& v);
};

struct AutoBackupStatus {
  bool enabled = false;
  std::optional<std::string> volume_uuid;
  std::optional<std::string> volume_label;
  std::optional<std::string> rel_dir;
  bool include_previews = false;
  std::int64_t interval_hours = 24;
  std::int64_t keep = 5;
  std::optional<std::string> last_at;
  std::optional<std::string> last_result;
  bool drive_online = false;
  std::optional<std::string> dest_dir;
  std::uint64_t backups_present = 0;
  bool mirror_present = false;
};
json to_json(const AutoBackupStatus& s);

struct AutoBackupOutcome {
  std::optional<db::BackupResult> ran;
  std::optional<std::string> skipped;
  std::uint64_t pruned = 0;
  std::optional<std::string> dest_dir;
};
json to_json(const AutoBackupOutcome& o);

// The destination on the mounted bound drive (the folder need not exist).
std::optional<std::filesystem::path> find_bound_backup_dest(db::DbPool& pool);
AutoBackupStatus auto_backup_snapshot(db::DbPool& pool);
// Stores a binding and the settings; throws CommandError with the refusal or
// the whole chain of a failure.
AutoBackupStatus configure_auto_backup(db::DbPool& pool, const AutoBackupConfigInput& input);

// The worker of auto_backup_run: takes neither task flag. now is the time the
// interval is measured to and the time recorded.
AutoBackupOutcome
run_auto_backup(AppState& app, bool force,
                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "size:mtime" following links, "-" when the metadata cannot be read.
std::string file_signature(const std::filesystem::path& path);
// The database's signature and its write-ahead file's, joined by "|".
std::string database_signature(const std::filesystem::path& data);

// Writes the time, then the text. When the database still had seen_signature
// before these writes, the write-ahead file is folded in and emptied and the
// stored signature becomes the database's as that left it; when something
// else changed it meanwhile the stored one is dropped, so the next run backs
// up in full. An empty write-ahead file signs as an absent one.
void record_auto_backup_outcome(db::DbPool& pool, const std::filesystem::path& data,
                                std::chrono::system_clock::time_point at, std::string_view text,
                                const std::string& seen_signature);
// The stored signature, none when there is no readable one.
std::optional<std::string> stored_database_signature(const std::filesystem::path& data);

// The backup folders directly in folder, following links, sorted by path
// (oldest first); empty when it cannot be listed.
std::vector<std::filesystem::path> list_backup_folders(const std::filesystem::path& folder);
// Removes complete backups beyond the newest keep (at least 1), and incomplete
// ones and the working folders of killed backup runs last changed over an
// hour before now; gives how many it removed. The
// backup named by written (the one a run has just made) always stays and
// counts among the kept: a clock that was once ahead named older ones later.
std::uint64_t prune_auto_backups(const std::filesystem::path& dest, std::uint64_t keep,
                                 const std::filesystem::path& written = {});

// RFC 3339 in UTC, "+00:00" and a 3, 6 or 9 digit fraction only when not zero.
std::string auto_backup_time_text(std::chrono::system_clock::time_point at);
// Any RFC 3339 date-time ("Z" or an offset, any fraction) the clock can hold;
// none otherwise.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

json auto_backup_status(AppState& app, const Args& args);
json auto_backup_configure(AppState& app, const Args& args);
json auto_backup_run(AppState& app, const Args& args);

} // namespace lumora
