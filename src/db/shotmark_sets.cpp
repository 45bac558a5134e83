#include "db/shotmark_sets.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;

ShotmarkSet ShotmarkSet::from_row(const Row& r) {
  return ShotmarkSet{
      .id = r.get<int64_t>(0),
      .name = r.get<string>(1),
      .column_count = r.get<int64_t>(2),
      .column_labels_json = r.get<string>(3),
      .match_keys_json = r.get<string>(4),
      .description = r.get<optional<string>>(5),
      .sort_index = r.get<int64_t>(6),
      .created_at = r.get<string>(7),
      .updated_at = r.get<string>(8),
      .row_count = r.get<int64_t>(9),
  };
}

ShotmarkSetRow ShotmarkSetRow::from_row(const Row& r) {
  return ShotmarkSetRow{
      .id = r.get<int64_t>(0),
      .set_id = r.get<int64_t>(1),
      .key_index = r.get<int64_t>(2),
      .match_value = r.get<string>(3),
      .col_b = r.get<optional<string>>(4),
      .col_c = r.get<optional<string>>(5),
      .col_d = r.get<optional<string>>(6),
      .col_e = r.get<optional<string>>(7),
      .col_f = r.get<optional<string>>(8),
      .sort_index = r.get<int64_t>(9),
  };
}

json to_json(const ShotmarkSet& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["name"] = json_value(v.name);
  j["column_count"] = json_value(v.column_count);
  j["column_labels_json"] = json_value(v.column_labels_json);
  j["match_keys_json"] = json_value(v.match_keys_json);
  j["description"] = json_value(v.description);
  j["sort_index"] = json_value(v.sort_index);
  j["created_at"] = json_value(v.created_at);
  j["updated_at"] = json_value(v.updated_at);
  j["row_count"] = json_value(v.row_count);
  return j;
}

json to_json(const ShotmarkSetRow& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["set_id"] = json_value(v.set_id);
  j["key_index"] = json_value(v.key_index);
  j["match_value"] = json_value(v.match_value);
  j["col_b"] = json_value(v.col_b);
  j["col_c"] = json_value(v.col_c);
  j["col_d"] = json_value(v.col_d);
  j["col_e"] = json_value(v.col_e);
  j["col_f"] = json_value(v.col_f);
  j["sort_index"] = json_value(v.sort_index);
  return j;
}

std::vector<ShotmarkSet> load_shotmark_sets(DbPool& pool) {
  static const string sql =
      fmt::format("SELECT {} FROM shotmark_sets s ORDER BY s.sort_index, s.name COLLATE NOCASE",
                  kShotmarkSetColumns);
  return pool.with_reader(
      [&](Connection& c) { return query_list(c, sql, {}, ShotmarkSet::from_row); });
}

const string& shotmark_set_by_id_sql() {
  static const string sql =
      fmt::format("SELECT {} FROM shotmark_sets s WHERE s.id = ?1", kShotmarkSetColumns);
  return sql;
}

ShotmarkSet shotmark_set_from_row(const Row& r) { return ShotmarkSet::from_row(r); }

std::vector<ShotmarkSetRow> load_shotmark_set_rows(DbPool& pool, int64_t set_id) {
  static const string sql =
      fmt::format("SELECT {} FROM shotmark_set_rows WHERE set_id = ?1 "
                  "ORDER BY key_index, sort_index, match_value COLLATE NOCASE",
                  kShotmarkSetRowColumns);
  return pool.with_reader(
      [&](Connection& c) { return query_list(c, sql, {set_id}, ShotmarkSetRow::from_row); });
}

} // namespace lumora::db
