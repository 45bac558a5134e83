/*
 * Turns the JSON arguments of the roster commands into statements on the rosters table and hands
 * JSON back. Create and update parse their input into records whose two leading fields differ and
 * whose other thirteen come from one shared struct, which also binds them, so parsing, binding and
 * the numbered placeholders have to keep one order. A write parses its arguments first, then takes
 * the pool's writer and runs its SQL on that connection. Deletion touches several tables and so
 * runs in a transaction. The registration at the end puts these commands in the table, together
 * with those for rows, team settings and versions.
 */
#include "commands/roster/rosters.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "db/rosters.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace rosters {
namespace {

using std::int64_t;
using std::optional;
using std::string;

// Create and update both pass the name through here, so a stored name follows one rule whichever
// command wrote it.
string trimmed_name(const string& name) { return string(trim_unicode_white_space(name)); }

// The fields after each record's first two that create and update share, in declared order.
struct RosterFields {
  optional<string> league;
  string teams_json;
  string source_kind;
  optional<string> source_file;
  bool auto_update = false;
  int64_t column_count = 0;
  string columns_config_json;
  string shortcode_structure;
  string shortcode_codes_json;
  string coach_code;
  string staff_code;
  bool mlb_coach_position_based = false;
  bool mlb_coach_number_based = false;

  // The thirteen names match the members above one for one. A new setting needs a member, a name
  // here, a read, a bind and a column in both SQL statements, and the two array sizes grow with
  // it.
  static constexpr std::array<std::string_view, 13> kFields = {"league",
                                                               "teams_json",
                                                               "source_kind",
                                                               "source_file",
                                                               "auto_update",
                                                               "column_count",
                                                               "columns_config_json",
                                                               "shortcode_structure",
                                                               "shortcode_codes_json",
                                                               "coach_code",
                                                               "staff_code",
                                                               "mlb_coach_position_based",
                                                               "mlb_coach_number_based"};

  // A record's declared fields: its own two, then these.
  static constexpr std::array<std::string_view, 15> after(std::string_view first,
                                                          std::string_view second) {
    // The braces fill slots 0 and 1 and leave the rest as empty views. The copy then starts at
    // slot 2, so "league" lands at 2 and "mlb_coach_number_based" at 14, the last of the fifteen.
    std::array<std::string_view, 15> all{first, second};
    std::copy(kFields.begin(), kFields.end(), all.begin() + 2);
    return all;
  }

  // A new roster may leave its settings (column_count on) out and gets the
  // defaults; an update names every one.
  static RosterFields read(const records::Fields& f, bool default_settings) {
    // T is deduced from the fallback, so the type of the default decides which type the field is
    // read as. That is why the text defaults are wrapped in string. A value that is present wins
    // over the default in both modes.
    auto setting = [&]<class T>(std::string_view field, T fallback) -> T {
      return default_settings ? f.optional<T>(field).value_or(fallback) : f.required<T>(field);
    };
    // Only the fields read through setting depend on default_settings. league and source_file may
    // be left out in both modes, and an update without them binds an empty optional over what the
    // row held. teams_json, source_kind and auto_update are required even for a new roster.
    return {
        .league = f.optional<string>("league"),
        .teams_json = f.required<string>("teams_json"),
        .source_kind = f.required<string>("source_kind"),
        .source_file = f.optional<string>("source_file"),
        .auto_update = f.required<bool>("auto_update"),
        .column_count = setting("column_count", db::kRosterDefaultColumnCount),
        .columns_config_json =
            setting("columns_config_json", string(db::kRosterDefaultColumnsConfigJson)),
        .shortcode_structure =
            setting("shortcode_structure", string(db::kRosterDefaultShortcodeStructure)),
        .shortcode_codes_json =
            setting("shortcode_codes_json", string(db::kRosterDefaultShortcodeCodesJson)),
        .coach_code = setting("coach_code", string(db::kRosterDefaultCoachCode)),
        .staff_code = setting("staff_code", string(db::kRosterDefaultStaffCode)),
        .mlb_coach_position_based =
            setting("mlb_coach_position_based", db::kRosterDefaultMlbCoachPositionBased),
        .mlb_coach_number_based =
            setting("mlb_coach_number_based", db::kRosterDefaultMlbCoachNumberBased),
    };
  }

  // Appends the values in member order. The caller must already have put exactly two values in p:
  // then league becomes ?3 and mlb_coach_number_based ?15, as both statements below expect.
  void add_to(db::Params& p) const {
    p.add(league)
        .add(teams_json)
        .add(source_kind)
        .add(source_file)
        .add(auto_update)
        .add(column_count)
        .add(columns_config_json)
        .add(shortcode_structure)
        .add(shortcode_codes_json)
        .add(coach_code)
        .add(staff_code)
        .add(mlb_coach_position_based)
        .add(mlb_coach_number_based);
  }
};

// The record for creation. template_id can be given only here; the update record has no such
// field, so a roster's template is not changed by an update.
struct NewRoster {
  string name;
  optional<int64_t> template_id;
  RosterFields fields;

  static constexpr auto kFields = RosterFields::after("name", "template_id");

  static NewRoster from_arg(const json& v) {
    records::Fields f(v, "NewRoster");
    return {
        .name = f.required<string>("name"),
        .template_id = f.optional<int64_t>("template_id"),
        .fields = RosterFields::read(f, true),
    };
  }
};

// The record for an update. With id and name in front, the shared fields start at the third place,
// just as they do behind name and template_id in a new roster.
struct UpdateRoster {
  int64_t id = 0;
  string name;
  RosterFields fields;

  static constexpr auto kFields = RosterFields::after("id", "name");

  static UpdateRoster from_arg(const json& v) {
    records::Fields f(v, "UpdateRoster");
    return {
        .id = f.required<int64_t>("id"),
        .name = f.required<string>("name"),
        .fields = RosterFields::read(f, false),
    };
  }
};

json rosters_list(AppState& app, const Args& args) {
  return list_json(db::load_rosters(args.state(app.db, "pool")));
}

// An id without a roster is a normal answer here, JSON null, not an error.
json rosters_get(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto roster = db::roster_by_id(args.state(app.db, "pool"), id);
  return roster ? db::to_json(*roster) : json(nullptr);
}

json rosters_create(AppState& app, const Args& args) {
  // The record is parsed before the writer is taken, so reading the input does not keep other
  // writers waiting.
  auto in = records::required_record<NewRoster>(args, "input");
  auto w = args.state(app.db, "pool").writer();
  // These two become ?1 and ?2, ahead of the thirteen that add_to appends.
  db::Params params{trimmed_name(in.name), in.template_id};
  in.fields.add_to(params);
  db::execute(w.conn(),
              "INSERT INTO rosters (name, template_id, league, teams_json, source_kind, "
              "source_file, auto_update, column_count, columns_config_json, shortcode_structure, "
              "shortcode_codes_json, coach_code, staff_code, mlb_coach_position_based, "
              "mlb_coach_number_based) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
              params);
  // The rowid belongs to the connection and its latest insert, so it is read while w still holds
  // the writer. Once released, another command's insert could replace it.
  return w->last_insert_rowid();
}

// Replaces the name and all thirteen shared fields at once. The archive time, fetch time and
// current version are not in the statement and stay as they are; they have commands of their own.
json rosters_update(AppState& app, const Args& args) {
  auto in = records::required_record<UpdateRoster>(args, "input");
  auto w = args.state(app.db, "pool").writer();
  // The id is bound first and used last, in the WHERE clause, which works because the placeholders
  // are numbered.
  db::Params params{in.id, trimmed_name(in.name)};
  in.fields.add_to(params);
  db::execute(w.conn(),
              "UPDATE rosters SET name = ?2, league = ?3, teams_json = ?4, source_kind = ?5, "
              "source_file = ?6, auto_update = ?7, column_count = ?8, columns_config_json = ?9, "
              "shortcode_structure = ?10, shortcode_codes_json = ?11, coach_code = ?12, "
              "staff_code = ?13, mlb_coach_position_based = ?14, mlb_coach_number_based = ?15, "
              "updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
              params);
  return nullptr;
}

// Photos tagged from the roster must keep resolving once it is gone, so its
// current version is completed first: untied tags pinned to it, the roster's
// settings frozen into it, the live rows archived in it.
json rosters_delete(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::Connection& c = w.conn();
  // One transaction, so a failure part way cannot leave tags pinned or a version frozen while the
  // roster still stands.
  db::transaction(c, [&] {
    auto roster = db::roster_by_id(c, id);
    // This leaves the lambda only. Deleting a roster that is already gone writes nothing, and the
    // command still returns null.
    if (!roster) return;
    // A roster that never got a version has nothing to pin tags to or archive rows in, so it goes
    // straight to the DELETE.
    if (auto version = roster->current_version_id) {
      // Tags that already name a version keep it, since they may point to an older row set than
      // the current one.
      db::execute(c,
                  "UPDATE photo_iptc_tags SET roster_version_id = ?1 WHERE roster_id = ?2 "
                  "AND tag_kind = 'csv_roster' AND roster_version_id IS NULL",
                  {*version, id});
      // The version took its settings when it was made, and the roster may have been edited since.
      // If it was made under the name "A" and the roster was renamed "B", the version reads "B"
      // after this.
      db::execute(c,
                  "UPDATE roster_versions SET roster_name = ?2, league = ?3, "
                  "columns_config_json = ?4, shortcode_structure = ?5, coach_code = ?6, "
                  "staff_code = ?7, mlb_coach_position_based = ?8, mlb_coach_number_based = ?9 "
                  "WHERE id = ?1",
                  {*version, roster->name, roster->league, roster->columns_config_json,
                   roster->shortcode_structure, roster->coach_code, roster->staff_code,
                   roster->mlb_coach_position_based, roster->mlb_coach_number_based});
      // This needs the live rows of the roster, so it has to run before the roster is deleted.
      db::roster_version_copy_rows(c, id, *version);
    }
    db::execute(c, "DELETE FROM rosters WHERE id = ?1", {id});
  });
  return nullptr;
}

json rosters_set_archived(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto archived = args.required<bool>("archived");
  auto w = args.state(app.db, "pool").writer();
  // The CASE has no ELSE, so archived = false yields NULL and clears the archive time. Archiving a
  // roster again moves its time to now. updated_at is left alone.
  db::execute(w.conn(),
              "UPDATE rosters SET archived_at = CASE WHEN ?2 THEN datetime('now') END "
              "WHERE id = ?1",
              {id, archived});
  return nullptr;
}

json rosters_mark_fetched(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  // Besides the two times, this sets source_kind to 'linecast' whatever it was before, so a roster
  // from another source changes its kind here.
  db::execute(w.conn(),
              "UPDATE rosters SET last_fetched_at = CURRENT_TIMESTAMP, "
              "updated_at = CURRENT_TIMESTAMP, source_kind = 'linecast' WHERE id = ?1",
              {id});
  return nullptr;
}

json rosters_mark_imported(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  // Sets the same two times as rosters_mark_fetched but keeps source_kind, so the roster still
  // tells where it came from.
  db::execute(w.conn(),
              "UPDATE rosters SET last_fetched_at = CURRENT_TIMESTAMP, "
              "updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
              {id});
  return nullptr;
}

} // namespace
} // namespace rosters

// The handlers sit in an unnamed namespace and cannot be linked to from outside, so a command is
// reachable only through its entry here. The three calls at the end add the commands whose
// handlers live in the sibling files.
void register_rosters(CommandTable& table) {
  table.add("rosters_list", rosters::rosters_list);
  table.add("rosters_get", rosters::rosters_get);
  table.add("rosters_create", rosters::rosters_create);
  table.add("rosters_update", rosters::rosters_update);
  table.add("rosters_delete", rosters::rosters_delete);
  table.add("rosters_set_archived", rosters::rosters_set_archived);
  table.add("rosters_mark_fetched", rosters::rosters_mark_fetched);
  table.add("rosters_mark_imported", rosters::rosters_mark_imported);
  rosters::register_roster_rows(table);
  rosters::register_roster_team_settings(table);
  rosters::register_roster_versions(table);
}

} // namespace lumora
