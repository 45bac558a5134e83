/*
 * Loads code sets, their rows, roster team settings and the id lists that bind sets to scopes,
 * rosters and templates, and turns the records into JSON. One field table per record drives both
 * the reading of a row and the JSON output, so the two can't drift apart. The functions that
 * return SQL leave preparing and binding to the caller, who then passes the rows back to the
 * matching mapper. The functions that take a pool run their whole query on one of its readers.
 */
#include "db/codes.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;

// Listed in the order of kCodeSetColumns; a column added to one belongs at the same place in the
// other. row_count is no stored column: the select counts the set's rows each time.
constexpr auto kCodeSetFields = std::tuple{
    field("id", &CodeSet::id),
    field("name", &CodeSet::name),
    field("column_count", &CodeSet::column_count),
    field("description", &CodeSet::description),
    field("source", &CodeSet::source),
    field("source_file", &CodeSet::source_file),
    field("sort_index", &CodeSet::sort_index),
    field("created_at", &CodeSet::created_at),
    field("updated_at", &CodeSet::updated_at),
    field("row_count", &CodeSet::row_count),
};

CodeSet CodeSet::from_row(const Row& r) { return record_from_row(r, kCodeSetFields); }

constexpr auto kCodeSetRowFields = std::tuple{
    field("id", &CodeSetRow::id),
    field("set_id", &CodeSetRow::set_id),
    field("code", &CodeSetRow::code),
    field("col_b", &CodeSetRow::col_b),
    field("col_c", &CodeSetRow::col_c),
    field("col_d", &CodeSetRow::col_d),
    field("col_e", &CodeSetRow::col_e),
    field("col_f", &CodeSetRow::col_f),
    field("sort_index", &CodeSetRow::sort_index),
};

CodeSetRow CodeSetRow::from_row(const Row& r) { return record_from_row(r, kCodeSetRowFields); }

constexpr auto kRosterTeamSettingFields =
    std::tuple{field("id", &RosterTeamSetting::id),
               field("roster_id", &RosterTeamSetting::roster_id),
               field("team_name", &RosterTeamSetting::team_name),
               field("prefix", &RosterTeamSetting::prefix),
               field("suffix", &RosterTeamSetting::suffix),
               field("sort_index", &RosterTeamSetting::sort_index)};

RosterTeamSetting RosterTeamSetting::from_row(const Row& r) {
  return record_from_row(r, kRosterTeamSettingFields);
}

json to_json(const CodeSet& v) { return record_to_json(v, kCodeSetFields); }

json to_json(const CodeSetRow& v) { return record_to_json(v, kCodeSetRowFields); }

json to_json(const RosterTeamSetting& v) { return record_to_json(v, kRosterTeamSettingFields); }

// The text is built once, on the first call, and the reference stays valid afterwards. The alias s
// is required, because kCodeSetColumns qualifies its columns with it and its count subquery refers
// to s.id.
const string& code_set_by_id_sql() {
  static const string sql =
      fmt::format("SELECT {} FROM roster_code_sets s WHERE s.id = ?1", kCodeSetColumns);
  return sql;
}

const string& code_sets_list_sql() {
  static const string sql =
      fmt::format("SELECT {} FROM roster_code_sets s ORDER BY s.sort_index, s.name COLLATE NOCASE",
                  kCodeSetColumns);
  return sql;
}

CodeSet code_set_from_row(const Row& r) { return CodeSet::from_row(r); }

// No alias here, since kCodeSetRowColumns holds bare column names.
const string& code_set_rows_sql() {
  static const string sql = fmt::format(
      "SELECT {} FROM roster_code_set_rows WHERE set_id = ?1 ORDER BY sort_index, code COLLATE "
      "NOCASE",
      kCodeSetRowColumns);
  return sql;
}

// The caller binds the set id to ?1 first. The statement is stepped to its end and not reset here.
std::vector<CodeSetRow> code_set_rows_collect(Statement& stmt) {
  std::vector<CodeSetRow> out;
  while (stmt.step())
    out.push_back(CodeSetRow::from_row(stmt.row()));
  return out;
}

std::vector<RosterTeamSetting> load_roster_team_settings(DbPool& pool, int64_t roster_id) {
  static const string sql = fmt::format("SELECT {} FROM roster_team_settings WHERE roster_id = ?1 "
                                        "ORDER BY sort_index, team_name COLLATE NOCASE",
                                        kRosterTeamSettingColumns);
  return pool.with_reader(
      [&](Connection& c) { return query_list(c, sql, {roster_id}, RosterTeamSetting::from_row); });
}

namespace {
// Fits the id queries below because each selects a single column.
int64_t first_id(const Row& r) { return r.get<int64_t>(0); }
} // namespace

// Both kind and id must match exactly. Sets 7 and 3 with equal sort_index come back as 3, 7, so
// the order is stable between calls.
std::vector<int64_t> tagwise_code_set_ids_for_scope(DbPool& pool, std::string_view scope_kind,
                                                    int64_t scope_id) {
  return pool.with_reader([&](Connection& c) {
    return query_list(c,
                      "SELECT set_id FROM tagwise_code_set_bindings "
                      "WHERE scope_kind = ?1 AND scope_id = ?2 ORDER BY sort_index, set_id",
                      {scope_kind, scope_id}, first_id);
  });
}

std::vector<int64_t> roster_code_set_ids(DbPool& pool, int64_t roster_id) {
  return pool.with_reader([&](Connection& c) {
    return query_list(c,
                      "SELECT set_id FROM roster_code_set_assignments WHERE roster_id = ?1 "
                      "ORDER BY sort_index, set_id",
                      {roster_id}, first_id);
  });
}

std::vector<int64_t> template_code_set_ids(DbPool& pool, int64_t template_id) {
  return pool.with_reader([&](Connection& c) {
    return query_list(c,
                      "SELECT set_id FROM template_code_set_assignments WHERE template_id = ?1 "
                      "ORDER BY sort_index, set_id",
                      {template_id}, first_id);
  });
}

// The reverse of template_code_set_ids over the same table. sort_index ranks the sets within one
// template, so it can't order templates and the id does.
std::vector<int64_t> code_set_template_ids(DbPool& pool, int64_t set_id) {
  return pool.with_reader([&](Connection& c) {
    return query_list(c,
                      "SELECT template_id FROM template_code_set_assignments WHERE set_id = ?1 "
                      "ORDER BY template_id",
                      {set_id}, first_id);
  });
}

} // namespace lumora::db
