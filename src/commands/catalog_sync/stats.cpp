/*
 * Counts handled requests and keeps the latest of them in one process-wide record behind a mutex.
 * record_request writes to it and sync_stats copies it out whole. The stored client and path stay
 * as they came; to_json makes them valid text only when an entry is shown.
 */
#include "commands/catalog_sync/stats.hpp"

#include <ctime>
#include <limits>
#include <mutex>

#include "core/text.hpp"

namespace lumora::catalog_sync {
namespace {

struct SyncStats {
  std::mutex lock;
  std::uint64_t total = 0;
  std::uint64_t unauthorized = 0;
  std::deque<RecentRequest> recent;
};

// Built once, on the first call, even when threads race to it. Callers must take its lock before
// they touch a field.
SyncStats& stats() {
  static SyncStats s;
  return s;
}

void saturating_add(std::uint64_t& n) {
  if (n != std::numeric_limits<std::uint64_t>::max()) ++n;
}

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

} // namespace

json to_json(const RecentRequest& r) {
  // The path is the peer's bytes, any peer's: valid UTF-8 only once replaced.
  return json{{"at", r.at},
              {"client", lossy_utf8(r.client)},
              {"path", lossy_utf8(r.path)},
              {"status", r.status},
              {"ms", r.ms}};
}

void record_request(std::string client, std::string path, std::uint16_t status, std::uint64_t ms) {
  // The entry and its time text are made before the lock is taken, so formatting holds up no other
  // thread.
  RecentRequest entry{local_time_text(), std::move(client), std::move(path), status, ms};
  SyncStats& s = stats();
  std::lock_guard lock(s.lock);
  saturating_add(s.total);
  if (status == 401) saturating_add(s.unauthorized);
  if (s.recent.size() >= kRecentRequests) s.recent.pop_front();
  s.recent.push_back(std::move(entry));
}

SyncStatsSnapshot sync_stats() {
  SyncStats& s = stats();
  std::lock_guard lock(s.lock);
  // Copied while the lock is held, so counts and entries belong to one moment.
  return {s.total, s.unauthorized, {s.recent.begin(), s.recent.end()}};
}

namespace testing {
void reset_sync_stats() {
  SyncStats& s = stats();
  std::lock_guard lock(s.lock);
  s.total = s.unauthorized = 0;
  s.recent.clear();
}
void set_sync_counts(std::uint64_t total, std::uint64_t unauthorized) {
  SyncStats& s = stats();
  std::lock_guard lock(s.lock);
  s.total = total;
  s.unauthorized = unauthorized;
}
} // namespace testing

} // namespace lumora::catalog_sync
