/*
 * Turns rows of roster_templates into records and records into JSON, and holds the two SELECT
 * texts that callers prepare. Both texts take their columns from kRosterTemplateColumns, and the
 * row mapping relies on that order.
 */
#include "db/roster_templates.hpp"

#include <fmt/format.h>

#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;

// Columns are read by position, so a column added in the middle of kRosterTemplateColumns shifts
// every later index here. Only description and league are read as optional.
RosterTemplate RosterTemplate::from_row(const Row& r) {
  return RosterTemplate{
      .id = r.get<int64_t>(0),
      .name = r.get<string>(1),
      .description = r.get<optional<string>>(2),
      .league = r.get<optional<string>>(3),
      .team_count = r.get<int64_t>(4),
      .column_count = r.get<int64_t>(5),
      .columns_config_json = r.get<string>(6),
      .shortcode_structure = r.get<string>(7),
      .shortcode_codes_json = r.get<string>(8),
      .coach_code = r.get<string>(9),
      .staff_code = r.get<string>(10),
      .mlb_coach_position_based = r.get<bool>(11),
      .mlb_coach_number_based = r.get<bool>(12),
      .default_teams_json = r.get<string>(13),
      .created_at = r.get<string>(14),
      .updated_at = r.get<string>(15),
      .team_rows_json = r.get<string>(16),
  };
}

json to_json(const RosterTemplate& v) {
  // A missing description or league becomes null. The *_json members go out as text, not as parsed
  // values.
  json j = json::object();
  j["id"] = json_value(v.id);
  j["name"] = json_value(v.name);
  j["description"] = json_value(v.description);
  j["league"] = json_value(v.league);
  j["team_count"] = json_value(v.team_count);
  j["column_count"] = json_value(v.column_count);
  j["columns_config_json"] = json_value(v.columns_config_json);
  j["shortcode_structure"] = json_value(v.shortcode_structure);
  j["shortcode_codes_json"] = json_value(v.shortcode_codes_json);
  j["coach_code"] = json_value(v.coach_code);
  j["staff_code"] = json_value(v.staff_code);
  j["mlb_coach_position_based"] = json_value(v.mlb_coach_position_based);
  j["mlb_coach_number_based"] = json_value(v.mlb_coach_number_based);
  j["default_teams_json"] = json_value(v.default_teams_json);
  // The record keeps team_rows_json with the settings, before the times (the table adds it last).
  j["team_rows_json"] = json_value(v.team_rows_json);
  j["created_at"] = json_value(v.created_at);
  j["updated_at"] = json_value(v.updated_at);
  return j;
}

const string& roster_template_by_id_sql() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ makes this initialisation safe across threads.
  static const string sql =
      fmt::format("SELECT {} FROM roster_templates WHERE id = ?1", kRosterTemplateColumns);
  return sql;
}

const string& roster_templates_list_sql() {
  // NOCASE folds only ASCII letters, so names that differ in the case of other letters are still
  // ordered by their bytes.
  static const string sql = fmt::format(
      "SELECT {} FROM roster_templates ORDER BY name COLLATE NOCASE", kRosterTemplateColumns);
  return sql;
}

RosterTemplate roster_template_from_row(const Row& r) { return RosterTemplate::from_row(r); }

} // namespace lumora::db
