#pragma once
// The FTP delivery commands: destinations and their passwords, file-name
// sequence reservation, sending, the send log and its CSV reports, and the
// delivery state the send log gives photos. One file per group
// of commands; register_ftp adds them all.
#include <cstdint>

namespace lumora {

class CommandTable;

void register_ftp(CommandTable& table);

namespace ftp {

void register_destinations(CommandTable& table);
void register_sequence(CommandTable& table);
void register_send_log(CommandTable& table);
void register_delivery_csv(CommandTable& table);
void register_delivery_state(CommandTable& table);
void register_send(CommandTable& table);
void register_destination_test(CommandTable& table);

} // namespace ftp

} // namespace lumora
