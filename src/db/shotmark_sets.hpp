#pragma once
// Shotmark sets, which identify photos by EXIF values, and their rows.
//
// Queries that take DbPool read on a reader of the pool (committed rows only, so
// a caller in the middle of a write reads through the Connection forms).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

inline constexpr std::string_view kShotmarkSetColumns =
    "s.id, s.name, s.column_count, s.column_labels_json, s.match_keys_json, s.description, "
    "s.sort_index, s.created_at, s.updated_at, "
    "(SELECT COUNT(*) FROM shotmark_set_rows r WHERE r.set_id = s.id) AS row_count";

inline constexpr std::string_view kShotmarkSetRowColumns =
    "id, set_id, key_index, match_value, col_b, col_c, col_d, col_e, col_f, sort_index";

struct ShotmarkSet {
  std::int64_t id = 0;
  std::string name;
  std::int64_t column_count = 0;
  std::string column_labels_json;
  std::string match_keys_json;
  std::optional<std::string> description;
  std::int64_t sort_index = 0;
  std::string created_at;
  std::string updated_at;
  std::int64_t row_count = 0;

  static ShotmarkSet from_row(const Row& r);
};

struct ShotmarkSetRow {
  std::int64_t id = 0;
  std::int64_t set_id = 0;
  std::int64_t key_index = 0; // which of the set's match keys the row answers
  std::string match_value;
  std::optional<std::string> col_b;
  std::optional<std::string> col_c;
  std::optional<std::string> col_d;
  std::optional<std::string> col_e;
  std::optional<std::string> col_f;
  std::int64_t sort_index = 0;

  static ShotmarkSetRow from_row(const Row& r);
};

json to_json(const ShotmarkSet& v);
json to_json(const ShotmarkSetRow& v);

// Every set by sort_index and name.
std::vector<ShotmarkSet> load_shotmark_sets(DbPool& pool);

// The set with id ?1, for shotmark_set_from_row.
const std::string& shotmark_set_by_id_sql();
ShotmarkSet shotmark_set_from_row(const Row& r);

// The set's rows by key_index, sort_index and match value.
std::vector<ShotmarkSetRow> load_shotmark_set_rows(DbPool& pool, std::int64_t set_id);

} // namespace lumora::db
