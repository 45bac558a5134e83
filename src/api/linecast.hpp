#pragma once
// The roster feed of the backend: the leagues it knows, the teams of a league
// and the players of chosen teams. Every call builds its client afresh from
// the settings and the secrets store; nothing is cached. Failures throw
// CommandError with the text the front end shows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::api {

struct LinecastLeague {
  std::string value; // sent back as `league`
  std::string label;
};

struct LinecastRosterRow {
  std::optional<std::string> jersey;
  std::optional<std::string> name;
  std::optional<std::string> position;
  std::optional<std::string> team;
  std::optional<std::string> conf;
  std::optional<std::string> league;
};

// stop, when given, is asked while the request waits; true drops it (a
// failure, "VPS request failed: ...").
std::vector<LinecastLeague> fetch_linecast_leagues(db::DbPool& pool,
                                                   std::function<bool()> stop = {});
std::vector<std::string> fetch_linecast_teams(db::DbPool& pool, const std::string& league,
                                              std::function<bool()> stop = {});
// Sends the teams joined with "," as one value, in the order given.
std::vector<LinecastRosterRow> fetch_linecast_roster(db::DbPool& pool, const std::string& league,
                                                     const std::vector<std::string>& teams);

json strings_to_json_values(const std::vector<std::string>& values);
json leagues_to_json(const std::vector<LinecastLeague>& leagues);
json roster_rows_to_json(const std::vector<LinecastRosterRow>& rows);

} // namespace lumora::api
