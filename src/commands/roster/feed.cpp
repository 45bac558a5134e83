/*
 * Answers three lookups against the Linecast service, each with a network fetch through the api
 * functions that is turned into JSON. The lookups narrow step by step: leagues, then the teams of
 * one league, then the roster of chosen teams. Nothing is stored here, so the league and teams
 * come in anew as arguments.
 */
#include <string>
#include <vector>

#include "api/linecast.hpp"
#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "core/error.hpp"
#include "lib/app_state.hpp"

namespace lumora {

namespace {

json roster_linecast_leagues(AppState& app, const Args& args) {
  return api::leagues_to_json(api::fetch_linecast_leagues(args.state(app.db, "pool")));
}

json roster_linecast_teams(AppState& app, const Args& args) {
  auto league = args.required<std::string>("league");
  return api::strings_to_json_values(api::fetch_linecast_teams(args.state(app.db, "pool"), league));
}

json roster_linecast_roster(AppState& app, const Args& args) {
  auto league = args.required<std::string>("league");
  auto teams = args.required<std::vector<std::string>>("teams");
  // Before any setting is read: no base URL is needed to be told this.
  if (teams.empty()) throw CommandError("at least one team must be selected");
  // The pool is looked up only in this call, so an empty selection has thrown before it.
  return api::roster_rows_to_json(
      api::fetch_linecast_roster(args.state(app.db, "pool"), league, teams));
}

} // namespace

void register_roster_feed(CommandTable& table) {
  table.add("roster_linecast_leagues", roster_linecast_leagues);
  table.add("roster_linecast_teams", roster_linecast_teams);
  table.add("roster_linecast_roster", roster_linecast_roster);
}

} // namespace lumora
