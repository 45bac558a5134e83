/*
 * Lists, rewrites and deletes single live rows of a roster. An update parses its whole record
 * before it takes the writer, then binds the fields in declared order to one UPDATE keyed by the
 * row's id. Neither write touches the roster's versions, so live rows can drift from the set the
 * current version was made with; roster_rows_replace allows for that by hashing the live rows
 * anew.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/roster/rosters.hpp"
#include "core/record.hpp"
#include "db/query.hpp"
#include "db/rosters.hpp"
#include "lib/app_state.hpp"

namespace lumora::rosters {
namespace {

using std::int64_t;
using std::optional;
using std::string;

// A row rewritten in place; its roster, conference and league are not fields,
// so they cannot change through it.
struct UpdateRosterRow {
  int64_t id = 0;
  string shortcode;
  optional<string> first_name;
  optional<string> last_name;
  string full_name;
  optional<string> jersey;
  optional<string> position;
  optional<string> team;
  string prefix;
  string suffix;
  optional<string> custom_json;
  int64_t sort_index = 0;
  bool is_common_code = false;
  optional<string> feed_json;
  optional<string> locked_fields;

  // Same order as the members and as the placeholders in roster_rows_update, where id is ?1 and
  // locked_fields is ?15.
  static constexpr std::array<std::string_view, 15> kFields = {
      "id",          "shortcode",  "first_name",     "last_name", "full_name",
      "jersey",      "position",   "team",           "prefix",    "suffix",
      "custom_json", "sort_index", "is_common_code", "feed_json", "locked_fields"};

  static UpdateRosterRow from_arg(const json& v) {
    records::Fields f(v, "UpdateRosterRow");
    // is_common_code may be left out and then counts as false, so an update that omits it turns
    // the flag off. The names, jersey, position, team and the JSON fields stay empty when absent,
    // which keeps "not given" apart from an empty string.
    return {
        .id = f.required<int64_t>("id"),
        .shortcode = f.required<string>("shortcode"),
        .first_name = f.optional<string>("first_name"),
        .last_name = f.optional<string>("last_name"),
        .full_name = f.required<string>("full_name"),
        .jersey = f.optional<string>("jersey"),
        .position = f.optional<string>("position"),
        .team = f.optional<string>("team"),
        .prefix = f.required<string>("prefix"),
        .suffix = f.required<string>("suffix"),
        .custom_json = f.optional<string>("custom_json"),
        .sort_index = f.required<int64_t>("sort_index"),
        .is_common_code = f.optional<bool>("is_common_code").value_or(false),
        .feed_json = f.optional<string>("feed_json"),
        .locked_fields = f.optional<string>("locked_fields"),
    };
  }
};

// The argument is "rosterId", while update and delete below go by the id of the row itself.
json roster_rows_list(AppState& app, const Args& args) {
  auto roster_id = args.required<int64_t>("rosterId");
  return list_json(db::list_for_roster(args.state(app.db, "pool"), roster_id));
}

// Every column of the record is written, so a field left out clears it.
json roster_rows_update(AppState& app, const Args& args) {
  auto in = records::required_record<UpdateRosterRow>(args, "input");
  auto w = args.state(app.db, "pool").writer();
  // The row is found by id alone, with no check of which roster it belongs to. An id that matches
  // no row changes nothing.
  db::execute(w.conn(),
              "UPDATE roster_rows SET shortcode = ?2, first_name = ?3, last_name = ?4, "
              "full_name = ?5, jersey = ?6, position = ?7, team = ?8, prefix = ?9, suffix = ?10, "
              "custom_json = ?11, sort_index = ?12, is_common_code = ?13, feed_json = ?14, "
              "locked_fields = ?15 WHERE id = ?1",
              {in.id, in.shortcode, in.first_name, in.last_name, in.full_name, in.jersey,
               in.position, in.team, in.prefix, in.suffix, in.custom_json, in.sort_index,
               in.is_common_code, in.feed_json, in.locked_fields});
  return nullptr;
}

// Removes the live row only. The other rows keep their sort_index, so a gap may remain in the
// order.
json roster_rows_delete(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "DELETE FROM roster_rows WHERE id = ?1", {id});
  return nullptr;
}

} // namespace

// Called from register_rosters, which is how these handlers get into the command table.
void register_roster_rows(CommandTable& table) {
  table.add("roster_rows_list", roster_rows_list);
  table.add("roster_rows_update", roster_rows_update);
  table.add("roster_rows_delete", roster_rows_delete);
}

} // namespace lumora::rosters
