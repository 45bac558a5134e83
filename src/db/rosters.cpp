/*
 * Reads rosters, their rows and their archived versions, and turns each into a record and then
 * into JSON. Functions taking a DbPool borrow a reader for one query; those taking a Connection or
 * Statement work on what the caller already holds. Another group reduces a set of rows to a
 * fingerprint: each row becomes one text, the texts are sorted and joined, and the result is
 * hashed. The last function copies a roster's live rows into a version.
 */
#include "db/rosters.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "core/sha256.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;

// Reads by position, so the indices must follow the order of kRosterColumns, which the roster
// queries below select. The optional members are the ones where a NULL is expected.
Roster Roster::from_row(const Row& r) {
  return Roster{
      .id = r.get<int64_t>(0),
      .name = r.get<string>(1),
      .template_id = r.get<optional<int64_t>>(2),
      .league = r.get<optional<string>>(3),
      .teams_json = r.get<string>(4),
      .source_kind = r.get<string>(5),
      .source_file = r.get<optional<string>>(6),
      .auto_update = r.get<bool>(7),
      .last_fetched_at = r.get<optional<string>>(8),
      .column_count = r.get<int64_t>(9),
      .columns_config_json = r.get<string>(10),
      .shortcode_structure = r.get<string>(11),
      .shortcode_codes_json = r.get<string>(12),
      .coach_code = r.get<string>(13),
      .staff_code = r.get<string>(14),
      .mlb_coach_position_based = r.get<bool>(15),
      .mlb_coach_number_based = r.get<bool>(16),
      .created_at = r.get<string>(17),
      .updated_at = r.get<string>(18),
      .row_count = r.get<int64_t>(19),
      .current_version_id = r.get<optional<int64_t>>(20),
      .archived_at = r.get<optional<string>>(21),
  };
}

// Two queries feed this mapping: list_for_roster through kRosterRowColumns, and
// load_roster_version_rows through its own written-out list. Both must give the same 18 columns in
// the same order, so a new column has to be added in both places.
RosterRow RosterRow::from_row(const Row& r) {
  return RosterRow{
      .id = r.get<int64_t>(0),
      .roster_id = r.get<int64_t>(1),
      .shortcode = r.get<string>(2),
      .first_name = r.get<optional<string>>(3),
      .last_name = r.get<optional<string>>(4),
      .full_name = r.get<string>(5),
      .jersey = r.get<optional<string>>(6),
      .position = r.get<optional<string>>(7),
      .team = r.get<optional<string>>(8),
      .conf = r.get<optional<string>>(9),
      .league = r.get<optional<string>>(10),
      .prefix = r.get<string>(11),
      .suffix = r.get<string>(12),
      .custom_json = r.get<optional<string>>(13),
      .sort_index = r.get<int64_t>(14),
      .is_common_code = r.get<bool>(15),
      .feed_json = r.get<optional<string>>(16),
      .locked_fields = r.get<optional<string>>(17),
  };
}

// A version can outlive its roster, so roster_id is optional, and so is each column from 6 on.
RosterVersion RosterVersion::from_row(const Row& r) {
  return RosterVersion{
      .id = r.get<int64_t>(0),
      .roster_id = r.get<optional<int64_t>>(1),
      .origin = r.get<string>(2),
      .row_count = r.get<int64_t>(3),
      .created_at = r.get<string>(4),
      // NULL when the roster is gone or has no current version.
      .is_current = r.get<optional<bool>>(5).value_or(false),
      .roster_name = r.get<optional<string>>(6),
      .league = r.get<optional<string>>(7),
      .columns_config_json = r.get<optional<string>>(8),
      .shortcode_structure = r.get<optional<string>>(9),
      .coach_code = r.get<optional<string>>(10),
      .staff_code = r.get<optional<string>>(11),
      .mlb_coach_position_based = r.get<optional<bool>>(12),
      .mlb_coach_number_based = r.get<optional<bool>>(13),
  };
}

// Absent optional values become null rather than being left out, so every key is present for every
// roster. Members named *_json are written as text and need a second parse by whoever reads them.
json to_json(const Roster& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["name"] = json_value(v.name);
  j["template_id"] = json_value(v.template_id);
  j["league"] = json_value(v.league);
  j["teams_json"] = json_value(v.teams_json);
  j["source_kind"] = json_value(v.source_kind);
  j["source_file"] = json_value(v.source_file);
  j["auto_update"] = json_value(v.auto_update);
  j["last_fetched_at"] = json_value(v.last_fetched_at);
  j["column_count"] = json_value(v.column_count);
  j["columns_config_json"] = json_value(v.columns_config_json);
  j["shortcode_structure"] = json_value(v.shortcode_structure);
  j["shortcode_codes_json"] = json_value(v.shortcode_codes_json);
  j["coach_code"] = json_value(v.coach_code);
  j["staff_code"] = json_value(v.staff_code);
  j["mlb_coach_position_based"] = json_value(v.mlb_coach_position_based);
  j["mlb_coach_number_based"] = json_value(v.mlb_coach_number_based);
  j["created_at"] = json_value(v.created_at);
  j["updated_at"] = json_value(v.updated_at);
  j["row_count"] = json_value(v.row_count);
  j["current_version_id"] = json_value(v.current_version_id);
  j["archived_at"] = json_value(v.archived_at);
  return j;
}

// Rows from load_roster_version_rows have null for feed_json and locked_fields, the same as a live
// row whose two columns are NULL.
json to_json(const RosterRow& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["roster_id"] = json_value(v.roster_id);
  j["shortcode"] = json_value(v.shortcode);
  j["first_name"] = json_value(v.first_name);
  j["last_name"] = json_value(v.last_name);
  j["full_name"] = json_value(v.full_name);
  j["jersey"] = json_value(v.jersey);
  j["position"] = json_value(v.position);
  j["team"] = json_value(v.team);
  j["conf"] = json_value(v.conf);
  j["league"] = json_value(v.league);
  j["prefix"] = json_value(v.prefix);
  j["suffix"] = json_value(v.suffix);
  j["custom_json"] = json_value(v.custom_json);
  j["sort_index"] = json_value(v.sort_index);
  j["is_common_code"] = json_value(v.is_common_code);
  j["feed_json"] = json_value(v.feed_json);
  j["locked_fields"] = json_value(v.locked_fields);
  return j;
}

json to_json(const RosterVersion& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["roster_id"] = json_value(v.roster_id);
  j["origin"] = json_value(v.origin);
  j["row_count"] = json_value(v.row_count);
  j["created_at"] = json_value(v.created_at);
  // Always true or false, never null, because from_row has already turned a NULL into false.
  j["is_current"] = json_value(v.is_current);
  j["roster_name"] = json_value(v.roster_name);
  j["league"] = json_value(v.league);
  j["columns_config_json"] = json_value(v.columns_config_json);
  j["shortcode_structure"] = json_value(v.shortcode_structure);
  j["coach_code"] = json_value(v.coach_code);
  j["staff_code"] = json_value(v.staff_code);
  j["mlb_coach_position_based"] = json_value(v.mlb_coach_position_based);
  j["mlb_coach_number_based"] = json_value(v.mlb_coach_number_based);
  return j;
}

// Gives nothing when no roster has this id; that is not an error. Use this overload when a
// connection is already held, for example inside a writer's transaction, so that its uncommitted
// changes are seen.
std::optional<Roster> roster_by_id(Connection& conn, int64_t roster_id) {
  static const string sql = fmt::format("SELECT {} FROM rosters r WHERE r.id = ?1", kRosterColumns);
  return query_one(conn, sql, {roster_id}, Roster::from_row);
}

std::optional<Roster> roster_by_id(DbPool& pool, int64_t roster_id) {
  // The lambda's argument is a Connection, which picks the overload above. The record owns its
  // texts, so it stays valid after the reader slot is given back.
  return pool.with_reader([&](Connection& c) { return roster_by_id(c, roster_id); });
}

std::vector<Roster> load_rosters(DbPool& pool) {
  static const string sql =
      fmt::format("SELECT {} FROM rosters r ORDER BY r.name COLLATE NOCASE", kRosterColumns);
  // sql is a static local, so the lambda can use it without capturing it.
  return pool.with_reader([&](Connection& c) { return query_list(c, sql, {}, Roster::from_row); });
}

// An unknown roster and a roster without rows both give an empty list. Rows sharing a sort_index
// fall back to team and then full_name; SQLite puts a NULL team before the named ones.
std::vector<RosterRow> list_for_roster(DbPool& pool, int64_t roster_id) {
  static const string sql =
      fmt::format("SELECT {} FROM roster_rows WHERE roster_id = ?1 "
                  "ORDER BY sort_index, team COLLATE NOCASE, full_name COLLATE NOCASE",
                  kRosterRowColumns);
  return pool.with_reader(
      [&](Connection& c) { return query_list(c, sql, {roster_id}, RosterRow::from_row); });
}

// The id of each result belongs to roster_version_rows, not to roster_rows, so it can't be used to
// find the live row. roster_id is 0 when the version no longer has a roster, because RosterRow has
// no way to hold a NULL there.
std::vector<RosterRow> load_roster_version_rows(DbPool& pool, int64_t version_id) {
  // Archived rows have no feed baseline and nothing locked against one; the two
  // NULL columns keep the one row shape every reader expects.
  static constexpr std::string_view sql =
      "SELECT vr.id, COALESCE(v.roster_id, 0), vr.shortcode, vr.first_name, vr.last_name, "
      "vr.full_name, vr.jersey, vr.position, vr.team, vr.conf, vr.league, vr.prefix, vr.suffix, "
      "vr.custom_json, vr.sort_index, vr.is_common_code, NULL, NULL "
      "FROM roster_version_rows vr JOIN roster_versions v ON v.id = vr.version_id "
      "WHERE vr.version_id = ?1 "
      "ORDER BY vr.sort_index, vr.team COLLATE NOCASE, vr.full_name COLLATE NOCASE";
  return pool.with_reader(
      [&](Connection& c) { return query_list(c, sql, {version_id}, RosterRow::from_row); });
}

// The inner join leaves out versions without a roster, which the filter on roster_id excludes
// anyway. Newest come first, and versions with the same created_at are ordered by the higher id.
const string& roster_versions_of_roster_sql() {
  static const string sql =
      fmt::format("SELECT {} FROM roster_versions v JOIN rosters r ON r.id = v.roster_id "
                  "WHERE v.roster_id = ?1 ORDER BY v.created_at DESC, v.id DESC",
                  kRosterVersionColumns);
  return sql;
}

// The left join keeps a version whose roster is gone; the columns taken from rosters are then
// NULL, which from_row accepts.
const string& roster_version_by_id_sql() {
  static const string sql = fmt::format(
      "SELECT {} FROM roster_versions v LEFT JOIN rosters r ON r.id = v.roster_id WHERE v.id = ?1",
      kRosterVersionColumns);
  return sql;
}

// The caller prepares the statement from one of the two texts above and binds ?1 first. The
// statement is left stepped to its end, so it needs a reset before it is used again.
std::vector<RosterVersion> roster_versions_collect(Statement& stmt) {
  std::vector<RosterVersion> out;
  while (stmt.step())
    out.push_back(RosterVersion::from_row(stmt.row()));
  return out;
}

// Writes the twelve texts in a fixed order, each followed by the byte 0x1f, and then 1 or 0 for
// is_common_code. Changing the order, the separator or the set of fields changes every
// fingerprint, so stored ones would no longer match.
string roster_row_text(const RosterRowSnapshot& row) {
  const std::array<const optional<string>*, 12> texts = {
      &row.shortcode, &row.first_name, &row.last_name, &row.full_name,
      &row.jersey,    &row.position,   &row.team,      &row.conf,
      &row.league,    &row.prefix,     &row.suffix,    &row.custom_json,
  };
  string out;
  for (const optional<string>* t : texts) {
    // A NULL adds nothing but its separator, so NULL and empty text look the same. The separator
    // keeps neighbours apart: "ab", "c" and "a", "bc" would otherwise both read "abc".
    if (*t) out += **t;
    out += '\x1f';
  }
  out += row.is_common_code ? '1' : '0';
  return out;
}

// Expects 13 columns starting at shortcode, with no id or sort_index, so neither can affect the
// fingerprint. Live and archived rows give equal texts when these columns agree.
std::vector<string> roster_rows_snapshot_collect(Statement& stmt) {
  std::vector<string> out;
  while (stmt.step()) {
    Row r = stmt.row();
    RosterRowSnapshot s{
        .shortcode = r.get<optional<string>>(0),
        .first_name = r.get<optional<string>>(1),
        .last_name = r.get<optional<string>>(2),
        .full_name = r.get<optional<string>>(3),
        .jersey = r.get<optional<string>>(4),
        .position = r.get<optional<string>>(5),
        .team = r.get<optional<string>>(6),
        .conf = r.get<optional<string>>(7),
        .league = r.get<optional<string>>(8),
        .prefix = r.get<optional<string>>(9),
        .suffix = r.get<optional<string>>(10),
        .custom_json = r.get<optional<string>>(11),
        .is_common_code = r.get<bool>(12),
    };
    out.push_back(roster_row_text(s));
  }
  return out;
}

// Taken by value because the sort reorders it, leaving the caller's list alone. Sorting makes the
// result independent of row order: {"b", "a"} and {"a", "b"} both join to a, 0x1e, b. Repeated
// rows are kept, so two equal rows hash differently from one.
string roster_fingerprint(std::vector<string> row_texts) {
  // std::string compares as unsigned bytes, a prefix before the longer text.
  std::sort(row_texts.begin(), row_texts.end());
  string joined;
  for (std::size_t i = 0; i < row_texts.size(); ++i) {
    // 0x1e goes between rows only, and differs from the 0x1f used inside a row.
    if (i) joined += '\x1e';
    joined += row_texts[i];
  }
  return sha256_hex(joined);
}

// Copies neither feed_json nor locked_fields, in line with the NULLs that load_roster_version_rows
// returns. It opens no transaction, so a caller that also creates the version row should wrap both
// in one.
int64_t roster_version_copy_rows(Connection& conn, int64_t roster_id, int64_t version_id) {
  // The version is bound first and the roster second, the reverse of the function's arguments. OR
  // IGNORE skips a row that breaks a uniqueness or NOT NULL rule and carries on with the rest.
  execute(conn,
          "INSERT OR IGNORE INTO roster_version_rows (version_id, shortcode, first_name, "
          "last_name, full_name, jersey, position, team, conf, league, prefix, suffix, "
          "custom_json, sort_index, is_common_code) "
          "SELECT ?1, shortcode, first_name, last_name, full_name, jersey, position, team, conf, "
          "league, prefix, suffix, custom_json, sort_index, is_common_code "
          "FROM roster_rows WHERE roster_id = ?2",
          {version_id, roster_id});
  // Must be read before another statement changes rows on conn. Skipped rows don't count: 30 live
  // rows with 2 skipped give 28, so the result can be lower than the roster's own count.
  return conn.changes();
}

} // namespace lumora::db
