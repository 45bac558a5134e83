#pragma once
// The focus check commands: the sensitivity tier and the blur verdict of each
// photo, read for the browse and cull views and set there by hand; the runs
// that score a folder; and the calibration report of the labs page.

namespace lumora {

class CommandTable;

void register_blur(CommandTable& table);

namespace blur_commands {
void register_sensitivity(CommandTable& table);
void register_status(CommandTable& table);
void register_face_scan(CommandTable& table);
void register_score_folder(CommandTable& table);
void register_blur_calibration(CommandTable& table); // src/commands/labs
} // namespace blur_commands

} // namespace lumora
