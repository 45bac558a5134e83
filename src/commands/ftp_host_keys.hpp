#pragma once
// Forgetting the pinned SFTP host key of a destination's server, after the
// server's key was changed on purpose.

namespace lumora {

class CommandTable;

void register_ftp_host_keys(CommandTable& table);

} // namespace lumora
