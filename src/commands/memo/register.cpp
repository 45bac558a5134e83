/*
 * Offers the memo commands by handing one table to both registrars.
 */
#include "commands/memo/memo.hpp"

namespace lumora {

void register_memo(CommandTable& table) {
  memo_commands::register_view(table);
  memo_commands::register_transcribe(table);
}

} // namespace lumora
