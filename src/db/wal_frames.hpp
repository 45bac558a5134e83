#pragma once
// How full a connection's write-ahead log is, seen from its commits.
#include <atomic>
#include <cstdint>

#include "db/sqlite.hpp"

namespace lumora::db {

// After each commit in WAL mode, *frames is set to the number of frames in the
// log. This takes the place of the connection's automatic checkpoint (SQLite
// keeps one such hook per connection); nullptr stops the count, and PRAGMA
// wal_autocheckpoint brings the automatic checkpoint back. *frames must
// outlive the count.
void count_wal_frames(Connection& conn, std::atomic<std::int64_t>* frames);

} // namespace lumora::db
