#include "db/codes.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;

CodeSet CodeSet::from_row(const Row& r) {
  return CodeSet{
      .id = r.get<int64_t>(0),
      .name = r.get<string>(1),
      .column_count = r.get<int64_t>(2),
      .description = r.get<optional<string>>(3),
      .source = r.get<string>(4),
      .source_file = r.get<optional<string>>(5),
      .sort_index = r.get<int64_t>(6),
      .created_at = r.get<string>(7),
      .updated_at = r.get<string>(8),
      .row_count = r.get<int64_t>(9),
  };
}

CodeSetRow CodeSetRow::from_row(const Row& r) {
  return CodeSetRow{
      .id = r.get<int64_t>(0),
      .set_id = r.get<int64_t>(1),
      .code = r.get<string>(2),
      .col_b = r.get<optional<string>>(3),
      .col_c = r.get<optional<string>>(4),
      .col_d = r.get<optional<string>>(5),
      .col_e = r.get<optional<string>>(6),
      .col_f = r.get<optional<string>>(7),
      .sort_index = r.get<int64_t>(8),
  };
}

RosterTeamSetting RosterTeamSetting::from_row(const Row& r) {
  return RosterTeamSetting{
      .id = r.get<int64_t>(0),
      .roster_id = r.get<int64_t>(1),
      .team_name = r.get<string>(2),
      .prefix = r.get<string>(3),
      .suffix = r.get<string>(4),
      .sort_index = r.get<int64_t>(5),
  };
}

json to_json(const CodeSet& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["name"] = json_value(v.name);
  j["column_count"] = json_value(v.column_count);
  j["description"] = json_value(v.description);
  j["source"] = json_value(v.source);
  j["source_file"] = json_value(v.source_file);
  j["sort_index"] = json_value(v.sort_index);
  j["created_at"] = json_value(v.created_at);
  j["updated_at"] = json_value(v.updated_at);
  j["row_count"] = json_value(v.row_count);
  return j;
}

json to_json(const CodeSetRow& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["set_id"] = json_value(v.set_id);
  j["code"] = json_value(v.code);
  j["col_b"] = json_value(v.col_b);
  j["col_c"] = json_value(v.col_c);
  j["col_d"] = json_value(v.col_d);
  j["col_e"] = json_value(v.col_e);
  j["col_f"] = json_value(v.col_f);
  j["sort_index"] = json_value(v.sort_index);
  return j;
}

json to_json(const RosterTeamSetting& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["roster_id"] = json_value(v.roster_id);
  j["team_name"] = json_value(v.team_name);
  j["prefix"] = json_value(v.prefix);
  j["suffix"] = json_value(v.suffix);
  j["sort_index"] = json_value(v.sort_index);
  return j;
}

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

const string& code_set_rows_sql() {
  static const string sql = fmt::format(
      "SELECT {} FROM roster_code_set_rows WHERE set_id = ?1 ORDER BY sort_index, code COLLATE "
      "NOCASE",
      kCodeSetRowColumns);
  return sql;
}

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
int64_t first_id(const Row& r) { return r.get<int64_t>(0); }
} // namespace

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

std::vector<int64_t> code_set_template_ids(DbPool& pool, int64_t set_id) {
  return pool.with_reader([&](Connection& c) {
    return query_list(c,
                      "SELECT template_id FROM template_code_set_assignments WHERE set_id = ?1 "
                      "ORDER BY template_id",
                      {set_id}, first_id);
  });
}

} // namespace lumora::db
