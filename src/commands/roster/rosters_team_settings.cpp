/*
 * Reads and replaces the team settings of a roster. There is no command for a single setting: the
 * caller sends the full list, which takes the place of the stored one in a single transaction.
 */
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/roster/rosters.hpp"
#include "core/record.hpp"
#include "db/codes.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::rosters {
namespace {

using std::int64_t;
using std::string;

// Carries no roster id, because the replace command takes that once for the whole list.
struct NewRosterTeamSetting {
  string team_name;
  string prefix;
  string suffix;
  int64_t sort_index = 0;

  static constexpr std::array<std::string_view, 4> kFields = {"team_name", "prefix", "suffix",
                                                              "sort_index"};

  static NewRosterTeamSetting from_arg(const json& v) {
    records::Fields f(v, "NewRosterTeamSetting");
    return {
        .team_name = f.required<string>("team_name"),
        .prefix = f.required<string>("prefix"),
        .suffix = f.required<string>("suffix"),
        .sort_index = f.required<int64_t>("sort_index"),
    };
  }
};

json roster_team_settings_list(AppState& app, const Args& args) {
  auto roster_id = args.required<int64_t>("rosterId");
  return list_json(db::load_roster_team_settings(args.state(app.db, "pool"), roster_id));
}

// Stored exactly as given: the front end reads sort_index back as the team slot.
json roster_team_settings_replace(AppState& app, const Args& args) {
  auto roster_id = args.required<int64_t>("rosterId");
  auto settings = records::required_record_list<NewRosterTeamSetting>(args, "settings");
  auto w = args.state(app.db, "pool").writer();
  db::Connection& c = w.conn();
  // Delete and inserts succeed or fail together, so a refused setting leaves the old list in
  // place. An empty list is valid and leaves the roster with no settings.
  db::transaction(c, [&] {
    db::execute(c, "DELETE FROM roster_team_settings WHERE roster_id = ?1", {roster_id});
    // Prepared once and bound again for each setting, so the SQL is not parsed anew for every row.
    db::Statement insert =
        c.prepare("INSERT INTO roster_team_settings (roster_id, team_name, prefix, suffix, "
                  "sort_index) VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const NewRosterTeamSetting& s : settings)
      db::execute(insert, {roster_id, s.team_name, s.prefix, s.suffix, s.sort_index});
  });
  return nullptr;
}

} // namespace

// Called from register_rosters to put both commands in the table.
void register_roster_team_settings(CommandTable& table) {
  table.add("roster_team_settings_list", roster_team_settings_list);
  table.add("roster_team_settings_replace", roster_team_settings_replace);
}

} // namespace lumora::rosters
