#include "commands/blur/blur.hpp"

namespace lumora {

void register_blur(CommandTable& table) {
  blur_commands::register_sensitivity(table);
  blur_commands::register_status(table);
}

} // namespace lumora
