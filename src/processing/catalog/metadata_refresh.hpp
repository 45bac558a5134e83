#pragma once
// Bringing the catalog's copy of each asset's metadata back in step with its
// files: a stat pass over every asset on a connected drive, then ExifTool
// reads of the changed ones in batches, rows rewritten only where a value
// differs. One of the long catalog tasks (guard, cancel flag, progress event).
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/json.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing::catalog {

inline constexpr std::size_t kRefreshBatch = 400;
inline constexpr std::size_t kRefreshCheckEvery = 500;

struct MetadataRefreshResult {
  std::uint64_t total = 0;
  std::uint64_t refreshed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t skipped_current = 0;
  std::uint64_t skipped_offline = 0;
  std::uint64_t errors = 0;
  bool cancelled = false;
};
json to_json(const MetadataRefreshResult& r);

struct MetadataRefreshOptions {
  // Tests: called once the job list is built, before the first read.
  std::function<void(std::size_t jobs)> before_read;
};

// Under the catalog task guard (the busy text while another task holds it).
// Throws CommandError: "ExifTool unavailable: {}", a database error's text,
// "metadata refresh task join: {}". A file ExifTool gives no record for, or
// only an error, keeps its row and meta_mtime (counted in errors), so the next
// run reads it again.
MetadataRefreshResult catalog_refresh_metadata(AppState& app, bool force,
                                               const MetadataRefreshOptions& options = {});

} // namespace lumora::processing::catalog
