/*
 * Runs the commands that list, fetch, create, update and delete roster templates, and registers
 * them together with the two other groups of template commands. A create or update argument
 * becomes a record struct whose TemplateFields part turns itself into SQL parameters. These are
 * bound by position, so the member order, the list in read, the list in params and the numbered
 * placeholders of both statements have to agree. Update shares the first fourteen positions with
 * create and adds the id as the fifteenth. Writes take their arguments apart before they ask the
 * pool for its writer.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "commands/roster/templates_groups.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "db/roster_templates.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace roster_templates {
namespace {

// The fourteen fields that create and update share, in their declared order.
struct TemplateFields {
  // Stored without surrounding Unicode white space; read trims this field and passes the other
  // texts on as they came.
  std::string name;
  // With no value, an update stores NULL here and in league, so the old text is lost; only
  // team_rows_json falls back to what is stored.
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
  std::optional<std::string> team_rows_json; // none: the column default, or the stored value

  // Fills the members by position, not by name. Several neighbours share a type, such as
  // coach_code and staff_code, so two swapped lines would still compile and store each value in
  // the other's column.
  static TemplateFields read(const records::Fields& f) {
    return {std::string(trim_unicode_white_space(f.required<std::string>("name"))),
            f.optional<std::string>("description"),
            f.optional<std::string>("league"),
            f.required<std::int64_t>("team_count"),
            f.required<std::int64_t>("column_count"),
            f.required<std::string>("columns_config_json"),
            f.required<std::string>("shortcode_structure"),
            f.required<std::string>("shortcode_codes_json"),
            f.required<std::string>("coach_code"),
            f.required<std::string>("staff_code"),
            f.required<bool>("mlb_coach_position_based"),
            f.required<bool>("mlb_coach_number_based"),
            f.required<std::string>("default_teams_json"),
            f.optional<std::string>("team_rows_json")};
  }

  // The first entry binds to ?1 and the last to ?14 in both kInsertTemplateSql and
  // kUpdateTemplateSql. A new field needs a place here and in both statements, and it moves the id
  // of the update from ?15 to ?16.
  db::Params params() const {
    return {name,
            description,
            league,
            team_count,
            column_count,
            columns_config_json,
            shortcode_structure,
            shortcode_codes_json,
            coach_code,
            staff_code,
            mlb_coach_position_based,
            mlb_coach_number_based,
            default_teams_json,
            team_rows_json};
  }
};

struct NewRosterTemplate {
  TemplateFields fields;

  // Holds the same names that TemplateFields::read asks for; a field added to or renamed in one of
  // them has to change in the other as well.
  static constexpr std::array<std::string_view, 14> kFields = {"name",
                                                               "description",
                                                               "league",
                                                               "team_count",
                                                               "column_count",
                                                               "columns_config_json",
                                                               "shortcode_structure",
                                                               "shortcode_codes_json",
                                                               "coach_code",
                                                               "staff_code",
                                                               "mlb_coach_position_based",
                                                               "mlb_coach_number_based",
                                                               "default_teams_json",
                                                               "team_rows_json"};
  static NewRosterTemplate from_arg(const json& v) {
    records::Fields f(v, "NewRosterTemplate");
    return {TemplateFields::read(f)};
  }
};

struct UpdateRosterTemplate {
  std::int64_t id = 0;
  // Holds a full set of values, not a patch: the update writes every one of these columns, with
  // team_rows_json alone keeping its old value when absent.
  TemplateFields fields;

  // The shared names with the id in front. The id comes first here but last among the SQL
  // parameters, which does no harm because fields are read by name.
  static constexpr std::array<std::string_view, 15> kFields = {"id",
                                                               "name",
                                                               "description",
                                                               "league",
                                                               "team_count",
                                                               "column_count",
                                                               "columns_config_json",
                                                               "shortcode_structure",
                                                               "shortcode_codes_json",
                                                               "coach_code",
                                                               "staff_code",
                                                               "mlb_coach_position_based",
                                                               "mlb_coach_number_based",
                                                               "default_teams_json",
                                                               "team_rows_json"};
  static UpdateRosterTemplate from_arg(const json& v) {
    records::Fields f(v, "UpdateRosterTemplate");
    // Taken from the same Fields object as the rest, so that the id and the template's fields sit
    // side by side in one flat argument.
    std::int64_t id = f.required<std::int64_t>("id");
    return {id, TemplateFields::read(f)};
  }
};

// A template created without team_rows_json gets the column's own default.
constexpr std::string_view kInsertTemplateSql =
    "INSERT INTO roster_templates (name, description, league, team_count, column_count, "
    "columns_config_json, shortcode_structure, shortcode_codes_json, coach_code, staff_code, "
    "mlb_coach_position_based, mlb_coach_number_based, default_teams_json, team_rows_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "COALESCE(?14, '{\"enabled\":true,\"col_c\":{\"kind\":\"blank\",\"text\":\"\"}}'))";

// The folder roster dialog leaves team_rows_json out: the stored setting stays.
constexpr std::string_view kUpdateTemplateSql =
    "UPDATE roster_templates SET name = ?1, description = ?2, league = ?3, team_count = ?4, "
    "column_count = ?5, columns_config_json = ?6, shortcode_structure = ?7, "
    "shortcode_codes_json = ?8, coach_code = ?9, staff_code = ?10, "
    "mlb_coach_position_based = ?11, mlb_coach_number_based = ?12, default_teams_json = ?13, "
    "team_rows_json = COALESCE(?14, team_rows_json), updated_at = CURRENT_TIMESTAMP "
    "WHERE id = ?15";

json roster_templates_list(AppState& app, const Args& args) {
  return list_json(args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return db::query_list(c, db::roster_templates_list_sql(), {}, db::roster_template_from_row);
  }));
}

json roster_templates_get(AppState& app, const Args& args) {
  // Read outside the lambda, so a missing id fails before a reader is asked for.
  auto id = args.required<std::int64_t>("id");
  auto row = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::query_one(c, db::roster_template_by_id_sql(), {id}, db::roster_template_from_row);
  });
  // An unknown id is an ordinary answer, null, and not an error.
  if (!row) return nullptr;
  return to_json(*row);
}

json roster_templates_create(AppState& app, const Args& args) {
  auto input = records::required_record<NewRosterTemplate>(args, "input");
  // Held until the function returns, which covers both the insert and the row id read after it.
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), kInsertTemplateSql, input.fields.params());
  // Has to be read on the connection that did the insert, while the writer is still held;
  // otherwise another insert could come between and its id would be returned.
  return w->last_insert_rowid();
}

json roster_templates_update(AppState& app, const Args& args) {
  auto input = records::required_record<UpdateRosterTemplate>(args, "input");
  db::Params params = input.fields.params();
  // Becomes ?15, the one in the WHERE clause, and so must be added after the fourteen shared
  // parameters.
  params.add(input.id);
  auto w = args.state(app.db, "pool").writer();
  // The statement matches no row when the id is unknown. The number of changed rows is not looked
  // at here, so the caller gets null in both cases.
  db::execute(w.conn(), kUpdateTemplateSql, params);
  return nullptr;
}

json roster_templates_delete(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  // Deleting an id that has no row changes nothing, so a repeated delete ends like the first.
  db::execute(w.conn(), "DELETE FROM roster_templates WHERE id = ?1", {id});
  return nullptr;
}

} // namespace

// The texts are the names under which the commands are called; renaming a function leaves them as
// they are, while changing a text changes what callers have to send.
void register_template_records(CommandTable& table) {
  table.add("roster_templates_list", roster_templates_list);
  table.add("roster_templates_get", roster_templates_get);
  table.add("roster_templates_create", roster_templates_create);
  table.add("roster_templates_update", roster_templates_update);
  table.add("roster_templates_delete", roster_templates_delete);
}

} // namespace roster_templates

// The entry point for the whole feature, placed outside the inner namespace. A new group needs its
// declaration in templates_groups.hpp and a call here, or its commands stay unknown to the table.
void register_roster_templates(CommandTable& table) {
  roster_templates::register_template_records(table);
  roster_templates::register_code_set_assignments(table);
  roster_templates::register_folder_template_defaults(table);
}

} // namespace lumora
