/*
 * Reads and changes the local records of linked Cloud teams. The listing fetches organizations and
 * teams in one reader call, then adds the latest check's progress, or null when there is none. The
 * switch writes one flag column and reports an unknown team as an error.
 */
#include <cstdint>
#include <vector>

#include "cloud/team_records.hpp"
#include "commands/cloud_teams/cloud_teams.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "db/cloud_teams.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud_teams_commands {
namespace {

// On a reader, so a check holding the writer never delays the listing.
json cloud_teams_list(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  auto [orgs, teams] = pool.with_reader([](db::Connection& conn) {
    // Both lists are fetched here so that the JSON below is built outside with_reader.
    return std::pair{db::cloud_organizations_list(conn), db::cloud_team_rows_list(conn)};
  });
  json out = json::object();
  // Created ahead of the loop, so with no organizations the page gets [] and not a missing key.
  // The teams are handled alike.
  out["orgs"] = json::array();
  for (const db::CloudOrganization& org : orgs)
    out["orgs"].push_back(db::to_json(org));
  out["teams"] = json::array();
  for (const db::LinkedCloudTeam& team : teams)
    out["teams"].push_back(db::to_json(team));
  const auto progress = cloud::latest_team_progress();
  out["progress"] = progress ? cloud::to_json(*progress) : json(nullptr);
  return out;
}

json cloud_teams_set_sync(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto subcategory_id = args.required<std::int64_t>("subcategoryId");
  const auto enabled = args.required<bool>("enabled");
  const std::int64_t changed = pool.with_writer([&](db::Connection& conn) {
    db::execute(conn, "UPDATE cloud_teams SET sync_enabled = ?1 WHERE subcategory_id = ?2",
                {std::int64_t{enabled ? 1 : 0}, subcategory_id});
    // SQLite counts matched rows, so setting a flag to the value it already has still gives 1, and
    // 0 means no such team. The count is read inside the lambda because a later statement on this
    // connection would replace it.
    return conn.changes();
  });
  if (changed == 0) throw CommandError("That team isn't linked to Cloud.");
  return nullptr;
}

} // namespace

void add_listing_commands(CommandTable& table) {
  table.add("cloud_teams_list", cloud_teams_list);
  table.add("cloud_teams_set_sync", cloud_teams_set_sync);
}

} // namespace lumora::cloud_teams_commands
