#include <string>

#include "commands/command_table.hpp"
#include "commands/roster/import_reader.hpp"
#include "commands/roster/roster.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"

namespace lumora {
namespace {

// Reads only: the caller decides what to make of the rows.
json roster_import_read(AppState&, const Args& args) {
  auto path = args.required<std::string>("path");
  require_page_path(path, PageUse::Import, {".tsv", ".csv", ".txt", ".xlsx", ".xls", ".xlsm"});
  return to_json(roster_import::read_roster_import(path));
}

} // namespace

void register_roster_import(CommandTable& table) {
  table.add("roster_import_read", roster_import_read);
}

} // namespace lumora
