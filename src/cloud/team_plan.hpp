#pragma once
// What the people list the cloud sent for one team means against what the
// last check stored: who is new, who changed and how, who left and whether
// leavers may be applied; then which headshots to fetch, fetched one at a
// time and fingerprinted, before the team import applies it all.
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/team_import.hpp"
#include "core/json.hpp"

namespace lumora::cloud {

// The limit asked of the cloud: a list this long may be cut short.
inline constexpr std::uint32_t kTeamPeopleLimit = 2000;
inline constexpr std::int64_t kPictureRefreshAge = 604'800; // a week

// fetched: the CloudPerson records as read, before normalisation.
TeamPeoplePlan plan_team_people(const json& fetched, const std::vector<db::CloudPeopleRow>& people,
                                const db::CloudTeamSyncRow& team);

// Indexes into plan.updates whose headshot is fetched, in update order.
std::vector<std::size_t> headshots_to_fetch(const TeamPeoplePlan& plan, bool refresh_due);

// Lower-case hexadecimal SHA-256 of the file; throws ChainedError "reading {}".
std::string file_sha256(const std::string& path);

// progress: the team's fields; stage, done and count are set per report.
TeamSyncRow sync_team_people(AppState& app, const db::CloudTeamSyncRow& team, const json& fetched,
                             const std::string& label, const TeamSyncProgress& progress);

} // namespace lumora::cloud
