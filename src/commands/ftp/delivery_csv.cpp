/*
 * Exports logged sends as CSV to a path chosen by the page, either one send by its id or those in
 * a range. Both commands check the output path before they query the database, and both end in
 * delivery_csv_write, so the two exports share one writer.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "core/error.hpp"
#include "db/delivery.hpp"
#include "ftp/delivery_csv.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"

namespace lumora::ftp {
namespace {

json delivery_csv_export_for_send(AppState& app, const Args& args) {
  const auto send_id = args.required<std::int64_t>("sendId");
  const auto output = args.required<std::string>("outputPath");
  require_page_target(output, PageTarget::File);
  std::optional<db::FtpSend> send;
  try {
    send = db::ftp_send_by_id(args.state(app.db, "pool"), send_id);
  } catch (const db::Error&) {
    // The database's own text is replaced by what was being loaded; exceptions other than
    // db::Error pass through unchanged.
    throw CommandError(fmt::format("loading send {}", send_id));
  }
  if (!send) throw CommandError(fmt::format("send {} not found", send_id));
  delivery_csv_write(output, {*send});
  return json{{"path", output}};
}

json delivery_csv_export_for_range(AppState& app, const Args& args) {
  // Either bound may be absent and is then passed to the query as empty.
  const auto from = args.optional<std::string>("fromIso");
  const auto to = args.optional<std::string>("toIso");
  const auto output = args.required<std::string>("outputPath");
  require_page_target(output, PageTarget::File);
  std::vector<db::FtpSend> sends;
  try {
    sends = db::ftp_sends_in_range(args.state(app.db, "pool"), from, to);
  } catch (const db::Error&) {
    throw CommandError("loading sends in range");
  }
  // A range without sends is not an error: the writer is still called, with an empty list.
  delivery_csv_write(output, sends);
  return json{{"path", output}};
}

} // namespace

void register_delivery_csv(CommandTable& table) {
  table.add("delivery_csv_export_for_send", delivery_csv_export_for_send);
  table.add("delivery_csv_export_for_range", delivery_csv_export_for_range);
}

} // namespace lumora::ftp
