#include "commands/clipboard.hpp"

#include "commands/command_table.hpp"
#include "platform/clipboard.hpp"

namespace lumora {

json clipboard_write_text(AppState&, const Args& args) {
  // An empty text empties the clipboard.
  platform::write_clipboard_text(args.required<std::string>("text"));
  return nullptr;
}

void register_clipboard(CommandTable& table) {
  table.add("clipboard_write_text", clipboard_write_text);
}

} // namespace lumora
