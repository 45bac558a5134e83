/*
 * Answers three queries on the FTP send log as JSON: the latest sends up to a limit, one send by
 * its id, and the sends between two optional bounds. Both list commands build their array through
 * the same helper.
 */
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/delivery.hpp"
#include "lib/app_state.hpp"

namespace lumora::ftp {
namespace {

// No sends give an empty array, not null.
json sends_json(const std::vector<db::FtpSend>& sends) {
  json out = json::array();
  for (const auto& s : sends)
    out.push_back(db::to_json(s));
  return out;
}

json ftp_sends_list(AppState& app, const Args& args) {
  // Bound unchanged: 0 lists nothing, a negative limit lists every send.
  const auto limit = args.optional<std::int64_t>("limit").value_or(50);
  return sends_json(db::ftp_sends_recent(args.state(app.db, "pool"), limit));
}

json ftp_sends_get(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  auto send = db::ftp_send_by_id(args.state(app.db, "pool"), id);
  // An unknown id answers null instead of raising an error, so the caller has to test for it.
  return send ? db::to_json(*send) : json(nullptr);
}

json ftp_sends_list_by_range(AppState& app, const Args& args) {
  // A bound left out reaches the query as an empty optional; the texts are passed on unparsed.
  return sends_json(db::ftp_sends_in_range(args.state(app.db, "pool"),
                                           args.optional<std::string>("fromIso"),
                                           args.optional<std::string>("toIso")));
}

} // namespace

void register_send_log(CommandTable& table) {
  table.add("ftp_sends_list", ftp_sends_list);
  table.add("ftp_sends_get", ftp_sends_get);
  table.add("ftp_sends_list_by_range", ftp_sends_list_by_range);
}

} // namespace lumora::ftp
