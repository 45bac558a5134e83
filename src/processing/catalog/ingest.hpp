#pragma once
// The catalog ingest: one walk of a folder on a drive that groups its photo
// files, records the drive and the folder, settles which groups are unchanged
// since the last walk, reads the others' metadata in ExifTool batches, and
// lets a few worker threads hash, record and render each group; then it
// clears junk and orphans and forgets catalogued files that left the drive.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exif/read.hpp"
#include "processing/catalog/derivatives.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing::catalog {

inline constexpr std::string_view kIngestBusyText =
    "A catalog ingest is already running — watch the tasks tray.";
inline constexpr std::string_view kIngestJoinPrefix = "catalog ingest task join";
inline constexpr std::size_t kMetaBatch = 400;

struct IngestMember {
  std::filesystem::path path;
  std::string role; // "raw", "jpeg" or "original"
};

// The photo files of one folder that share a stem (ASCII case folded).
struct IngestGroup {
  std::filesystem::path primary;        // the first RAW file, else the first file
  std::filesystem::path preview_source; // the first non-RAW file, else the primary
  std::vector<IngestMember> members;    // in path order
};

// Groups the paths of one key (sorted here): roles "raw" and "jpeg" when RAW
// and other photo files are mixed, "original" otherwise.
IngestGroup make_ingest_group(std::vector<std::filesystem::path> paths);

// The path with the drive's mount path taken off as whole leading components,
// as text without a leading "/"; the whole path when it does not lie under it.
std::string catalog_rel_path(const std::filesystem::path& file, const std::filesystem::path& mount);

// The folders systems keep on drives for their trash, search index and
// restore points: their photos are copies or leftovers, never the user's
// folders, and are not catalogued.
bool is_drive_system_folder(std::string_view name);

// hardware threads − 2 within 2 … 8; 4 when the count is unknown (0).
unsigned catalog_worker_count(unsigned hardware_threads);

// What the workers of one walk read (fixed while they run) and share.
struct IngestShared {
  AppState* app = nullptr;
  std::vector<IngestGroup> groups;
  std::vector<bool> unchanged;
  std::vector<exif::CatalogFields> metadata; // indexed like groups
  std::int64_t volume_id = 0;
  std::filesystem::path mount_path;
  std::optional<std::filesystem::path> exiftool;
  PreviewSettings preview;

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint64_t> skipped_unchanged{0};
  std::atomic<std::uint64_t> new_assets{0};
  std::atomic<std::uint64_t> existing_assets{0};
  std::atomic<std::uint64_t> instances_written{0};
  std::mutex derivative_errors_lock;
  std::vector<std::string> derivative_errors;
  std::mutex hash_errors_lock;
  std::vector<std::string> hash_errors;
  // Set when a worker met a failure no group accounts for: the others stop.
  std::atomic<bool> aborted{false};
};

// The loop of one worker thread: takes groups until none is left, the catalog
// cancel flag is set or another worker failed. Each group's asset, metadata
// and file instances are written in one transaction. Throws only what no
// group failure covers (the walk ends the run with it).
void catalog_ingest_worker(IngestShared& shared);

// The walk of one root (text as given). Throws CommandError with the text a
// caller answers ("not a folder: {}", a database error's text); anything else
// thrown is a failure of the run itself.
IngestResult catalog_walk(AppState& app, const std::string& root);

// The one entry point of a catalog ingest: refuses while any catalog task
// runs (catalog_busy), clears the cancel flag, walks (cancelled, like the
// cancel command, by the application's end), and frees the flag whatever the
// outcome. Throws CommandError: the busy text, the walk's text,
// or "catalog ingest task join: {}" for an unexpected failure.
IngestResult catalog_ingest_guarded(AppState& app, const std::string& root);

// Tests only: a folder for which this answers true cannot be listed.
void set_catalog_walk_list_fault(std::function<bool(const std::filesystem::path&)> fault);
// Tests only: called with the asset's id once its renditions are rendered and
// before their rows are written, without the writer held.
void set_catalog_render_hook(std::function<void(std::int64_t)> hook);

} // namespace lumora::processing::catalog
