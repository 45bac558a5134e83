#pragma once
// Creating, renaming, moving and trashing folders, and finding a folder again
// after it was renamed outside the app.
#include "core/args.hpp"

namespace lumora {

struct AppState;
class CommandTable;

void register_folders(CommandTable& table);

} // namespace lumora
