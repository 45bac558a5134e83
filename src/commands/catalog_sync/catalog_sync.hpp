#pragma once
// The phone companion commands: the server on and off, its status, the pairing
// code and its token, the self-test and the diagnostics.
namespace lumora {

struct AppState;
class CommandTable;

void register_catalog_sync(CommandTable& table);

// The autostart of the window's start-up; throws with the text to log.
void autostart_catalog_sync(AppState& app);

} // namespace lumora
