#include "commands/command_table.hpp"
#include "commands/edits/edits.hpp"
#include "commands/rotate.hpp"

namespace lumora {

void register_edits(CommandTable& table) {
  edits::register_stored_edits(table);
  edits::register_watermark_presets(table);
  edits::register_edit_previews(table);
  register_rotate(table);
}

} // namespace lumora
