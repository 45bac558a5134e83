#pragma once
// The recognition reports: photos per subject of an organization within shoot
// dates, recognition statistics per job, and the CSV file the Reports screen
// exports.
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

// Every line, the last included, ends with CRLF; a field holding a comma, a
// double quote, a CR or an LF is quoted with its quotes doubled. A cell a
// spreadsheet would run as a formula is guarded first.
std::string report_csv_text(const std::vector<std::string>& header,
                            const std::vector<std::vector<std::string>>& rows);

json reports_photos_per_subject(AppState& app, const Args& args);
json reports_cascade_stats(AppState& app, const Args& args);
json reports_write_csv(AppState& app, const Args& args);

void register_reports(CommandTable& table);

} // namespace lumora
