#include "commands/roster/roster.hpp"

namespace lumora {

void register_roster(CommandTable& table) {
  register_rosters(table);
  register_roster_templates(table);
}

} // namespace lumora
