// The queries of browse_thumb_cache and the per-key render locks.
#include <unordered_map>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/browse_cache.hpp"

namespace lumora::browse {
namespace {

// Reads and writes the index rows of the cache in chunks small enough for one statement, and hands
// out one mutex per cache key. Lookups go through a pool reader, inserts and deletes through its
// writer. The render locks live apart from the database: a shared map holds the mutexes, and an
// entry is dropped again when the last lock on its key ends.
constexpr std::string_view kRowColumns =
    "SELECT cache_key, sub_dir, file_path, mtime_ms, file_size, max_dim FROM browse_thumb_cache";

// Reads by position, so the order here must follow both the column list of kRowColumns and the
// fields of BrowseCacheRow.
BrowseCacheRow row_of(const db::Row& r) {
  return BrowseCacheRow{r.get<std::string>(0),  r.get<std::string>(1),  r.get<std::string>(2),
                        r.get<std::int64_t>(3), r.get<std::int64_t>(4), r.get<std::int64_t>(5)};
}

// 1200 items at size 500 give chunks of 500, 500 and 200. An empty list gives no chunk, so the
// callers then run no statement at all. size must be above 0, or the loop would not advance.
template <class T>
std::vector<std::vector<T>> chunks_of(const std::vector<T>& items, std::size_t size) {
  std::vector<std::vector<T>> out;
  for (std::size_t i = 0; i < items.size(); i += size)
    out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                     items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + size)));
  return out;
}

std::mutex g_locks_mutex;
std::unordered_map<std::string, std::shared_ptr<std::mutex>> g_locks;

} // namespace

void record_browse_cache_entry(AppState& app, const BrowseCacheKey& key, std::string_view sub_dir,
                               const std::string& file_path, std::uint32_t max_dim) {
  try {
    if (!app.db) throw std::runtime_error("the database is not open");
    auto w = app.db->writer();
    db::execute(w.conn(),
                "INSERT OR REPLACE INTO browse_thumb_cache (cache_key, sub_dir, file_path, "
                "mtime_ms, file_size, max_dim) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                {key.cache_key, sub_dir, file_path, key.mtime_ms,
                 static_cast<std::int64_t>(key.file_size), static_cast<std::int64_t>(max_dim)});
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "browse cache: could not record {}: {}", key.cache_key, e.what());
  }
}

std::vector<BrowseCacheRow> browse_cache_rows_all(db::DbPool& pool) {
  return pool.with_reader(
      [](db::Connection& c) { return db::query_list(c, kRowColumns, {}, row_of); });
}

std::int64_t browse_cache_count(db::DbPool& pool) {
  return pool.with_reader([](db::Connection& c) {
    return db::query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM browse_thumb_cache");
  });
}

std::vector<BrowseCacheRow> browse_cache_rows_for_paths(db::DbPool& pool,
                                                        const std::vector<std::string>& paths) {
  std::vector<BrowseCacheRow> out;
  const std::string sql = std::string(kRowColumns) + " WHERE file_path IN ({0})";
  for (const auto& chunk : chunks_of(paths, kKeyChunk)) {
    auto rows = pool.with_reader(
        [&](db::Connection& c) { return db::query_list_in(c, sql, chunk, {}, row_of); });
    out.insert(out.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  }
  return out;
}

std::uint64_t browse_cache_delete_keys(db::DbPool& pool, const std::vector<std::string>& keys) {
  std::uint64_t deleted = 0;
  for (const auto& chunk : chunks_of(keys, kKeyChunk)) {
    auto w = pool.writer();
    db::Params params;
    params.add_all(chunk);
    const std::string sql =
        db::in_list_sql("DELETE FROM browse_thumb_cache WHERE cache_key IN ({0})", chunk.size());
    deleted += db::transaction(w.conn(), [&] {
      db::execute(w.conn(), sql, params);
      // Read on the same connection right after the delete; keys without a row add nothing.
      return static_cast<std::uint64_t>(w.conn().changes());
    });
  }
  return deleted;
}

// The map lock covers the lookup only. Waiting for the entry under it would make a slow render of
// one file hold up the locks of all other keys. A thread must not lock a key it already holds.
RenderLock::RenderLock(const std::string& cache_key) : key_(cache_key) {
  {
    std::lock_guard map_lock(g_locks_mutex);
    auto& slot = g_locks[key_];
    if (!slot) slot = std::make_shared<std::mutex>();
    // Copied under the map lock, so use_count also covers those still waiting.
    entry_ = slot;
  }
  entry_->lock();
}

RenderLock::~RenderLock() {
  entry_->unlock();
  std::lock_guard map_lock(g_locks_mutex);
  auto it = g_locks.find(key_);
  // The map's reference and ours: nobody else is waiting for this file.
  if (it != g_locks.end() && it->second == entry_ && entry_.use_count() == 2) g_locks.erase(it);
  // Dropped while the map lock is still held. With two locks ending together, the first sees a
  // count of 3 and lets go, and the second then sees 2 and erases the entry.
  entry_.reset();
}

std::size_t cache_entry_lock_count() {
  std::lock_guard map_lock(g_locks_mutex);
  return g_locks.size();
}

} // namespace lumora::browse
