/*
 * Keeps a caller's atomic counter at the write-ahead log's frame count through SQLite's WAL hook,
 * or removes the hook when given no counter.
 */
#include "db/wal_frames.hpp"

#include <sqlite3.h>

namespace lumora::db {

void count_wal_frames(Connection& conn, std::atomic<std::int64_t>* frames) {
  if (frames == nullptr) {
    sqlite3_wal_hook(conn.handle(), nullptr, nullptr);
    return;
  }
  sqlite3_wal_hook(
      conn.handle(),
      [](void* arg, sqlite3*, const char*, int count) {
        static_cast<std::atomic<std::int64_t>*>(arg)->store(count);
        return SQLITE_OK;
      },
      frames);
}

} // namespace lumora::db
