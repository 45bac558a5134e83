/*
 * Adds the groups of FTP commands to one table by handing it to each group's register function in
 * turn.
 */
#include "commands/ftp/ftp.hpp"

#include "commands/command_table.hpp"

namespace lumora {

void register_ftp(CommandTable& table) {
  ftp::register_destinations(table);
  ftp::register_sequence(table);
  ftp::register_send_log(table);
  ftp::register_delivery_csv(table);
  ftp::register_delivery_state(table);
  ftp::register_send(table);
  ftp::register_destination_test(table);
}

} // namespace lumora
