/*
 * Fills one command table with the ingest commands by calling four group registrars in turn.
 */
#include "commands/ingest/ingest.hpp"

namespace lumora {

void register_ingest(CommandTable& table) {
  ingest_commands::register_run(table);
  ingest_commands::register_checks(table);
  ingest_commands::register_ledger(table);
  ingest_commands::register_volumes(table);
}

} // namespace lumora
