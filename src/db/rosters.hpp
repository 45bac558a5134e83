#pragma once
// Rosters, their current rows, the archived rows and list of their versions,
// and the fingerprint that decides whether replacing a roster's rows mints a
// new version.
//
// Queries that take DbPool read on a reader of the pool (committed rows only, so
// a caller in the middle of a write reads through the Connection forms).
// The *_collect functions map the rows of a statement the caller prepared (and
// bound) on a connection it holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

inline constexpr std::string_view kRosterColumns =
    "r.id, r.name, r.template_id, r.league, r.teams_json, r.source_kind, r.source_file, "
    "r.auto_update, r.last_fetched_at, r.column_count, r.columns_config_json, "
    "r.shortcode_structure, r.shortcode_codes_json, r.coach_code, r.staff_code, "
    "r.mlb_coach_position_based, r.mlb_coach_number_based, r.created_at, r.updated_at, "
    "(SELECT COUNT(*) FROM roster_rows rr WHERE rr.roster_id = r.id) AS row_count, "
    "r.current_version_id, r.archived_at";

inline constexpr std::string_view kRosterRowColumns =
    "id, roster_id, shortcode, first_name, last_name, full_name, jersey, position, team, conf, "
    "league, prefix, suffix, custom_json, sort_index, is_common_code, feed_json, locked_fields";

inline constexpr std::string_view kRosterVersionColumns =
    "v.id, v.roster_id, v.origin, v.row_count, v.created_at, "
    "(v.id = r.current_version_id) AS is_current, v.roster_name, v.league, "
    "v.columns_config_json, v.shortcode_structure, v.coach_code, v.staff_code, "
    "v.mlb_coach_position_based, v.mlb_coach_number_based";

// What a new roster gets for each key its creation input leaves out; the same
// values are the column defaults of the rosters table.
inline constexpr std::int64_t kRosterDefaultColumnCount = 2;
inline constexpr std::string_view kRosterDefaultColumnsConfigJson = "{}";
inline constexpr std::string_view kRosterDefaultShortcodeStructure = "prefix";
inline constexpr std::string_view kRosterDefaultShortcodeCodesJson = R"(["h","a","",""])";
inline constexpr std::string_view kRosterDefaultCoachCode = "hc";
inline constexpr std::string_view kRosterDefaultStaffCode = "ac";
inline constexpr bool kRosterDefaultMlbCoachPositionBased = true;
inline constexpr bool kRosterDefaultMlbCoachNumberBased = false;

struct Roster {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> template_id;
  std::optional<std::string> league;
  std::string teams_json;
  std::string source_kind; // linecast, detached_linecast, tsv, xlsx or blank
  std::optional<std::string> source_file;
  bool auto_update = false;
  std::optional<std::string> last_fetched_at;
  std::int64_t column_count = 0;
  std::string columns_config_json;
  std::string shortcode_structure; // none, prefix or suffix
  std::string shortcode_codes_json;
  std::string coach_code;
  std::string staff_code;
  bool mlb_coach_position_based = false;
  bool mlb_coach_number_based = false;
  std::string created_at;
  std::string updated_at;
  std::int64_t row_count = 0;
  std::optional<std::int64_t> current_version_id;
  std::optional<std::string> archived_at;

  static Roster from_row(const Row& r);
};

// One row of a roster: a current row, or an archived row of a version (then
// id is the archived row's own id, roster_id is 0 once the roster is gone and
// feed_json and locked_fields are always absent).
struct RosterRow {
  std::int64_t id = 0;
  std::int64_t roster_id = 0;
  std::string shortcode;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::string full_name;
  std::optional<std::string> jersey;
  std::optional<std::string> position;
  std::optional<std::string> team;
  std::optional<std::string> conf;
  std::optional<std::string> league;
  std::string prefix; // empty when none
  std::string suffix; // empty when none
  std::optional<std::string> custom_json;
  std::int64_t sort_index = 0;
  bool is_common_code = false;
  std::optional<std::string> feed_json;
  std::optional<std::string> locked_fields;

  static RosterRow from_row(const Row& r);
};

// A version with the roster settings frozen into it (read from the version
// row, never from rosters).
struct RosterVersion {
  std::int64_t id = 0;
  std::optional<std::int64_t> roster_id; // absent once the roster is deleted
  std::string origin;                    // backfill, feed, refresh, import or edit
  std::int64_t row_count = 0;
  std::string created_at;
  bool is_current = false;
  std::optional<std::string> roster_name;
  std::optional<std::string> league;
  std::optional<std::string> columns_config_json;
  std::optional<std::string> shortcode_structure;
  std::optional<std::string> coach_code;
  std::optional<std::string> staff_code;
  std::optional<bool> mlb_coach_position_based;
  std::optional<bool> mlb_coach_number_based;

  static RosterVersion from_row(const Row& r);
};

json to_json(const Roster& v);
json to_json(const RosterRow& v);
json to_json(const RosterVersion& v);

std::optional<Roster> roster_by_id(DbPool& pool, std::int64_t roster_id);
// The same read inside the caller's transaction on a connection it holds.
std::optional<Roster> roster_by_id(Connection& conn, std::int64_t roster_id);
// Every roster, archived ones included, by name under NOCASE.
std::vector<Roster> load_rosters(DbPool& pool);

// The current rows, by sort_index, team and full name.
std::vector<RosterRow> list_for_roster(DbPool& pool, std::int64_t roster_id);
// The archived rows of one version in the RosterRow shape.
std::vector<RosterRow> load_roster_version_rows(DbPool& pool, std::int64_t version_id);

// The two statements whose rows roster_versions_collect maps: the versions of
// roster ?1 newest first, and the version with id ?1 (found even when its
// roster is gone).
const std::string& roster_versions_of_roster_sql();
const std::string& roster_version_by_id_sql();
std::vector<RosterVersion> roster_versions_collect(Statement& stmt);

// The 13 fields of a row that its fingerprint covers, in row-text order. An
// absent text renders as the empty text, exactly like a stored empty one.
struct RosterRowSnapshot {
  std::optional<std::string> shortcode;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> full_name;
  std::optional<std::string> jersey;
  std::optional<std::string> position;
  std::optional<std::string> team;
  std::optional<std::string> conf;
  std::optional<std::string> league;
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  std::optional<std::string> custom_json;
  bool is_common_code = false;
};

// The fields joined by the byte 0x1F; the rows of a replace are turned into
// text this way whether they come from the database or from the input.
std::string roster_row_text(const RosterRowSnapshot& row);

// Selects the snapshot fields of roster ?1's current rows, in no order.
inline constexpr std::string_view kRosterRowsSnapshotSql =
    "SELECT shortcode, first_name, last_name, full_name, jersey, position, team, conf, league, "
    "prefix, suffix, custom_json, is_common_code FROM roster_rows WHERE roster_id = ?1";
std::vector<std::string> roster_rows_snapshot_collect(Statement& stmt);

// 64 lower-case hex digits of SHA-256 over the row texts sorted by bytes and
// joined by 0x1E; independent of the order the rows arrive in.
std::string roster_fingerprint(std::vector<std::string> row_texts);

// Archives the roster's current rows into the version inside the caller's
// transaction; a shortcode the version already holds is skipped. Returns the
// number of rows inserted.
std::int64_t roster_version_copy_rows(Connection& conn, std::int64_t roster_id,
                                      std::int64_t version_id);

} // namespace lumora::db
