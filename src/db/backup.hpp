#pragma once
// Backups of the database and the headshot folders into a dated folder on a
// drive the user picks, with the shared mirror of the preview store beside
// the dated folders, and the folder measurements that backup, restore and the
// space estimate share.
//
// What the routines need of the layers above them comes in as parameters: the
// progress report, the cancel flag and the drive-space lookup (the volume
// module and the free-space helper live above the database layer).
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::db {

inline constexpr std::string_view kBackupFolderPrefix = "Lumora-Backup-";
// A backup being written: the dated name behind this prefix, so that no
// listing, rotation or restore takes it for a backup.
inline constexpr std::string_view kBackupWorkingPrefix = ".writing-";
inline constexpr std::string_view kPreviewMirrorName = "Lumora-Previews";
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kDatabaseFileName = "lumora-local.db";
inline constexpr std::string_view kBackupPhase = "backup";
inline constexpr int kManifestFormat = 2;
// The allocation unit assumed when a drive's cannot be read.
inline constexpr std::uint64_t kDefaultBlockBytes = 4096;

// What a drive offers at a target path, as the caller's lookup found it.
struct DriveSpace {
  std::filesystem::path probe;                    // the path that was asked
  std::optional<std::uint64_t> available;         // none when the drive cannot be queried
  std::uint64_t block_bytes = kDefaultBlockBytes; // never below 1
};
using DriveSpaceLookup = std::function<DriveSpace(const std::filesystem::path& target)>;

// What a caller lends the routines. Empty members: no progress is reported,
// nothing cancels, and no drive can be queried.
struct BackupHooks {
  std::function<void(std::string_view phase, std::uint64_t done, std::uint64_t total)> progress;
  const std::atomic<bool>* cancel = nullptr; // read with acquire loads
  DriveSpaceLookup drive_space;
  // The catalog's volume identity of the drive that holds a path now; none
  // when it cannot be told. Without it the mirror deletes nothing.
  std::function<std::optional<std::string>(const std::filesystem::path&)> drive_identity;
};

struct CopyTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool cancelled = false;
  // What the source listing could not see, relative to the source: folders
  // that could not be listed and entries that could not be read.
  std::vector<std::filesystem::path> missing;
};

struct PreviewMirrorResult {
  std::uint64_t copied = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
  std::uint64_t removed = 0;
  bool cancelled = false;
};

struct BackupResult {
  std::string dir;
  std::string db_file;
  std::uint64_t db_bytes = 0;
  std::uint64_t headshot_files = 0;
  std::uint64_t headshot_bytes = 0;
  std::uint64_t preview_files = 0;
  std::uint64_t preview_bytes = 0;
  std::uint64_t preview_skipped = 0;
  std::uint64_t preview_removed = 0;
  bool cancelled = false;
  // Headshot folders and entries that could not be read, relative to the
  // data folder: the backup holds everything else and says it is incomplete.
  std::vector<std::string> missing;
};
json to_json(const BackupResult& r);
// The mirror's counts and its cancellation, as a backup result reports them.
void take_mirror_counts(BackupResult& r, const PreviewMirrorResult& synced);

struct BackupManifest {
  std::string app_version;
  std::string created_at;
  std::string platform = "linux";
  std::filesystem::path data_dir;
  std::filesystem::path thumbnails_dir;
  std::filesystem::path ref_thumbs_dir;
  std::filesystem::path derivatives_dir;
  bool include_previews = false;
  std::uint64_t db_bytes = 0;
  std::uint64_t thumbnail_files = 0;
  std::uint64_t ref_thumb_files = 0;
  std::uint64_t preview_files = 0;
  std::vector<std::string> missing; // written only when there is any
};
// Pretty-printed with two spaces, nothing after the closing brace.
std::string write_backup_manifest(const BackupManifest& m);

// A manifest as restore reads it back, each field in the type it must have.
struct ManifestRecord {
  std::uint32_t format = 0;
  std::string app_version;
  std::string created_at;
  std::string platform;
  std::string data_dir;
  std::string thumbnails_dir;
  std::string ref_thumbs_dir;
  std::string derivatives_dir;
  bool include_previews = false;
  std::optional<std::string> previews_mirror; // missing or null: none
  std::int64_t db_bytes = 0;
  std::uint64_t thumbnail_files = 0;
  std::uint64_t ref_thumb_files = 0;
  std::uint64_t preview_files = 0;
};

// What makes a manifest text unreadable, with its line and column.
class ManifestReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Every field is required but previews_mirror; unknown keys are skipped, and a
// key given twice or anything but white space after the object is refused.
ManifestRecord read_backup_manifest(std::string_view text);

// The whole backup into the folder dest (created when missing). Neither takes
// the catalog's busy flag nor clears its cancel flag: callers do. Throws
// CommandError for the plain refusals and ChainedError where a context wraps
// a cause. The dated folder is written under a working name (see
// kBackupWorkingPrefix) and takes its dated name only once its manifest is
// on the drive; a failure removes the working folder again.
BackupResult write_catalog_backup(DbPool& pool, const BackupHooks& hooks, const std::string& dest,
                                  bool include_previews);

// Copies every regular file below source to the same place below target,
// each synced, and syncs the folders it wrote into. Cancellable copies stop
// at hooks.cancel (tested before every 50th file); what was copied stays.
CopyTotals copy_tree_verified(const BackupHooks& hooks, const std::filesystem::path& source,
                              const std::filesystem::path& target, std::string_view phase,
                              bool cancellable);

inline constexpr std::string_view kMirrorOverlapText =
    "the preview store and the Lumora-Previews folder would overlap — pick a backup folder "
    "outside the preview store";

// Brings mirror in line with store: new, resized and newer files are copied,
// and files gone from the store are deleted, but only after a listing that
// saw the whole store, and only while hooks.drive_identity finds the store on
// the drive store_identity names (before and after the listing): an empty
// folder left by an unplugged drive, or another drive mounted in its place,
// is not the store. Cancelled runs copy part-way and delete nothing. A mirror
// inside the store, or a store inside the mirror, is refused.
PreviewMirrorResult sync_preview_mirror(const BackupHooks& hooks,
                                        const std::filesystem::path& store,
                                        const std::filesystem::path& mirror,
                                        const std::optional<std::string>& store_identity);

// The preview store as a backup syncs it: its folder, and the identity of the
// drive it belongs on (none when nothing vouches for one).
struct PreviewStore {
  std::filesystem::path dir;
  std::optional<std::string> identity;
};
// The setting kPreviewStoreDriveSetting when it was recorded for the store
// folder now set, else for the default store the data folder's drive, else
// the catalogued drive whose mount path holds the store. Unlike
// derivative_store_dir, a setting that cannot be read fails (ChainedError
// "reading the preview store setting"): the default folder is not the store.
PreviewStore preview_store_for_backup(DbPool& pool, const BackupHooks& hooks);

// The setting that records the drive of a moved preview store: a JSON object
// {"dir": the store setting's text, "identity": the drive's identity}.
inline constexpr std::string_view kPreviewStoreDriveSetting = "catalog_derivatives_volume";
std::string preview_store_drive_record(std::string_view dir, std::string_view identity);

// Throws CommandError "not enough space in <target> ..." with what to free
// there when the drive of target has less than needed bytes free; passes when
// its space cannot be read.
void ensure_free_space(const BackupHooks& hooks, const std::filesystem::path& target,
                       std::uint64_t needed, std::string_view what);

// The size form of the backup texts and of the Settings cards, in 1,024s
// with a decimal (two from 1 GB on), so two sizes of a small drive that
// differ read differently: "1023 B", "387.5 KB", "1.5 MB", "1.00 GB".
std::string format_backup_size(std::uint64_t bytes);

// s bytes on a drive with allocation unit block: ceil(s / block) × block.
std::uint64_t block_accounted(std::uint64_t size, std::uint64_t block);
// The drive's allocation unit at target, 4,096 when it cannot be read.
std::uint64_t allocation_unit(const BackupHooks& hooks, const std::filesystem::path& target);
// What the database and headshots of the data folder take at allocation unit
// block: the room a backup needs before any preview.
std::uint64_t backup_base_footprint(const std::filesystem::path& data, std::uint64_t block);
// The preview store can be copied: a folder, and not the empty mount-point
// folder an unplugged drive left behind (a folder there that holds files is
// taken as the store).
bool preview_store_reachable(const std::filesystem::path& store);
// A file's size, 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

struct BackupStamps {
  std::string folder_stamp; // local YYYYMMDD-HHMMSS
  std::string created_at;   // UTC YYYY-MM-DDTHH:MM:SSZ
};
BackupStamps backup_timestamps(Connection& conn);

// The snapshot under the writer lock, the path bound as a parameter.
void vacuum_into(DbPool& pool, const std::filesystem::path& target);

// The data folder; ChainedError "resolving app data dir" when none can be named.
std::filesystem::path resolve_app_data_dir();

// Every regular file below folder at any depth, in walk order; links are
// neither followed nor listed, unreadable entries are passed over, and a path
// that is not a folder gives nothing.
std::vector<std::filesystem::path> list_files_recursive(const std::filesystem::path& folder);
// The same listing, saying whether it saw everything: false when the folder
// could not be listed or any entry below it could not be read, each such
// folder or entry in unreadable.
struct FileListing {
  std::vector<std::filesystem::path> files;
  bool complete = true;
  std::vector<std::filesystem::path> unreadable;
};
FileListing list_files_walk(const std::filesystem::path& folder);
// The sizes of the listed files whose size can be read.
std::vector<std::uint64_t> file_sizes_recursive(const std::filesystem::path& folder);
struct FolderTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0; // a file whose size cannot be read adds 0
};
FolderTotals folder_totals(const std::filesystem::path& folder);

// A path's facts following links (stat_of) or not (lstat_of); none when they
// cannot be read.
std::optional<struct stat> stat_of(const std::filesystem::path& p);
std::optional<struct stat> lstat_of(const std::filesystem::path& p);
// A folder, or a regular file, following links.
bool is_folder(const std::filesystem::path& p);
bool is_file(const std::filesystem::path& p);

// Whether inner is outer or lies below it, by whole components of both paths
// with links and ".." resolved as far as they exist.
bool same_or_below(const std::filesystem::path& inner, const std::filesystem::path& outer);

// A backup folder counts as complete once its manifest is a regular file in it.
bool backup_folder_complete(const std::filesystem::path& folder);
// A folder name a backup is written under before it is dated.
bool backup_working_name(std::string_view name);

// Tests only: a folder for which this answers true cannot be listed.
void set_backup_list_fault(std::function<bool(const std::filesystem::path&)> fault);

} // namespace lumora::db
