#include "commands/command_table.hpp"
#include "commands/edits/edits.hpp"

namespace lumora {

void register_edits(CommandTable& table) {
  edits::register_stored_edits(table);
  edits::register_watermark_presets(table);
}

} // namespace lumora
