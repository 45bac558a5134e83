#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "commands/blur/blur.hpp"
#include "commands/blur/focus_failures.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"
#include "lib/app_state.hpp"
#include "processing/sharpness.hpp"

namespace lumora::blur_commands {
namespace {

json blur_set_status(AppState& app, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  auto status = args.optional<std::string>("status");
  if (status && *status != "hidden" && *status != "kept")
    throw CommandError(fmt::format("invalid blur status: {}", *status));
  if (paths.empty()) return 0;
  db::DbPool& pool = args.state(app.db, "pool");
  if (status) {
    return pool.with_writer(
        [&](db::Connection& c) { return db::photo_focus_set_manual_status(c, paths, status); });
  }
  // Cleared rows get their automatic verdict in the same transaction, so a
  // failure never leaves them without one.
  pool.with_writer([&](db::Connection& c) {
    db::transaction(c, [&] {
      db::photo_focus_set_manual_status(c, paths, std::nullopt);
      db::photo_focus_set_blur_status(c, paths, sharpness::blur_thresholds_for_tier(c));
    });
  });
  return paths.size();
}

json blur_status_for_paths(AppState& app, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  json out = json::array();
  if (paths.empty()) return out;
  // One read transaction, so every chunk sees the same committed state.
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::transaction(c, [&] { return db::photo_focus_status_for_paths(c, paths); });
  });
  // A photo a run could not score reads with why (focus_error), so it counts
  // as checked with an error rather than as left; one without a row gets one.
  std::unordered_set<std::string> with_row;
  for (const db::BlurStatusRow& row : rows) {
    json j = to_json(row);
    if (auto error = focus_failure(row.file_path)) j["focus_error"] = db::json_value(*error);
    with_row.insert(row.file_path);
    out.push_back(std::move(j));
  }
  for (const std::string& path : paths) {
    if (with_row.contains(path)) continue;
    if (auto error = focus_failure(path)) {
      db::BlurStatusRow bare;
      bare.file_path = path;
      json j = to_json(bare);
      j["focus_error"] = db::json_value(*error);
      out.push_back(std::move(j));
      with_row.insert(path);
    }
  }
  return out;
}

} // namespace

void register_status(CommandTable& table) {
  table.add("blur_set_status", blur_set_status);
  table.add("blur_status_for_paths", blur_status_for_paths);
}

} // namespace lumora::blur_commands
