#pragma once
// Roster templates: reusable roster layouts. The callers prepare the statements
// (on a connection they hold) and map each row with roster_template_from_row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

inline constexpr std::string_view kRosterTemplateColumns =
    "id, name, description, league, team_count, column_count, columns_config_json, "
    "shortcode_structure, shortcode_codes_json, coach_code, staff_code, mlb_coach_position_based, "
    "mlb_coach_number_based, default_teams_json, created_at, updated_at, team_rows_json";

struct RosterTemplate {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> league;
  std::int64_t team_count = 0;
  std::int64_t column_count = 0;
  std::string columns_config_json;
  std::string shortcode_structure;
  std::string shortcode_codes_json;
  std::string coach_code;
  std::string staff_code;
  bool mlb_coach_position_based = false;
  bool mlb_coach_number_based = false;
  std::string default_teams_json;
  std::string created_at;
  std::string updated_at;
  std::string team_rows_json;

  static RosterTemplate from_row(const Row& r);
};

json to_json(const RosterTemplate& v);

// The template with id ?1, and every template by name under NOCASE.
const std::string& roster_template_by_id_sql();
const std::string& roster_templates_list_sql();
RosterTemplate roster_template_from_row(const Row& r);

} // namespace lumora::db
