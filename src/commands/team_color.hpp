#pragma once
// The kit colours of a job's teams, and the colour of a tapped shirt.

namespace lumora {

class CommandTable;

void register_team_color(CommandTable& table);

} // namespace lumora
