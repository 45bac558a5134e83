/*
 * Stores and looks up which roster a folder is bound to, with one row per folder path in
 * folder_roster_bindings. Reading commands hand the pool to the db helpers and turn the result
 * into JSON; changing commands take the writer and run their SQL here. There are two ways to bind:
 * upsert replaces all the settings of a binding, while ensure touches it only when the roster
 * differs. The conflict clause of upsert relies on folder_path being unique.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "core/record.hpp"
#include "db/folder_bindings.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace {

using std::int64_t;
using std::optional;
using std::string;

// The input of roster_binding_upsert. An optional left empty is bound as NULL, which is how the
// upsert clears a stored value.
struct UpsertBindingInput {
  string folder_path;
  int64_t roster_id = 0;
  bool cascade = true;
  optional<int64_t> version_id;
  optional<string> league;
  optional<string> home_team;
  optional<int64_t> template_id;

  // The names searched for duplicates before the record is read. A field that from_arg reads but
  // this list lacks would still work, yet its repetition would go unnoticed, so keep the two in
  // step.
  static constexpr std::array<std::string_view, 7> kFields = {
      "folder_path", "roster_id", "cascade", "version_id", "league", "home_team", "template_id"};

  // Designated initializers have to follow the order in which the members are declared, so a new
  // member goes to the same place in both.
  static UpsertBindingInput from_arg(const json& v) {
    records::Fields f(v, "UpsertBindingInput");
    return {
        .folder_path = f.required<string>("folder_path"),
        .roster_id = f.required<int64_t>("roster_id"),
        .cascade = f.required<bool>("cascade"),
        .version_id = f.optional<int64_t>("version_id"),
        .league = f.optional<string>("league"),
        .home_team = f.optional<string>("home_team"),
        .template_id = f.optional<int64_t>("template_id"),
    };
  }
};

// A folder without a binding answers null, not an error.
json roster_binding_get(AppState& app, const Args& args) {
  auto folder_path = args.required<string>("folderPath");
  auto binding = db::folder_roster_binding_get(args.state(app.db, "pool"), folder_path);
  if (!binding) return nullptr;
  return to_json(*binding);
}

json roster_binding_list(AppState& app, const Args& args) {
  json out = json::array();
  for (const db::FolderRosterBinding& b :
       db::folder_roster_bindings_list(args.state(app.db, "pool")))
    out.push_back(to_json(b));
  return out;
}

// Overwrites the whole binding: a field the input leaves out is cleared, so an
// upsert without version_id unpins the folder. created_at stays.
json roster_binding_upsert(AppState& app, const Args& args) {
  // The input is read in full before the writer is taken, so a malformed record throws without
  // having held it.
  auto input = records::required_record<UpsertBindingInput>(args, "input");
  auto w = args.state(app.db, "pool").writer();
  // A single statement covers both cases, so no transaction is opened. In the conflict branch,
  // excluded is the row the insert tried to add. Columns not listed there keep their values, which
  // is why updated_at has to be set explicitly.
  db::execute(w.conn(),
              "INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade, version_id, "
              "league, home_team, template_id, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP) "
              "ON CONFLICT(folder_path) DO UPDATE SET roster_id = excluded.roster_id, "
              "cascade = excluded.cascade, version_id = excluded.version_id, "
              "league = excluded.league, home_team = excluded.home_team, "
              "template_id = excluded.template_id, updated_at = CURRENT_TIMESTAMP",
              {input.folder_path, input.roster_id, input.cascade, input.version_id, input.league,
               input.home_team, input.template_id});
  return nullptr;
}

// Read and write in one transaction under the writer, so two ensures of one
// folder never both insert. A binding to the same roster is left exactly as it is.
json roster_binding_ensure(AppState& app, const Args& args) {
  // The answer tells what happened. With folder F unbound, roster 3 gives "created"; asking for 3
  // again gives "unchanged", even with another cascade value; asking for 5 then gives "replaced".
  auto folder_path = args.required<string>("folderPath");
  auto roster_id = args.required<int64_t>("rosterId");
  auto cascade = args.required<bool>("cascade");
  auto w = args.state(app.db, "pool").writer();
  db::Connection& c = w.conn();
  // The stated json return type turns each string literal into the JSON value that the transaction
  // passes on as the answer.
  return db::transaction(c, [&]() -> json {
    auto stored =
        db::query_one(c, "SELECT roster_id FROM folder_roster_bindings WHERE folder_path = ?1",
                      {folder_path}, [](const db::Row& r) { return r.get<int64_t>(0); });
    if (!stored) {
      db::execute(
          c,
          "INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade, updated_at) "
          "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP)",
          {folder_path, roster_id, cascade});
      return "created";
    }
    if (*stored == roster_id) return "unchanged";
    // The version, league, home team and template stored with the former roster are reset, so a
    // version pinned for roster 3 does not carry over to roster 5.
    db::execute(
        c,
        "UPDATE folder_roster_bindings SET roster_id = ?2, cascade = ?3, version_id = NULL, "
        "league = NULL, home_team = NULL, template_id = NULL, "
        "updated_at = CURRENT_TIMESTAMP WHERE folder_path = ?1",
        {folder_path, roster_id, cascade});
    return "replaced";
  });
}

// A path that matches no row deletes nothing and gets the same null answer.
json roster_binding_delete(AppState& app, const Args& args) {
  auto folder_path = args.required<string>("folderPath");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "DELETE FROM folder_roster_bindings WHERE folder_path = ?1", {folder_path});
  return nullptr;
}

// Takes the same argument as roster_binding_get but leaves the choice of binding to the db helper,
// and converts the result without a test for absence.
json roster_effective_for_folder(AppState& app, const Args& args) {
  auto folder_path = args.required<string>("folderPath");
  return to_json(db::folder_roster_binding_effective(args.state(app.db, "pool"), folder_path));
}

} // namespace

void register_roster_bindings(CommandTable& table) {
  table.add("roster_binding_get", roster_binding_get);
  table.add("roster_binding_list", roster_binding_list);
  table.add("roster_binding_upsert", roster_binding_upsert);
  table.add("roster_binding_ensure", roster_binding_ensure);
  table.add("roster_binding_delete", roster_binding_delete);
  table.add("roster_effective_for_folder", roster_effective_for_folder);
}

} // namespace lumora
