#pragma once
// The photo-edit commands over stored rows: adjustments and crops per photo,
// and the watermark presets. One file per group; register_edits adds them all.

namespace lumora {

class CommandTable;

void register_edits(CommandTable& table);

namespace edits {

void register_stored_edits(CommandTable& table);
void register_watermark_presets(CommandTable& table);

} // namespace edits

} // namespace lumora
