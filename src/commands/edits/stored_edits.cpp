#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/edits/edits.hpp"
#include "core/record.hpp"
#include "db/photo_edits.hpp"
#include "lib/app_state.hpp"

namespace lumora::edits {
namespace {

using Paths = std::vector<std::string>;

json keyed(const auto& rows, auto&& to_json) {
  json out = json::object();
  for (const auto& [path, row] : rows)
    out[path] = to_json(row);
  return out;
}

json adjust_get(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  auto row = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::adjustments_get(c, path);
  });
  return row ? db::adjust_row_to_json(*row) : json(nullptr);
}

json adjust_get_batch(AppState& app, const Args& args) {
  const auto paths = args.required<Paths>("filePaths");
  if (paths.empty()) return json::object();
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::adjustments_get_many(c, paths);
  });
  return keyed(rows, db::adjust_row_to_json);
}

json adjust_set(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  const auto adjust = records::required_record<db::AdjustInput>(args, "adjust");
  args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    db::adjustments_put(c, path, adjust);
  });
  return nullptr;
}

json adjust_set_batch(AppState& app, const Args& args) {
  const auto paths = args.required<Paths>("filePaths");
  const auto adjust = records::required_record<db::AdjustInput>(args, "adjust");
  if (paths.empty()) return 0;
  // The writer stays taken across every chunk: no other write lands between them.
  return args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    return db::adjustments_put_many(c, paths, adjust);
  });
}

json adjust_clear(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    db::adjustments_delete(c, path);
  });
  return nullptr;
}

json adjust_clear_batch(AppState& app, const Args& args) {
  const auto paths = args.required<Paths>("filePaths");
  if (paths.empty()) return 0;
  return args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    return db::adjustments_delete_many(c, paths);
  });
}

json crops_get(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  auto row = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::crop_get(c, path);
  });
  return row ? db::crop_row_to_json(*row) : json(nullptr);
}

json crops_get_batch(AppState& app, const Args& args) {
  const auto paths = args.required<Paths>("filePaths");
  if (paths.empty()) return json::object();
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::crops_get_many(c, paths);
  });
  return keyed(rows, db::crop_row_to_json);
}

json crops_set(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  const auto crop = records::required_record<db::CropInput>(args, "crop");
  args.state(app.db, "pool").with_writer([&](db::Connection& c) { db::crop_put(c, path, crop); });
  return nullptr;
}

json crops_clear(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  args.state(app.db, "pool").with_writer([&](db::Connection& c) { db::crop_delete(c, path); });
  return nullptr;
}

} // namespace

void register_stored_edits(CommandTable& table) {
  table.add("adjust_get", adjust_get);
  table.add("adjust_get_batch", adjust_get_batch);
  table.add("adjust_set", adjust_set);
  table.add("adjust_set_batch", adjust_set_batch);
  table.add("adjust_clear", adjust_clear);
  table.add("adjust_clear_batch", adjust_clear_batch);
  table.add("crops_get", crops_get);
  table.add("crops_get_batch", crops_get_batch);
  table.add("crops_set", crops_set);
  table.add("crops_clear", crops_clear);
}

} // namespace lumora::edits
