#pragma once
// The user's view of the browse cache and its clean-up: statistics, and the
// deletion of files that no index row names.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::browse {

struct BrowseCacheStats {
  std::string dir;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::int64_t tracked = 0;
  std::uint64_t untracked_files = 0;
  std::uint64_t untracked_bytes = 0;
};
json to_json(const BrowseCacheStats& stats);

// A hidden or ".part" file younger than this may be a write in progress: the
// walks leave it alone. Older ones are leftovers and count as untracked.
inline constexpr std::chrono::seconds kWriteInProgressAge{60};

BrowseCacheStats read_browse_cache_stats(AppState& app);
// The bytes freed; the index is not changed.
std::uint64_t clear_untracked_files(AppState& app);

} // namespace lumora::browse
