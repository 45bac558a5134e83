/*
 * Looks up the destination by its id, checks its port, and then has the key stored for that host
 * and port dropped, answering null on success.
 */
#include "commands/ftp_host_keys.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "db/delivery.hpp"
#include "ftp/sftp/host_keys.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace {

json ftp_destinations_forget_host_key(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  auto& pool = args.state(app.db, "pool");
  const auto destination = db::ftp_destination_by_id(pool, id);
  if (!destination) throw CommandError(fmt::format("Destination {} not found", id));
  // Must precede the cast to 16 bits below, which would wrap a larger number: 65558 would turn
  // into 22 and name another server's key.
  if (destination->port < 1 || destination->port > 65535)
    throw CommandError(fmt::format("Destination {} has no valid port ({})", id, destination->port));
  try {
    (void)ftp::forget_host_key(destination->host, static_cast<std::uint16_t>(destination->port));
  } catch (const ftp::HostKeyUnverifiedError& e) {
    // Only this exception type is reworded for the caller; another one leaves the command as it
    // was thrown.
    throw CommandError(fmt::format("Couldn't forget the server key of {}:{} ({})",
                                   destination->host, destination->port, e.why()));
  }
  return nullptr;
}

} // namespace

void register_ftp_host_keys(CommandTable& table) {
  table.add("ftp_destinations_forget_host_key", ftp_destinations_forget_host_key);
}

} // namespace lumora
