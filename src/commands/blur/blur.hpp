#pragma once
// The focus check commands: the sensitivity tier and the blur verdict of each
// photo, read for the browse and cull views and set there by hand.

namespace lumora {

class CommandTable;

void register_blur(CommandTable& table);

namespace blur_commands {
void register_sensitivity(CommandTable& table);
void register_status(CommandTable& table);
} // namespace blur_commands

} // namespace lumora
