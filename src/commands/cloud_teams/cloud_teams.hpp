#pragma once
// The commands over the local teams linked to Cloud teams: the listing with
// the running check's progress, following a team on or off, a check now, and
// linking picked Cloud teams. The check itself is the cloud client's.
namespace lumora {

class CommandTable;

void register_cloud_teams(CommandTable& table);

namespace cloud_teams_commands {
void add_listing_commands(CommandTable& table);
void add_check_commands(CommandTable& table);
} // namespace cloud_teams_commands

} // namespace lumora
