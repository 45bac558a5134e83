#pragma once
// The groups of the roster template commands, each in its templates_*.cpp.
// Commands that only read run on a reader of the pool; writes hold the writer.
#include "commands/record_list.hpp"

namespace lumora {

class CommandTable;

namespace roster_templates {

void register_template_records(CommandTable& table);
void register_code_set_assignments(CommandTable& table);
void register_folder_template_defaults(CommandTable& table);

} // namespace roster_templates
} // namespace lumora
