#pragma once
// The cloud account commands: sign-in, sign-out, the session's status, the
// signed-in account, the login's accounts and switching between them.
namespace lumora {

class CommandTable;

void register_cloud(CommandTable& table);

} // namespace lumora
