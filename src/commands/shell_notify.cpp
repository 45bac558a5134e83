#include "commands/shell_notify.hpp"

#include <stdexcept>
#include <string>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "platform/desktop_notification.hpp"

namespace lumora {

// Sent by the shell rather than the page, so that it does not depend on the
// click that started the work still counting as a user gesture when it ends.
json shell_notify(AppState&, const Args& args) {
  auto title = args.required<std::string>("title");
  auto body = args.required<std::string>("body");
  if (title.empty()) throw CommandError("the notification has no title");
  try {
    platform::send_desktop_notification(title, body);
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
  return nullptr;
}

void register_shell_notify(CommandTable& table) { table.add("shell_notify", shell_notify); }

} // namespace lumora
