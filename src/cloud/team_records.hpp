#pragma once
// The records of one team check (what it covers, what it found per team, the
// summary), the progress a running check reports, and the slot that keeps
// the latest progress for screens opened mid-check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/cloud_teams.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::cloud {

inline constexpr std::string_view kTeamsProgressEvent = "cloud-teams-progress";
inline constexpr std::string_view kTeamsSyncedEvent = "cloud-teams-synced";
inline constexpr std::string_view kTeamSyncTarget = "lumora_local_lib::cloud::team_sync";
inline constexpr std::string_view kModelsNotLoaded =
    "The face models aren't loaded, so headshots can't be indexed.";

struct TeamCheckScope {
  enum class Kind { kAllTeams, kTeams, kLink };
  Kind kind = Kind::kAllTeams;
  std::int64_t max_age_s = 0;                // AllTeams and Teams
  std::vector<std::int64_t> subcategory_ids; // Teams
  std::vector<db::CloudTeamRef> link;        // Link

  static TeamCheckScope all_teams(std::int64_t max_age_s);
  static TeamCheckScope teams(std::vector<std::int64_t> ids, std::int64_t max_age_s);
  static TeamCheckScope link_teams(std::vector<db::CloudTeamRef> teams);
};

struct TeamSyncRow {
  std::int64_t subcategory_id = 0;
  std::string team;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t new_pictures = 0;
  std::uint64_t left = 0;
  std::uint64_t rejoined = 0;
  std::uint64_t no_face = 0;
  std::uint64_t no_picture = 0;
  std::uint64_t failed = 0;
  bool leaves_held = false;
  std::optional<std::string> error;
  std::vector<std::string> notes;

  // added + updated + new_pictures + left + rejoined
  std::uint64_t changes() const { return added + updated + new_pictures + left + rejoined; }
};

struct TeamSyncSummary {
  std::optional<std::string> account_name;
  std::optional<std::int64_t> organization_id;
  std::vector<TeamSyncRow> teams;
  std::optional<std::string> skipped;
};

struct TeamSyncProgress {
  std::int64_t organization_id = 0;
  std::int64_t subcategory_id = 0;
  std::string cloud_subcategory_id;
  std::string team;
  std::uint64_t index = 0; // 1-based
  std::uint64_t total = 0;
  std::string stage; // "checking", "downloading" or "indexing"
  std::uint64_t done = 0;
  std::uint64_t count = 0;
};

json to_json(const TeamSyncRow& row);
json to_json(const TeamSyncSummary& summary);
json to_json(const TeamSyncProgress& progress);

// Keeps the progress (or empties the slot) and sends it, or null, as
// "cloud-teams-progress". Never throws.
void emit_teams_progress(AppState& app, std::optional<TeamSyncProgress> progress);
std::optional<TeamSyncProgress> latest_team_progress();

} // namespace lumora::cloud
