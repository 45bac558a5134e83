#pragma once
// clipboard_write_text: text onto the desktop clipboard, for the copies the
// web view refuses to make itself.
#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

json clipboard_write_text(AppState& app, const Args& args);

void register_clipboard(CommandTable& table);

} // namespace lumora
