#pragma once
// The photo-edit commands: adjustments and crops per photo, the watermark
// presets, and the live previews with their automatic tools. One file per
// group; register_edits adds them all.

namespace lumora {

class CommandTable;

void register_edits(CommandTable& table);

namespace edits {

void register_stored_edits(CommandTable& table);
void register_watermark_presets(CommandTable& table);
void register_edit_previews(CommandTable& table);

} // namespace edits

} // namespace lumora
