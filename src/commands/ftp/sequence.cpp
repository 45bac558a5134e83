/*
 * Reserves sequence numbers for a set of remote folders on one destination. The folder list is put
 * into one form and stripped of repeats before the database makes the reservation.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/delivery.hpp"
#include "lib/app_state.hpp"

namespace lumora::ftp {
namespace {

json ftp_reserve_seq(AppState& app, const Args& args) {
  const auto destination_id = args.required<std::int64_t>("destinationId");
  auto dirs = args.required<std::vector<std::string>>("remoteDirs");
  const auto count = args.required<std::int64_t>("count");
  const auto restart_at = args.optional<std::int64_t>("restartAt");
  for (std::string& dir : dirs)
    dir = db::ftp_remote_dir_normalise(dir);
  std::sort(dirs.begin(), dirs.end());
  // std::unique drops only neighbouring repeats, so normalising and sorting must come first: b, a,
  // b sorts to a, b, b and ends as a, b.
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return db::ftp_folder_seq_reserve(args.state(app.db, "pool"), destination_id, dirs, count,
                                    restart_at);
}

} // namespace

void register_sequence(CommandTable& table) { table.add("ftp_reserve_seq", ftp_reserve_seq); }

} // namespace lumora::ftp
