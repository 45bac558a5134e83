#pragma once
// What the phone server has answered, for the diagnostics: kept for the life
// of the process, across stops and starts.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace lumora::catalog_sync {

inline constexpr std::size_t kRecentRequests = 50;

struct RecentRequest {
  std::string at;     // local time, "%Y-%m-%d %H:%M:%S"
  std::string client; // the peer's address without port, or "unknown"
  std::string path;   // the target before its first "?"
  std::uint16_t status = 0;
  std::uint64_t ms = 0;
};
json to_json(const RecentRequest& r); // keys at, client, path, status, ms

struct SyncStatsSnapshot {
  std::uint64_t total_requests = 0;
  std::uint64_t unauthorized_requests = 0;
  std::vector<RecentRequest> recent; // oldest first
};

// One request handled: both counts saturate, the 51st entry drops the oldest.
void record_request(std::string client, std::string path, std::uint16_t status, std::uint64_t ms);
SyncStatsSnapshot sync_stats();

namespace testing {
void reset_sync_stats();
void set_sync_counts(std::uint64_t total, std::uint64_t unauthorized);
} // namespace testing

} // namespace lumora::catalog_sync
