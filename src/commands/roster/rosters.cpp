#include "commands/roster/roster.hpp"

namespace lumora {

void register_rosters(CommandTable&) {}

} // namespace lumora
