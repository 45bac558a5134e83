#pragma once
// Previews rendered again at the current preview settings, from the photos on
// drives that are plugged in (and are the drives the catalog knows), and how
// many stored previews already match those settings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing::catalog {

inline constexpr std::string_view kRegenerateJoinPrefix = "regenerate task join";

struct PreviewStatsResult {
  std::int64_t total = 0;
  std::int64_t matching = 0;
  std::uint32_t preview_dim = 0;
  std::uint32_t preview_quality = 0;
};
json to_json(const PreviewStatsResult& r);

struct RegenerateResult {
  std::uint64_t total = 0;
  std::uint64_t regenerated = 0;
  std::uint64_t skipped_offline = 0;
  std::uint64_t skipped_current = 0;
  std::uint64_t errors = 0;
  bool cancelled = false;
  std::uint32_t preview_dim = 0;
  std::uint32_t preview_quality = 0;
};
json to_json(const RegenerateResult& r);

struct JobInstance {
  std::string role;
  std::int64_t volume_id = 0;
  std::string rel_path;
};

struct DriveEntry {
  std::string mount_path; // empty when the row has none
  bool online = false;
};
using DriveMap = std::map<std::int64_t, DriveEntry>;

// The first instance of the role on an online drive that is a regular file
// now, as mount path (trailing "/" dropped) + "/" + rel_path.
std::optional<std::filesystem::path> pick_source_instance(const std::vector<JobInstance>& instances,
                                                          std::string_view role,
                                                          const DriveMap& drives);

// Throws CommandError with the database's text.
PreviewStatsResult catalog_preview_stats(db::DbPool& pool);

// The guarded run (catalog_busy held throughout). Throws CommandError.
RegenerateResult catalog_regenerate_previews(AppState& app, bool force);
// Tests only: called with an asset's id just before its preview is rendered
// again, without the writer held.
void set_catalog_regenerate_hook(std::function<void(std::int64_t)> hook);

} // namespace lumora::processing::catalog
