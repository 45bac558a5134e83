#pragma once
// Code sets and their rows, the per-team shortcode prefixes of a roster, and
// the code sets bound to a Tagwise team scope or assigned to a roster.
//
// Queries that take DbPool read on a reader of the pool (committed rows only, so
// a caller in the middle of a write reads through the Connection forms).
// The *_from_row and *_collect functions map rows of a statement the caller
// prepared on a connection it holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

inline constexpr std::string_view kCodeSetColumns =
    "s.id, s.name, s.column_count, s.description, s.source, s.source_file, s.sort_index, "
    "s.created_at, s.updated_at, "
    "(SELECT COUNT(*) FROM roster_code_set_rows r WHERE r.set_id = s.id) AS row_count";

inline constexpr std::string_view kCodeSetRowColumns =
    "id, set_id, code, col_b, col_c, col_d, col_e, col_f, sort_index";

inline constexpr std::string_view kRosterTeamSettingColumns =
    "id, roster_id, team_name, prefix, suffix, sort_index";

struct CodeSet {
  std::int64_t id = 0;
  std::string name;
  std::int64_t column_count = 0;
  std::optional<std::string> description;
  std::string source; // local, linecast_standard or import
  std::optional<std::string> source_file;
  std::int64_t sort_index = 0;
  std::string created_at;
  std::string updated_at;
  std::int64_t row_count = 0;

  static CodeSet from_row(const Row& r);
};

struct CodeSetRow {
  std::int64_t id = 0;
  std::int64_t set_id = 0;
  std::string code;
  std::optional<std::string> col_b;
  std::optional<std::string> col_c;
  std::optional<std::string> col_d;
  std::optional<std::string> col_e;
  std::optional<std::string> col_f;
  std::int64_t sort_index = 0;

  static CodeSetRow from_row(const Row& r);
};

struct RosterTeamSetting {
  std::int64_t id = 0;
  std::int64_t roster_id = 0;
  std::string team_name;
  std::string prefix; // empty means none
  std::string suffix; // empty means none
  std::int64_t sort_index = 0;

  static RosterTeamSetting from_row(const Row& r);
};

json to_json(const CodeSet& v);
json to_json(const CodeSetRow& v);
json to_json(const RosterTeamSetting& v);

// The statements whose rows code_set_from_row maps: the set with id ?1, and
// every set by sort_index and name.
const std::string& code_set_by_id_sql();
const std::string& code_sets_list_sql();
CodeSet code_set_from_row(const Row& r);

// The rows of set ?1 by sort_index and code, for code_set_rows_collect.
const std::string& code_set_rows_sql();
std::vector<CodeSetRow> code_set_rows_collect(Statement& stmt);

std::vector<RosterTeamSetting> load_roster_team_settings(DbPool& pool, std::int64_t roster_id);

// The code sets bound to one scope ("subcategory" or "category"), by
// sort_index then set id; no fallback from one scope kind to the other.
std::vector<std::int64_t> tagwise_code_set_ids_for_scope(DbPool& pool, std::string_view scope_kind,
                                                         std::int64_t scope_id);
std::vector<std::int64_t> roster_code_set_ids(DbPool& pool, std::int64_t roster_id);
// The code sets a template subscribes to, by sort_index then set id.
std::vector<std::int64_t> template_code_set_ids(DbPool& pool, std::int64_t template_id);
// The templates that subscribe to a code set, by template id.
std::vector<std::int64_t> code_set_template_ids(DbPool& pool, std::int64_t set_id);

} // namespace lumora::db
