/*
 * Registers the metadata commands for reading, applying, capture times and XMP presets by calling
 * each group's own function.
 */
#include "commands/command_table.hpp"
#include "commands/metadata/metadata.hpp"

namespace lumora {

void register_metadata(CommandTable& table) {
  metadata::add_read_commands(table);
  metadata::add_apply_commands(table);
  metadata::add_resolved_apply_commands(table);
  metadata::add_capture_time_commands(table);
  metadata::add_xmp_preset_commands(table);
}

} // namespace lumora
