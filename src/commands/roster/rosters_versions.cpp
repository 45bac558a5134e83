/*
 * Replaces the whole row set of a roster and keeps the earlier sets as versions that can be listed
 * and read back. A replace hashes the given rows and the live ones: if they match, only order and
 * feed data are refreshed; if not, the live rows are archived in the current version, a new
 * version is made and the given rows become the live ones. The current version's rows are thus
 * held in roster_rows until the next change or the roster's deletion archives them. The read
 * commands at the end use a reader and change nothing.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/roster/rosters.hpp"
#include "core/record.hpp"
#include "db/query.hpp"
#include "db/rosters.hpp"
#include "lib/app_state.hpp"

namespace lumora::rosters {
namespace {

using std::int64_t;
using std::optional;
using std::string;

// A row as given for a whole set. It names conf and league, which the single-row update does not
// take, and has no id, since inserted rows get new ones.
struct NewRosterRow {
  string shortcode;
  optional<string> first_name;
  optional<string> last_name;
  string full_name;
  optional<string> jersey;
  optional<string> position;
  optional<string> team;
  optional<string> conf;
  optional<string> league;
  string prefix;
  string suffix;
  optional<string> custom_json;
  int64_t sort_index = 0;
  bool is_common_code = false;
  optional<string> feed_json;
  optional<string> locked_fields;

  static constexpr std::array<std::string_view, 16> kFields = {
      "shortcode",  "first_name",     "last_name", "full_name",    "jersey", "position",
      "team",       "conf",           "league",    "prefix",       "suffix", "custom_json",
      "sort_index", "is_common_code", "feed_json", "locked_fields"};

  static NewRosterRow from_arg(const json& v) {
    records::Fields f(v, "NewRosterRow");
    return {
        .shortcode = f.required<string>("shortcode"),
        .first_name = f.optional<string>("first_name"),
        .last_name = f.optional<string>("last_name"),
        .full_name = f.required<string>("full_name"),
        .jersey = f.optional<string>("jersey"),
        .position = f.optional<string>("position"),
        .team = f.optional<string>("team"),
        .conf = f.optional<string>("conf"),
        .league = f.optional<string>("league"),
        .prefix = f.required<string>("prefix"),
        .suffix = f.required<string>("suffix"),
        .custom_json = f.optional<string>("custom_json"),
        .sort_index = f.required<int64_t>("sort_index"),
        .is_common_code = f.optional<bool>("is_common_code").value_or(false),
        .feed_json = f.optional<string>("feed_json"),
        .locked_fields = f.optional<string>("locked_fields"),
    };
  }

  // Yields the text that stands for this row in the fingerprint. The live rows go through the same
  // fingerprint function, so a field added here must also reach the snapshot of the live rows, or
  // equal sets would no longer match.
  string row_text() const {
    return db::roster_row_text({
        .shortcode = shortcode,
        .first_name = first_name,
        .last_name = last_name,
        .full_name = full_name,
        .jersey = jersey,
        .position = position,
        .team = team,
        .conf = conf,
        .league = league,
        .prefix = prefix,
        .suffix = suffix,
        .custom_json = custom_json,
        .is_common_code = is_common_code,
    });
  }
};

// row_count is the number of rows given in the call, whether or not anything changed.
json replace_result(bool changed, int64_t version_id, std::size_t row_count) {
  json out = json::object();
  out["changed"] = changed;
  out["version_id"] = version_id;
  out["row_count"] = row_count;
  return out;
}

// The fingerprint leaves out order, feed baseline and held corrections, so an
// unchanged row set still carries the editor's reorder and a new baseline: they
// are written onto the live rows, which keep their ids. Rows that already hold
// the given values are not written, so a plain repeat writes nothing.
void update_order_and_feed(db::Connection& c, int64_t roster_id,
                           const std::vector<NewRosterRow>& rows) {
  struct Stored {
    int64_t sort_index;
    optional<string> feed_json;
    optional<string> locked_fields;
  };
  // Keyed by shortcode, the same key the UPDATE below uses to find a row within the roster.
  std::unordered_map<string, Stored> stored;
  // The caller gets here only when both row sets have the same fingerprint, so the given count is
  // a good size for the stored rows too.
  stored.reserve(rows.size());
  db::Statement read = c.prepare("SELECT shortcode, sort_index, feed_json, locked_fields "
                                 "FROM roster_rows WHERE roster_id = ?1");
  read.bind({roster_id});
  while (read.step()) {
    db::Row r = read.row();
    stored.emplace(r.get<string>(0), Stored{r.get<int64_t>(1), r.get<optional<string>>(2),
                                            r.get<optional<string>>(3)});
  }

  db::Statement update =
      c.prepare("UPDATE roster_rows SET sort_index = ?1, feed_json = ?2, locked_fields = ?3 "
                "WHERE roster_id = ?4 AND shortcode = ?5");
  for (const NewRosterRow& r : rows) {
    auto it = stored.find(r.shortcode);
    // Optionals compare by presence first: two empty ones are equal, while an empty one differs
    // from an empty string. A row stored with sort_index 3 and given with 3 and the same feed data
    // is skipped; given with 4 it is written.
    if (it != stored.end() && it->second.sort_index == r.sort_index &&
        it->second.feed_json == r.feed_json && it->second.locked_fields == r.locked_fields)
      continue;
    db::execute(update, {r.sort_index, r.feed_json, r.locked_fields, roster_id, r.shortcode});
  }
}

// The order of the rows comes from each row's own sort_index, not from its place in the vector.
void insert_rows(db::Connection& c, int64_t roster_id, const std::vector<NewRosterRow>& rows) {
  db::Statement insert = c.prepare(
      "INSERT INTO roster_rows (roster_id, shortcode, first_name, last_name, full_name, jersey, "
      "position, team, conf, league, prefix, suffix, custom_json, sort_index, is_common_code, "
      "feed_json, locked_fields) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  for (const NewRosterRow& r : rows)
    db::execute(insert, {roster_id, r.shortcode, r.first_name, r.last_name, r.full_name, r.jersey,
                         r.position, r.team, r.conf, r.league, r.prefix, r.suffix, r.custom_json,
                         r.sort_index, r.is_common_code, r.feed_json, r.locked_fields});
}

json roster_rows_replace(AppState& app, const Args& args) {
  auto roster_id = args.required<int64_t>("rosterId");
  auto rows = records::required_record_list<NewRosterRow>(args, "rows");
  // A caller that names no origin gets "refresh" recorded on the new version.
  auto origin = args.optional<string>("origin").value_or("refresh");

  // Hashed before the writer is taken, so other commands wait only for the database work.
  std::vector<string> texts;
  texts.reserve(rows.size());
  for (const NewRosterRow& r : rows)
    texts.push_back(r.row_text());
  // The texts are moved into the call and not used again.
  const string fingerprint = db::roster_fingerprint(std::move(texts));

  auto w = args.state(app.db, "pool").writer();
  db::Connection& c = w.conn();
  // The comparison and the writes that follow from it share one transaction, so the rows cannot
  // change between them, and a failure at any step brings back the old rows and the old current
  // version.
  return db::transaction(c, [&]() -> json {
    auto roster = db::roster_by_id(c, roster_id);
    // Nothing has been written at this point. Unlike rosters_delete, which accepts a missing
    // roster, a replace has to report it, as there is no roster to attach the rows to.
    if (!roster) throw db::Error(string(db::kNoRowsText));

    // Without a current version there is nothing to compare with, so the first replace makes a
    // version whatever the live rows hold.
    if (auto current = roster->current_version_id) {
      // The live rows are hashed anew instead of comparing with the stored fingerprint, because
      // single rows can be edited or deleted after a version is made. If 30 rows were imported,
      // one was deleted and the same 30 come in again, the hashes differ: the 29 live rows are
      // archived and a new version is made.
      db::Statement live = c.prepare(db::kRosterRowsSnapshotSql);
      live.bind({roster_id});
      if (db::roster_fingerprint(db::roster_rows_snapshot_collect(live)) == fingerprint) {
        // A backfilled version learns its fingerprint; one that has it keeps it.
        db::execute(c,
                    "UPDATE roster_versions SET fingerprint = ?1 "
                    "WHERE id = ?2 AND fingerprint IS NULL",
                    {fingerprint, *current});
        update_order_and_feed(c, roster_id, rows);
        return replace_result(false, *current, rows.size());
      }
      // Has to come before the DELETE below, which removes the rows it copies.
      db::roster_version_copy_rows(c, roster_id, *current);
    }

    // The new version takes the roster's settings as they are now. rosters_delete writes them
    // again when the roster goes, so later edits reach the version that is current then.
    db::execute(c,
                "INSERT INTO roster_versions (roster_id, fingerprint, origin, row_count, "
                "roster_name, league, columns_config_json, shortcode_structure, coach_code, "
                "staff_code, mlb_coach_position_based, mlb_coach_number_based) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                {roster_id, fingerprint, origin, static_cast<int64_t>(rows.size()), roster->name,
                 roster->league, roster->columns_config_json, roster->shortcode_structure,
                 roster->coach_code, roster->staff_code, roster->mlb_coach_position_based,
                 roster->mlb_coach_number_based});
    // Read before insert_rows runs, because each inserted row moves the connection's last rowid
    // on.
    const int64_t version_id = c.last_insert_rowid();
    db::execute(c, "DELETE FROM roster_rows WHERE roster_id = ?1", {roster_id});
    insert_rows(c, roster_id, rows);
    // The roster is pointed at the new version last, once the version and its rows are in place.
    db::execute(c, "UPDATE rosters SET current_version_id = ?1 WHERE id = ?2",
                {version_id, roster_id});
    return replace_result(true, version_id, rows.size());
  });
}

json roster_versions_list(AppState& app, const Args& args) {
  auto roster_id = args.required<int64_t>("rosterId");
  // The versions are collected inside the callback, so the statement is finished with before the
  // reader is given up.
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    db::Statement stmt = c.prepare(db::roster_versions_of_roster_sql());
    stmt.bind({roster_id});
    return db::roster_versions_collect(stmt);
  }));
}

json roster_version_get(AppState& app, const Args& args) {
  auto version_id = args.required<int64_t>("versionId");
  auto found = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    db::Statement stmt = c.prepare(db::roster_version_by_id_sql());
    stmt.bind({version_id});
    return db::roster_versions_collect(stmt);
  });
  // The lookup is by id, so the list holds one version or none; none becomes JSON null.
  return found.empty() ? json(nullptr) : db::to_json(found.front());
}

json roster_version_rows_list(AppState& app, const Args& args) {
  auto version_id = args.required<int64_t>("versionId");
  return list_json(db::load_roster_version_rows(args.state(app.db, "pool"), version_id));
}

} // namespace

// Called from register_rosters. The replace command is registered here and not with the other
// roster_rows commands, since it is what creates versions.
void register_roster_versions(CommandTable& table) {
  table.add("roster_rows_replace", roster_rows_replace);
  table.add("roster_versions_list", roster_versions_list);
  table.add("roster_version_get", roster_version_get);
  table.add("roster_version_rows_list", roster_version_rows_list);
}

} // namespace lumora::rosters
