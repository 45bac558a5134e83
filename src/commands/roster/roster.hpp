#pragma once
// The roster commands: rosters with their rows, versions and team settings
// (rosters*.cpp), the roster templates, code-set assignments and folder
// template defaults (templates*.cpp), code sets with their Tagwise team
// bindings (code_sets.cpp), folder roster bindings (bindings.cpp), shotmark
// sets (shotmark_sets.cpp), the import of roster files (import*.cpp) and the
// export of roster tables (export.cpp), the roster feed of the backend
// (feed.cpp) and the outcomes of the phone's field roster requests
// (field_roster_requests.cpp).

namespace lumora {

class CommandTable;

void register_rosters(CommandTable& table);
void register_roster_templates(CommandTable& table);
void register_roster_code_sets(CommandTable& table);
void register_roster_bindings(CommandTable& table);
void register_roster_shotmark_sets(CommandTable& table);
void register_roster_import(CommandTable& table);
void register_roster_exports(CommandTable& table);
void register_roster_feed(CommandTable& table);
void register_roster_field_requests(CommandTable& table);

void register_roster(CommandTable& table);

} // namespace lumora
