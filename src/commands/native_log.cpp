/*
 * Lets the page append a line to the program's log. The level name must match exactly, and the
 * message is repaired, shortened and cleared of control characters before the logger gets it.
 */
#include "commands/native_log.hpp"

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "logging/log.hpp"

namespace lumora {

std::string page_log_text(std::string_view message) {
  std::string text = lossy_utf8(message);
  if (text.size() > kPageLogMaxBytes) {
    std::size_t cut = kPageLogMaxBytes;
    // Steps back over UTF-8 continuation bytes so that no character is split: a limit inside a
    // three-byte character drops all of it. The ellipsis is added after the cut and may exceed the
    // limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    text.resize(cut);
    text += "…";
  }
  // A carriage return or escape could forge or hide lines; the logger indents newlines.
  for (char& c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F) c = ' ';
  return text;
}

json native_log_append(AppState&, const Args& args) {
  const auto level_name = args.required<std::string>("level");
  const auto message = args.required<std::string>("message");
  log::Level level;
  if (level_name == "error")
    level = log::Level::Error;
  else if (level_name == "warn")
    level = log::Level::Warn;
  else if (level_name == "info")
    level = log::Level::Info;
  else
    throw CommandError(
        fmt::format("Unknown log level \"{}\" — use error, warn or info.", lossy_utf8(level_name)));
  // Passed as an argument, so braces in the message are not read as format fields.
  log::log(level, kPageLogTarget, "{}", page_log_text(message));
  return nullptr;
}

void register_native_log(CommandTable& table) { table.add("native_log_append", native_log_append); }

} // namespace lumora
