#pragma once
// The groups of the roster template commands, each in its templates_*.cpp.
// Commands that only read run on a reader of the pool; writes hold the writer.
#include <vector>

#include "core/json.hpp"

namespace lumora {

class CommandTable;

namespace roster_templates {

void register_template_records(CommandTable& table);
void register_code_set_assignments(CommandTable& table);
void register_folder_template_defaults(CommandTable& table);

template <class T> json list_json(const std::vector<T>& rows) {
  json out = json::array();
  for (const T& row : rows)
    out.push_back(to_json(row));
  return out;
}

} // namespace roster_templates
} // namespace lumora
