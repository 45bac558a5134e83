/*
 * Keeps a default template per folder and finds the one that applies to a given folder. The get,
 * upsert and delete commands work on exactly the path they are given, while the effective command
 * also looks at the folders above it. Paths are compared as stored text, so callers have to send
 * one spelling of a folder throughout.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/roster/templates_groups.hpp"
#include "db/folder_bindings.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::roster_templates {
namespace {

// A folder has at most one row, so a second upsert replaces its template. Here excluded is the row
// that the insert would have added. The time is set in both branches because the update branch
// does not use the inserted values by itself.
constexpr std::string_view kUpsertDefaultSql =
    "INSERT INTO folder_template_defaults (folder_path, template_id, updated_at) "
    "VALUES (?1, ?2, CURRENT_TIMESTAMP) ON CONFLICT(folder_path) DO UPDATE SET "
    "template_id = excluded.template_id, updated_at = CURRENT_TIMESTAMP";

// The nearest folder on the chain up to "/" with a default decides; paths are
// exact texts, so "/Photos/" misses a default stored on "/Photos".
std::optional<std::int64_t> effective_template(db::DbPool& pool, std::string_view folder_path) {
  // For "/Photos/2024" the lookups are "/Photos/2024", "/Photos" and then "/", and the first row
  // found ends the search.
  std::string_view current = folder_path;
  for (;;) {
    if (auto row = db::load_folder_template_default(pool, current)) return row->template_id;
    std::optional<std::string_view> parent = db::folder_path_parent(current);
    // An empty parent ends the walk just like none does, so no lookup is made for an empty path.
    if (!parent || parent->empty()) return std::nullopt;
    current = *parent;
  }
}

json folder_template_default_list(AppState& app, const Args& args) {
  return list_json(args.state(app.db, "pool").with_reader([](db::Connection& c) {
    db::Statement stmt = c.prepare(db::folder_template_defaults_list_sql());
    // The rows are collected inside the lambda, while the connection that prepared the statement
    // is still held.
    return db::folder_template_default_rows_collect(stmt);
  }));
}

json folder_template_default_get(AppState& app, const Args& args) {
  auto folder_path = args.required<std::string>("folderPath");
  auto row = db::load_folder_template_default(args.state(app.db, "pool"), folder_path);
  // Null means that this very folder has no default; one may still be inherited from above.
  if (!row) return nullptr;
  return to_json(*row);
}

json folder_template_default_upsert(AppState& app, const Args& args) {
  auto folder_path = args.required<std::string>("folderPath");
  auto template_id = args.required<std::int64_t>("templateId");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), kUpsertDefaultSql, {folder_path, template_id});
  return nullptr;
}

json folder_template_default_delete(AppState& app, const Args& args) {
  auto folder_path = args.required<std::string>("folderPath");
  auto w = args.state(app.db, "pool").writer();
  // Afterwards the folder takes the default of its nearest ancestor again, if there is one.
  db::execute(w.conn(), "DELETE FROM folder_template_defaults WHERE folder_path = ?1",
              {folder_path});
  return nullptr;
}

json folder_template_default_effective(AppState& app, const Args& args) {
  auto folder_path = args.required<std::string>("folderPath");
  auto id = effective_template(args.state(app.db, "pool"), folder_path);
  if (!id) return nullptr;
  // Gives the bare template id, not a record as the get command does, so the caller does not learn
  // which folder supplied it.
  return *id;
}

} // namespace

void register_folder_template_defaults(CommandTable& table) {
  table.add("folder_template_default_list", folder_template_default_list);
  table.add("folder_template_default_get", folder_template_default_get);
  table.add("folder_template_default_upsert", folder_template_default_upsert);
  table.add("folder_template_default_delete", folder_template_default_delete);
  table.add("folder_template_default_effective", folder_template_default_effective);
}

} // namespace lumora::roster_templates
