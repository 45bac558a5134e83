/*
 * Loads shotmark sets and their rows from the database and renders both as JSON. One field table
 * per record type drives both directions: from_row fills a struct through it and to_json writes
 * the struct out through the same table. The queries take their column lists from the header, so a
 * new column has to be added to the struct, the column list and the field table together.
 */
#include "db/shotmark_sets.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;

// The entries stand in the order of kShotmarkSetColumns. row_count is no stored column but the
// alias of a counting subquery, and is 0 for a set without rows.
constexpr auto kShotmarkSetFields =
    std::tuple{field("id", &ShotmarkSet::id),
               field("name", &ShotmarkSet::name),
               field("column_count", &ShotmarkSet::column_count),
               field("column_labels_json", &ShotmarkSet::column_labels_json),
               field("match_keys_json", &ShotmarkSet::match_keys_json),
               field("description", &ShotmarkSet::description),
               field("sort_index", &ShotmarkSet::sort_index),
               field("created_at", &ShotmarkSet::created_at),
               field("updated_at", &ShotmarkSet::updated_at),
               field("row_count", &ShotmarkSet::row_count)};

ShotmarkSet ShotmarkSet::from_row(const Row& r) { return record_from_row(r, kShotmarkSetFields); }

constexpr auto kShotmarkSetRowFields =
    std::tuple{field("id", &ShotmarkSetRow::id),
               field("set_id", &ShotmarkSetRow::set_id),
               field("key_index", &ShotmarkSetRow::key_index),
               field("match_value", &ShotmarkSetRow::match_value),
               field("col_b", &ShotmarkSetRow::col_b),
               field("col_c", &ShotmarkSetRow::col_c),
               field("col_d", &ShotmarkSetRow::col_d),
               field("col_e", &ShotmarkSetRow::col_e),
               field("col_f", &ShotmarkSetRow::col_f),
               field("sort_index", &ShotmarkSetRow::sort_index)};

ShotmarkSetRow ShotmarkSetRow::from_row(const Row& r) {
  return record_from_row(r, kShotmarkSetRowFields);
}

json to_json(const ShotmarkSet& v) { return record_to_json(v, kShotmarkSetFields); }

json to_json(const ShotmarkSetRow& v) { return record_to_json(v, kShotmarkSetRowFields); }

std::vector<ShotmarkSet> load_shotmark_sets(DbPool& pool) {
  // Built once, on the first call. The table needs the alias s, because the column list qualifies
  // its names with it.
  static const string sql =
      fmt::format("SELECT {} FROM shotmark_sets s ORDER BY s.sort_index, s.name COLLATE NOCASE",
                  kShotmarkSetColumns);
  return pool.with_reader(
      [&](Connection& c) { return query_list(c, sql, {}, ShotmarkSet::from_row); });
}

// The reference stays valid between calls because the text is a function-local static.
const string& shotmark_set_by_id_sql() {
  static const string sql =
      fmt::format("SELECT {} FROM shotmark_sets s WHERE s.id = ?1", kShotmarkSetColumns);
  return sql;
}

ShotmarkSet shotmark_set_from_row(const Row& r) { return ShotmarkSet::from_row(r); }

// Sorting by key_index first keeps the rows of one match key together. A set_id without rows gives
// an empty list.
std::vector<ShotmarkSetRow> load_shotmark_set_rows(DbPool& pool, int64_t set_id) {
  static const string sql =
      fmt::format("SELECT {} FROM shotmark_set_rows WHERE set_id = ?1 "
                  "ORDER BY key_index, sort_index, match_value COLLATE NOCASE",
                  kShotmarkSetRowColumns);
  return pool.with_reader(
      [&](Connection& c) { return query_list(c, sql, {set_id}, ShotmarkSetRow::from_row); });
}

} // namespace lumora::db
