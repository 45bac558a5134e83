#pragma once
// The browse cache: small JPEGs (thumbnails, previews) in two folders of the
// cache root, named by a key over the source's path, modification time, size
// and rendered size, and indexed by browse_thumb_cache so that files whose
// photo changed or vanished can be reclaimed. Photos on drives that are not
// connected are never mistaken for deleted ones.
//
// Failures meant for the user throw CommandError with the exact text;
// database failures throw db::Error.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/browse_files.hpp"
#include "core/json.hpp"

namespace lumora {
struct AppState;
namespace db {
class DbPool;
}
} // namespace lumora

namespace lumora::browse {

inline constexpr std::uint32_t kThumbDim = 512;
inline constexpr std::uint32_t kPreviewDim = 2560;
inline constexpr std::uint32_t kFitDim = 3072;
inline constexpr std::string_view kInvalidatedEvent = "browse-thumbs-invalidated";
inline constexpr std::string_view kLogTarget = "lumora_local_lib::commands::browse_thumbs";

// --- Folders and keys ----------------------------------------------------------

// The cache root (not created). Throws "resolving cache dir: {}".
std::filesystem::path app_cache_dir();

// base/name with its missing parents. Throws "creating {}: {}".
std::filesystem::path create_dir_logged(const std::filesystem::path& base, std::string_view name);

struct BrowseCacheKey {
  std::string cache_key; // 16 lower-case hex digits and ".jpg"
  std::int64_t mtime_ms = 0;
  std::uint64_t file_size = 0;
};

// SipHash-1-3 under the all-zero key.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

// The name for a path text and the source facts; mtime_ms is the full
// millisecond count (hashed as 16 bytes).
std::string cache_key_name(std::string_view path_text, unsigned __int128 mtime_ms,
                           std::uint64_t file_size, std::uint32_t max_dim);

// Follows symbolic links. Throws "stat {}: {}".
BrowseCacheKey cache_key_for_file(const std::filesystem::path& path, std::uint32_t max_dim);

// --- Index rows ----------------------------------------------------------------

struct BrowseCacheRow {
  std::string cache_key;
  std::string sub_dir;
  std::string file_path;
  std::int64_t mtime_ms = 0;
  std::int64_t file_size = 0;
  std::int64_t max_dim = 0;
};

struct ReclaimStats {
  std::uint64_t superseded = 0;
  std::uint64_t gone = 0;
  std::uint64_t skipped_offline = 0;
  std::uint64_t bytes_freed = 0;
};
json to_json(const ReclaimStats& stats);

// Statements carry at most this many bound values.
inline constexpr std::size_t kKeyChunk = 500;

// Logs and swallows a database failure: the file then stays without a row.
void record_browse_cache_entry(AppState& app, const BrowseCacheKey& key, std::string_view sub_dir,
                               const std::string& file_path, std::uint32_t max_dim);
std::vector<BrowseCacheRow> browse_cache_rows_all(db::DbPool& pool);
std::int64_t browse_cache_count(db::DbPool& pool);
std::vector<BrowseCacheRow> browse_cache_rows_for_paths(db::DbPool& pool,
                                                        const std::vector<std::string>& paths);
// One transaction per chunk; chunks already committed stay deleted when a later one fails.
std::uint64_t browse_cache_delete_keys(db::DbPool& pool, const std::vector<std::string>& keys);

// --- Reclaim -------------------------------------------------------------------

enum class SourceState { Current, Superseded, Gone, Offline };

// What became of a row's source since its entry was rendered.
SourceState source_state(const BrowseCacheRow& row);

struct ReclaimOutcome {
  ReclaimStats stats;
  std::vector<std::string> invalidated;
};

// Deletes the files and rows of superseded and gone entries; offline ones stay.
// Stops early (still deleting the rows of the files it removed) when stop is requested.
ReclaimOutcome reclaim_cache_rows(AppState& app, const std::filesystem::path& cache_root,
                                  const std::vector<BrowseCacheRow>& rows,
                                  std::stop_token stop = {});

// One full run under the process-wide reclaim lock, with the invalidation event.
ReclaimStats reclaim_browse_cache(AppState& app, std::stop_token stop = {});

inline constexpr std::chrono::milliseconds kLaunchReclaimDelay{60'000};

// The start-up reclaim: on a thread of its own at background priority, after
// the delay, unless stop is requested first. Returns when that thread ends.
void launch_reclaim(AppState& app, std::stop_token stop,
                    std::chrono::milliseconds delay = kLaunchReclaimDelay);

// Carries the entries of rewritten photos over to their new keys. Runs on the
// caller's thread; every failure is logged.
void rekey_browse_cache(AppState& app, const std::vector<FileStamp>& stamps);

// Nothing for an empty list; failures to emit are ignored.
void emit_browse_thumbs_invalidated(AppState& app, const std::vector<std::string>& paths);

// Deletes the files after the retire delay, on the one retire worker, which
// runs on the application's task pool and ends with it. Files still waiting
// at shut-down are deleted then.
void retire_cache_files(AppState& app, std::vector<std::filesystem::path> files);
inline constexpr std::chrono::milliseconds kRetireDelay{60'000};
// Tests only: the delay of retirements queued from now on.
void set_retire_delay(std::chrono::milliseconds delay);
// Tests only: files queued and not yet deleted.
std::size_t retire_pending_count();

// --- Render locks ----------------------------------------------------------------

// Serialises the producers of one cache file: held while a producer checks
// whether the file exists and writes it.
class RenderLock {
public:
  explicit RenderLock(const std::string& cache_key);
  ~RenderLock();
  RenderLock(const RenderLock&) = delete;
  RenderLock& operator=(const RenderLock&) = delete;

private:
  std::string key_;
  std::shared_ptr<std::mutex> entry_;
};

// Tests only: the cache keys that have an entry in the lock map.
std::size_t cache_entry_lock_count();

} // namespace lumora::browse
