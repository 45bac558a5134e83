#pragma once
// The roster commands: rosters with their rows, versions and team settings
// (rosters*.cpp), and the roster templates, code-set assignments and folder
// template defaults (templates*.cpp). Later roster areas (code sets, bindings,
// shotmark sets, import, the feed) add their files to this folder and their
// register line to register_roster.

namespace lumora {

class CommandTable;

void register_rosters(CommandTable& table);
void register_roster_templates(CommandTable& table);

void register_roster(CommandTable& table);

} // namespace lumora
