/*
 * Replaces a roster's rows through the commands and checks when that mints a new version record,
 * what the record holds and what a superseded one keeps. A typical test makes a roster, replaces
 * its rows once to get a first version, changes them again and reads back live rows, versions and
 * archived rows. The live rows stand for the current version; they are archived under its id only
 * when a later replace mints its successor. Steps within a test build on one another, so their
 * order matters.
 */
#include <functional>
#include <map>
#include <string>

#include "rosters_fixture.hpp"

namespace lumora::rosters_test {
namespace {

using Versions = RosterTest;

// Keys rows by shortcode so that two lists compare regardless of order. A repeated shortcode would
// overwrite the earlier row, and the size check on the map would then fail.
std::map<std::string, json> by_shortcode(const json& rows) {
  std::map<std::string, json> out;
  for (const json& r : rows)
    out[r["shortcode"].get<std::string>()] = r;
  return out;
}

// Looks the key up first because operator[] on a const json must not be given a missing key. A
// field that a row leaves out is expected to be stored as null.
json given_or_null(const json& row, const char* key) {
  return row.contains(key) ? row[key] : json(nullptr);
}

TEST_F(Versions, ReplaceMintsOnlyWhenTheContentChanges) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool mints;
  } cases[] = {
      {"the same squad in another order", [](json& r) { std::swap(r[0], r[2]); }, false},
      {"new order, feed baseline and held corrections",
       [](json& r) {
         std::swap(r[0], r[1]);
         r[0]["sort_index"] = 9;
         r[1]["feed_json"] = R"({"jersey":"2"})";
         r[2]["locked_fields"] = R"(["jersey"])";
       },
       false},
      {"the empty text where a null is stored", [](json& r) { r[0]["first_name"] = ""; }, false},
      {"a full name", [](json& r) { r[1]["full_name"] = "Bo Parker"; }, true},
      {"custom_json", [](json& r) { r[2]["custom_json"] = R"({"x":2})"; }, true},
      {"the common-code flag", [](json& r) { r[0]["is_common_code"] = true; }, true},
      {"a conference", [](json& r) { r[0]["conf"] = "East"; }, true},
      {"a league", [](json& r) { r[0]["league"] = "NCAA"; }, true},
      {"a row dropped", [](json& r) { r.erase(2); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh roster per case, named after the case, lets the version's roster_name be compared
    // with c.what further down.
    std::int64_t id = roster(c.what);
    json first = replace(id, squad(), "feed");
    ASSERT_EQ(first["changed"], true);
    json before = by_shortcode(live(id));
    // Settings changed after the first mint go into the next version only.
    sql("UPDATE rosters SET name = 'Renamed', coach_code = 'mgr' WHERE id = " + std::to_string(id));

    json rows = squad();
    c.change(rows);
    json result = replace(id, rows, "refresh");
    EXPECT_EQ(result["changed"], c.mints);
    EXPECT_EQ(result["row_count"], rows.size());
    json after = by_shortcode(live(id));
    json old_version = version(first["version_id"]);

    if (!c.mints) {
      EXPECT_EQ(result["version_id"], first["version_id"]);
      EXPECT_EQ(versions(id).size(), 1u);
      // The roster was renamed above, but an unchanged replace leaves the name stored in the
      // version alone.
      EXPECT_EQ(old_version["roster_name"], c.what);
      ASSERT_EQ(after.size(), rows.size());
      for (const json& g : rows) {
        const json& stored = after[g["shortcode"].get<std::string>()];
        // An unchanged replace must keep the row ids even where the order moved, while sort_index,
        // feed_json and locked_fields take the new values.
        EXPECT_EQ(stored["id"], before[g["shortcode"].get<std::string>()]["id"]);
        EXPECT_EQ(stored["sort_index"], g["sort_index"]);
        EXPECT_EQ(stored["feed_json"], given_or_null(g, "feed_json"));
        EXPECT_EQ(stored["locked_fields"], given_or_null(g, "locked_fields"));
      }
      continue;
    }
    EXPECT_NE(result["version_id"], first["version_id"]);
    EXPECT_EQ(get(id)["current_version_id"], result["version_id"]);
    json minted = version(result["version_id"]);
    EXPECT_EQ(minted["is_current"], true);
    EXPECT_EQ(minted["origin"], "refresh");
    EXPECT_EQ(minted["row_count"], rows.size());
    EXPECT_EQ(minted["roster_name"], "Renamed");
    EXPECT_EQ(minted["coach_code"], "mgr");
    EXPECT_EQ(old_version["is_current"], false);
    EXPECT_EQ(old_version["roster_name"], c.what);
    EXPECT_EQ(old_version["coach_code"], "hc");
    // The superseded version holds the rows it stood for; the new one none yet.
    json archived = version_rows(first["version_id"]);
    // Three rows stay archived even in the dropped-row case, where the live list is down to two.
    EXPECT_EQ(column(archived, "shortcode"), (std::vector<json>{"h1", "h2", "a7"}));
    EXPECT_EQ(column(archived, "roster_id"), std::vector<json>(3, id));
    EXPECT_EQ(version_rows(result["version_id"]), json::array());
    EXPECT_EQ(after.size(), rows.size());
  }
}

TEST_F(Versions, FirstReplaceMintsEvenForNoRowsAndOriginsAreStoredAsGiven) {
  std::int64_t id = roster();
  EXPECT_TRUE(get(id)["current_version_id"].is_null());
  // There is no current version yet, so even an empty list counts as a change. Repeating it below
  // finds a current version with the same empty content and mints nothing.
  json first = replace(id, json::array());
  EXPECT_EQ(first["changed"], true);
  EXPECT_EQ(first["row_count"], 0);
  EXPECT_EQ(get(id)["current_version_id"], first["version_id"]);
  EXPECT_EQ(replace(id, json::array())["changed"], false);

  json edit = replace(id, squad(), "edit");
  // An empty origin is stored as it is, while the first call, which gave none, shows up as
  // "refresh" in the list.
  json empty_origin = replace(id, json::array(), "");
  EXPECT_EQ(empty_origin["changed"], true);
  json list = versions(id);
  EXPECT_EQ(column(list, "id"), (std::vector<json>{empty_origin["version_id"], edit["version_id"],
                                                   first["version_id"]}));
  EXPECT_EQ(column(list, "origin"), (std::vector<json>{"", "edit", "refresh"}));
  EXPECT_EQ(column(list, "is_current"), (std::vector<json>{true, false, false}));
  EXPECT_EQ(column(list, "row_count"), (std::vector<json>{0, 3, 0}));
  EXPECT_EQ(live(id), json::array());
  EXPECT_EQ(version_rows(edit["version_id"]).size(), 3u);
}

TEST_F(Versions, SingleRowEditsAreContentOfTheCurrentVersion) {
  std::int64_t id = roster();
  json first = replace(id, squad());
  json edited = live(id)[0];
  edited["full_name"] = "Ann Leigh";
  ok("roster_rows_update", {{"input", edited}});
  EXPECT_EQ(versions(id).size(), 1u);

  // The squad equals the first version as it was minted, but the comparison is with the content
  // after the edit. "Ann Lee" against "Ann Leigh" is a change, so a second version is minted and
  // the edited rows go to the archive.
  json back = replace(id, squad());
  EXPECT_EQ(back["changed"], true);
  json archived = version_rows(first["version_id"]);
  EXPECT_EQ(archived[0]["full_name"], "Ann Leigh");
  EXPECT_TRUE(archived[0]["feed_json"].is_null());
  EXPECT_EQ(live(id)[0]["full_name"], "Ann Lee");
}

TEST_F(Versions, BackfillVersionLearnsItsFingerprintOnce) {
  std::int64_t id = roster();
  // Rows as an upgrade left them: NULL where the front end sends empty text.
  sql("INSERT INTO roster_rows (roster_id, shortcode, full_name, team, jersey, sort_index) VALUES "
      "(" +
      std::to_string(id) +
      ", 'h1', 'Ann Lee', 'Hawks', '1', 0);"
      "INSERT INTO roster_versions (roster_id, origin, row_count) VALUES (" +
      std::to_string(id) +
      ", 'backfill', 1);"
      "UPDATE rosters SET current_version_id = last_insert_rowid();");
  std::int64_t backfill = get(id)["current_version_id"].get<std::int64_t>();
  json rows = json::array({row("h1", "Ann Lee", {{"jersey", "1"}, {"first_name", ""}})});
  EXPECT_EQ(replace(id, rows)["changed"], false);
  std::int64_t learned = count("SELECT COUNT(*) FROM roster_versions WHERE id = ?1 AND "
                               "length(fingerprint) = 64",
                               {backfill});
  EXPECT_EQ(learned, 1);
  // The marker is not a 64-character fingerprint of these rows, yet the next replace must still
  // find them unchanged and leave the marker in place.
  sql("UPDATE roster_versions SET fingerprint = 'kept'");
  EXPECT_EQ(replace(id, rows)["version_id"], backfill);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_versions WHERE fingerprint = 'kept'"), 1);
}

TEST_F(Versions, FailedReplaceLeavesEverythingAsItWas) {
  std::int64_t id = roster();
  json first = replace(id, squad());
  json rows_before = live(id);
  json versions_before = versions(id);
  json rows = squad();
  rows[1]["full_name"] = "Changed";
  // The twin repeats the shortcode h1, so the replace fails although the changed name in the
  // second row alone would have minted a version.
  rows.push_back(row("h1", "Twin"));
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(err("roster_rows_replace", {{"rosterId", id}, {"rows", rows}})
                .rfind("UNIQUE constraint failed", 0),
            0u);
  EXPECT_EQ(live(id), rows_before);
  EXPECT_EQ(versions(id), versions_before);
  // Archiving the old rows must be undone along with the rest.
  EXPECT_EQ(version_rows(first["version_id"]), json::array());
  EXPECT_EQ(get(id)["current_version_id"], first["version_id"]);

  // Also on a roster that has no version yet.
  std::int64_t fresh = roster("Fresh");
  err("roster_rows_replace", {{"rosterId", fresh}, {"rows", rows}});
  EXPECT_TRUE(get(fresh)["current_version_id"].is_null());
  EXPECT_EQ(versions(fresh), json::array());

  EXPECT_EQ(err("roster_rows_replace", {{"rosterId", 999}, {"rows", squad()}}),
            "Query returned no rows");
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_versions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_rows WHERE roster_id = 999"), 0);
}

// No roster is made here, so id 5 matches nothing: lists come back as empty arrays and a single
// version as null.
TEST_F(Versions, ReadsOfUnknownIdsAreEmpty) {
  EXPECT_EQ(versions(5), json::array());
  EXPECT_EQ(raw("roster_version_get", {{"versionId", 5}}), "null");
  EXPECT_EQ(version_rows(5), json::array());
}

} // namespace
} // namespace lumora::rosters_test
