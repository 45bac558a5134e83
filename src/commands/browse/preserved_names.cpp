// The preserved original names of indexed photos, read for a folder and written
// back by the ingest dialog after it had to read files itself.
#include <optional>
#include <string>

#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "core/record.hpp"
#include "db/photo_index.hpp"
#include "lib/app_state.hpp"

namespace lumora::browse_commands {
namespace {

// Wraps the database row with what required_record_list needs to read it from the page's JSON; the
// wrapper is dropped again before the write.
struct PreservedNameInput {
  db::PreservedNameRow row;

  // The same names that from_arg reads, so a new field has to be added in both places.
  static constexpr std::array<std::string_view, 3> kFields = {"file_path", "preserved_name_lc",
                                                              "capture_at"};
  static PreservedNameInput from_arg(const json& v) {
    records::Fields f(v, "PreservedNameRow");
    // Filled by position, so the order must follow the members of db::PreservedNameRow. Only
    // file_path is required; the other two may be left out.
    return {{f.required<std::string>("file_path"), f.optional<std::string>("preserved_name_lc"),
             f.optional<std::int64_t>("capture_at")}};
  }
};

json index_set_preserved_names(AppState& app, const Args& args) {
  auto inputs = records::required_record_list<PreservedNameInput>(args, "rows");
  // An empty list answers 0 before the database is asked for.
  if (inputs.empty()) return 0;
  std::vector<db::PreservedNameRow> rows;
  for (auto& in : inputs)
    rows.push_back(std::move(in.row));
  // The rows go over in one call on one writer connection, and its result is the command's answer.
  return args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    return db::photo_index_set_preserved_names(c, rows);
  });
}

json index_preserved_names(AppState& app, const Args& args) {
  auto folder = args.required<std::string>("folder");
  // Without the argument the lookup covers the folder alone, not its sub-folders.
  const bool recursive = args.optional<bool>("recursive").value_or(false);
  auto rows = args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    return db::photo_index_preserved_names(c, folder, recursive);
  });
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(to_json(r));
  return out;
}

} // namespace

void register_preserved_names(CommandTable& table) {
  table.add("index_set_preserved_names", index_set_preserved_names);
  table.add("index_preserved_names", index_preserved_names);
}

} // namespace lumora::browse_commands
