/*
 * Answers the two report queries as JSON arrays and writes a table sent by the caller to a CSV
 * file. The queries collect their rows through a pool reader and convert them afterwards. The
 * export takes its header and cells from the arguments, not from the database, builds the complete
 * text in memory and then writes it to the checked path.
 */
#include "commands/reports.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/csv_write.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/detections.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"

namespace lumora {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::reports";

// The guard runs first, so the test for special characters sees the cell as it will be written. A
// cell such as Smith, "Al" comes out as "Smith, ""Al""": the comma forces the outer quotes and
// each inner quote is written twice.
void append_field(std::string& out, std::string_view raw) {
  const std::string cell = csv_guard_cell(raw);
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Commas go between fields, not after the last one, and an empty list still yields a bare line
// end. Each row is written with the fields it has, whatever the length of the header.
void append_line(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_field(out, fields[i]);
  }
  out += "\r\n";
}

// The documented key order: the face counts come before the cloud call counts.
json stats_json(const db::JobReportRow& r) {
  json j = json::object();
  j["job_id"] = r.job_id;
  j["external_id"] = r.external_id;
  j["name"] = r.name;
  // A job without a shoot date keeps the key, with null as its value.
  j["shoot_date"] = r.shoot_date ? json(*r.shoot_date) : json(nullptr);
  j["status"] = r.status;
  j["faces_total"] = r.faces_total;
  j["faces_adaface_direct"] = r.faces_adaface_direct;
  j["faces_borderline"] = r.faces_borderline;
  j["faces_below_floor"] = r.faces_below_floor;
  j["aws_calls_made"] = r.aws_calls_made;
  j["aws_calls_skipped_high"] = r.aws_calls_skipped_high;
  j["aws_calls_skipped_low"] = r.aws_calls_skipped_low;
  j["cascade_high_threshold"] = r.cascade_high_threshold;
  j["cascade_low_threshold"] = r.cascade_low_threshold;
  j["ocr_numbers_read"] = r.ocr_numbers_read;
  j["ocr_agreed_with_match"] = r.ocr_agreed_with_match;
  j["ocr_disagreed_with_match"] = r.ocr_disagreed_with_match;
  j["alternates_in_use"] = r.alternates_in_use;
  return j;
}

} // namespace

std::string report_csv_text(const std::vector<std::string>& header,
                            const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  append_line(out, header);
  for (const auto& row : rows)
    append_line(out, row);
  return out;
}

// Both dates may be absent and are handed to the query as they are. The JSON is built after the
// reader callback has returned its rows.
json reports_photos_per_subject(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto organization_id = args.required<std::int64_t>("organizationId");
  const auto start_date = args.optional<std::string>("startDate");
  const auto end_date = args.optional<std::string>("endDate");
  const auto rows = pool.with_reader([&](db::Connection& c) {
    return db::subject_report_rows_collect(c, organization_id, start_date, end_date);
  });
  json out = json::array();
  for (const auto& row : rows)
    out.push_back(db::to_json(row));
  return out;
}

json reports_cascade_stats(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto organization_id = args.required<std::int64_t>("organizationId");
  const auto rows = pool.with_reader(
      [&](db::Connection& c) { return db::job_report_rows_collect(c, organization_id); });
  json out = json::array();
  for (const auto& row : rows)
    out.push_back(stats_json(row));
  return out;
}

// The path is checked before the text is built or a file touched: an empty one is refused here,
// then require_page_target has its say.
json reports_write_csv(AppState&, const Args& args) {
  const auto path = args.required<std::string>("path");
  const auto header = args.required<std::vector<std::string>>("header");
  const auto rows = args.required<std::vector<std::vector<std::string>>>("rows");
  if (path.empty()) throw CommandError("CSV path is empty");
  require_page_target(path, PageTarget::File);
  const std::string text = report_csv_text(header, rows);
  const std::string failed = fmt::format("writing CSV to {}", path);
  // Declared outside the try block because it is examined after it; a default error_code means no
  // error.
  std::error_code folder_sync;
  try {
    // The span views the bytes of text without copying them, so text has to live until the write
    // returns.
    folder_sync = write_user_file(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const std::exception& e) {
    // Answered with its cause: a pipe, a device or a folder is not a failed disk.
    throw CommandError(fmt::format("{}: {}", failed, error_chain_text(e)));
  }
  // A failed folder sync is logged as a warning and the command still answers null, unlike a
  // failed write, which throws above.
  if (folder_sync)
    log::warn(kTarget, "CSV {} written; syncing its folder failed: {}", path,
              folder_sync.message());
  return nullptr;
}

void register_reports(CommandTable& table) {
  table.add("reports_cascade_stats", reports_cascade_stats);
  table.add("reports_photos_per_subject", reports_photos_per_subject);
  table.add("reports_write_csv", reports_write_csv);
}

} // namespace lumora
