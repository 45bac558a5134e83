/*
 * Hands one command table to the registration function of each roster command group, so a single
 * call registers them all.
 */
#include "commands/roster/roster.hpp"

namespace lumora {

void register_roster(CommandTable& table) {
  register_rosters(table);
  register_roster_templates(table);
  register_roster_code_sets(table);
  register_roster_bindings(table);
  register_roster_shotmark_sets(table);
  register_roster_import(table);
  register_roster_exports(table);
  register_roster_feed(table);
  register_roster_field_requests(table);
}

} // namespace lumora
