#pragma once
// The roster commands by table: rosters themselves (rosters.cpp), their rows
// (rosters_rows.cpp), their team settings (rosters_team_settings.cpp) and
// their versions with the replace of a whole row set (rosters_versions.cpp).
// Reads run on a reader of the pool; a write holds the writer from its first
// statement to its last.
#include "commands/record_list.hpp"

namespace lumora {

class CommandTable;

namespace rosters {

void register_roster_rows(CommandTable& table);
void register_roster_team_settings(CommandTable& table);
void register_roster_versions(CommandTable& table);

} // namespace rosters
} // namespace lumora
