#pragma once
// The roster commands by table: rosters themselves (rosters.cpp), their rows
// (rosters_rows.cpp), their team settings (rosters_team_settings.cpp) and
// their versions with the replace of a whole row set (rosters_versions.cpp).
// Reads run on a reader of the pool; a write holds the writer from its first
// statement to its last.
#include <vector>

#include "core/json.hpp"

namespace lumora {

class CommandTable;

namespace rosters {

void register_roster_rows(CommandTable& table);
void register_roster_team_settings(CommandTable& table);
void register_roster_versions(CommandTable& table);

template <class T> json list_json(const std::vector<T>& rows) {
  json out = json::array();
  for (const T& row : rows)
    out.push_back(to_json(row));
  return out;
}

} // namespace rosters
} // namespace lumora
