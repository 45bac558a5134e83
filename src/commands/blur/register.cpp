/*
 * Registers the focus check commands by handing one table to each group's own function in turn.
 */
#include "commands/blur/blur.hpp"

namespace lumora {

void register_blur(CommandTable& table) {
  blur_commands::register_sensitivity(table);
  blur_commands::register_status(table);
  blur_commands::register_face_scan(table);
  blur_commands::register_score_folder(table);
  blur_commands::register_blur_calibration(table);
}

} // namespace lumora
