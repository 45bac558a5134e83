#include "commands/roster/roster.hpp"

namespace lumora {

void register_roster_templates(CommandTable&) {}

} // namespace lumora
