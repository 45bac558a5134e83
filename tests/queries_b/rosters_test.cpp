/*
 * Checks how rosters, their current rows and their archived versions are read back, copied and
 * fingerprinted. One seed holds a fully filled roster and a bare one, each with rows and versions
 * chosen so that sorting, ties and nulls give visible results. Some queries take the pool and read
 * committed data on a reader; others are SQL texts prepared on the writer, whose statement is
 * handed to a collect function. The fingerprint tests need no database until the last one, which
 * ties stored rows to the same rows built by hand.
 */
#include "db/rosters.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace lumora::db {
namespace {

using testing::MigratedDb;

// Roster 1 has two current rows and three versions besides its current one (7);
// roster 2 has five rows for the ordering rules and one version (8) with
// archived rows but no current version.
constexpr const char* kRostersSeed = R"(
INSERT INTO rosters (id, name, template_id, league, teams_json, source_kind, source_file,
  auto_update, last_fetched_at, column_count, columns_config_json, shortcode_structure,
  shortcode_codes_json, coach_code, staff_code, mlb_coach_position_based, mlb_coach_number_based,
  created_at, updated_at)
VALUES (1, 'Varsity', NULL, 'nfl', '["Home","Away"]', 'tsv', '/rosters/varsity.tsv', 1, NULL, 3,
  '{}', 'suffix', '["h","a","",""]', 'hc', 'ac', 0, 1, '2024-03-01 09:00:00',
  '2024-03-02 10:00:00');
INSERT INTO rosters (id, name) VALUES (2, 'alpha');

INSERT INTO roster_rows (id, roster_id, shortcode, first_name, last_name, full_name, jersey,
  position, team, conf, league, prefix, suffix, custom_json, sort_index, is_common_code,
  feed_json, locked_fields)
VALUES (10, 1, 'h7', 'Ana', 'Silva', 'Ana Silva', '7', NULL, 'Home', NULL, NULL, '', '',
  '{"nick":"A"}', 3, 0, '{"jersey":"7"}', '["jersey"]');
INSERT INTO roster_rows (id, roster_id, shortcode, full_name, is_common_code, sort_index)
VALUES (11, 1, 'ref', 'Referee', 1, 0);

INSERT INTO roster_rows (id, roster_id, shortcode, full_name, team, sort_index) VALUES
  (21, 2, 'a1', 'Zed', 'away', 1),
  (22, 2, 'h2', 'bob', 'Home', 0),
  (23, 2, 'h3', 'Al', 'home', 0),
  (24, 2, 'a4', 'Cy', 'Away', 0),
  (25, 2, 'x5', 'Dee', NULL, 0);

INSERT INTO roster_versions (id, roster_id, fingerprint, origin, row_count, created_at) VALUES
  (4, 1, NULL, 'refresh', 1, '2024-03-02 08:00:00'),
  (5, 1, NULL, 'backfill', 1, '2024-03-01 09:00:00'),
  (6, 1, NULL, 'import', 1, '2024-03-01 09:30:00');
INSERT INTO roster_versions (id, roster_id, fingerprint, origin, row_count, created_at,
  roster_name, league, columns_config_json, shortcode_structure, coach_code, staff_code,
  mlb_coach_position_based, mlb_coach_number_based)
VALUES (7, 1, 'abc', 'feed', 2, '2024-03-01 09:30:00', 'Varsity', 'nfl', '{}', 'suffix', 'hc',
  'ac', 0, NULL);
UPDATE rosters SET current_version_id = 7 WHERE id = 1;

INSERT INTO roster_versions (id, roster_id, origin, row_count, created_at)
VALUES (8, 2, 'edit', 2, '2024-01-01 00:00:00');
INSERT INTO roster_version_rows (id, version_id, shortcode, full_name, team, sort_index) VALUES
  (100, 8, 'b1', 'x', 'b', 0),
  (101, 8, 'a1', 'y', 'A', 0);
)";

class RosterQueries : public MigratedDb {
protected:
  void SetUp() override { seed(kRostersSeed); }

  // Runs any version query whose single parameter is an id, be it a roster's or a version's. The
  // records are collected before the statement and the writer handle go out of scope.
  std::vector<RosterVersion> versions(const std::string& sql, std::int64_t id) {
    auto w = pool->writer();
    Statement stmt = w->prepare(sql);
    stmt.bind({id});
    return roster_versions_collect(stmt);
  }
};

// Keeps the order of the records, so comparing the ids checks the sorting and the selection at
// once. It serves rows and versions alike, as both have an id.
template <class T> std::vector<std::int64_t> roster_ids_of(const std::vector<T>& records) {
  std::vector<std::int64_t> out;
  for (const T& r : records)
    out.push_back(r.id);
  return out;
}

// The expected texts fix key order, nulls and the true/false form of the flags, so a renamed,
// moved or dropped key fails here. Nested JSON columns stay strings and come out escaped.
TEST_F(RosterQueries, JsonFormOfEachRecord) {
  auto roster = roster_by_id(*pool, 1);
  ASSERT_TRUE(roster);
  auto rows = list_for_roster(*pool, 1);
  // The sizes are asserted before rows[1] and version[0] are used, since indexing past the end of
  // a vector is undefined.
  ASSERT_EQ(rows.size(), 2u);
  auto version = versions(roster_version_by_id_sql(), 7);
  ASSERT_EQ(version.size(), 1u);

  // rows[1] is row 10, because its sort_index 3 puts it after row 11 with 0. The roster's
  // row_count of 2 is not in the seed's INSERT and matches its two rows. The version reports its
  // own copy of the settings: mlb_coach_number_based is null there but true on the roster.
  const std::pair<json, const char*> cases[] = {
      {to_json(*roster),
       R"({"id":1,"name":"Varsity","template_id":null,"league":"nfl",)"
       R"("teams_json":"[\"Home\",\"Away\"]","source_kind":"tsv",)"
       R"("source_file":"/rosters/varsity.tsv","auto_update":true,"last_fetched_at":null,)"
       R"("column_count":3,"columns_config_json":"{}","shortcode_structure":"suffix",)"
       R"("shortcode_codes_json":"[\"h\",\"a\",\"\",\"\"]","coach_code":"hc","staff_code":"ac",)"
       R"("mlb_coach_position_based":false,"mlb_coach_number_based":true,)"
       R"("created_at":"2024-03-01 09:00:00","updated_at":"2024-03-02 10:00:00",)"
       R"("row_count":2,"current_version_id":7,"archived_at":null})"},
      {to_json(rows[1]),
       R"({"id":10,"roster_id":1,"shortcode":"h7","first_name":"Ana","last_name":"Silva",)"
       R"("full_name":"Ana Silva","jersey":"7","position":null,"team":"Home","conf":null,)"
       R"("league":null,"prefix":"","suffix":"","custom_json":"{\"nick\":\"A\"}",)"
       R"("sort_index":3,"is_common_code":false,"feed_json":"{\"jersey\":\"7\"}",)"
       R"("locked_fields":"[\"jersey\"]"})"},
      {to_json(version[0]),
       R"({"id":7,"roster_id":1,"origin":"feed","row_count":2,)"
       R"("created_at":"2024-03-01 09:30:00","is_current":true,"roster_name":"Varsity",)"
       R"("league":"nfl","columns_config_json":"{}","shortcode_structure":"suffix",)"
       R"("coach_code":"hc","staff_code":"ac","mlb_coach_position_based":false,)"
       R"("mlb_coach_number_based":null})"},
  };
  for (const auto& [actual, expected] : cases)
    EXPECT_EQ(actual.dump(), expected);
}

// Roster 2 was inserted with an id and a name only, so the values read here are the ones the
// schema fills in. Comparing them with the constants keeps the two in step: a default changed in
// one place must be changed in the other.
TEST_F(RosterQueries, NewRosterWithoutOptionalKeysGetsTheCreationDefaults) {
  auto r = roster_by_id(*pool, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->column_count, kRosterDefaultColumnCount);
  EXPECT_EQ(r->columns_config_json, kRosterDefaultColumnsConfigJson);
  EXPECT_EQ(r->shortcode_structure, kRosterDefaultShortcodeStructure);
  EXPECT_EQ(r->shortcode_codes_json, kRosterDefaultShortcodeCodesJson);
  EXPECT_EQ(r->coach_code, kRosterDefaultCoachCode);
  EXPECT_EQ(r->staff_code, kRosterDefaultStaffCode);
  EXPECT_EQ(r->mlb_coach_position_based, kRosterDefaultMlbCoachPositionBased);
  EXPECT_EQ(r->mlb_coach_number_based, kRosterDefaultMlbCoachNumberBased);
  EXPECT_EQ(r->row_count, 5);
  EXPECT_FALSE(r->current_version_id);

  // An unknown id gives an empty result and does not throw.
  EXPECT_FALSE(roster_by_id(*pool, 999));
}

// Folding puts "alpha" before "Varsity", although 'V' (0x56) is a smaller byte than 'a' (0x61).
// The archived 'Zulu' must be in the list, so a caller that wants active rosters has to filter by
// archived_at.
TEST_F(RosterQueries, LoadRostersSortsByAsciiNocaseAndKeepsArchived) {
  seed(R"(INSERT INTO rosters (name, archived_at) VALUES ('Zulu', '2024-05-01 00:00:00');
          INSERT INTO rosters (name) VALUES ('_under'), ('élan');)");
  std::vector<std::string> names;
  for (const Roster& r : load_rosters(*pool))
    names.push_back(r.name);
  // '_' (0x5F) sorts before the folded 'a'; 'é' is compared by its bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"_under", "alpha", "Varsity", "Zulu", "élan"}));
}

// Row 21 comes last because its sort_index is 1 and the others have 0. Among those the null team
// (25) leads, then 'Away' (24). 'Home' and 'home' count as equal, so the names decide and 'Al'
// (23) precedes 'bob' (22); a case-sensitive sort would put 22 before 23.
TEST_F(RosterQueries, CurrentRowsBySortIndexThenTeamThenNameNocase) {
  EXPECT_EQ(roster_ids_of(list_for_roster(*pool, 2)), (std::vector<std::int64_t>{25, 24, 23, 22, 21}));
  EXPECT_TRUE(list_for_roster(*pool, 999).empty());
}

// Archived rows hang on the version, not on the roster, so deleting roster 2 leaves version 8 and
// its rows readable. Row 101 comes before 100 because team 'A' sorts before 'b'.
TEST_F(RosterQueries, VersionRowsKeepTheirShapeAfterTheRosterIsDeleted) {
  seed("DELETE FROM rosters WHERE id = 2;");
  auto rows = load_roster_version_rows(*pool, 8);
  ASSERT_EQ(roster_ids_of(rows), (std::vector<std::int64_t>{101, 100}));
  for (const RosterRow& r : rows) {
    // An archived row is returned in the same type as a current one, with 0 for the roster and no
    // feed baseline or locks. Code that gets such a row must not use roster_id as a key.
    EXPECT_EQ(r.roster_id, 0);
    EXPECT_FALSE(r.feed_json);
    EXPECT_FALSE(r.locked_fields);
  }
  EXPECT_TRUE(load_roster_version_rows(*pool, 999).empty());

  auto orphan = versions(roster_version_by_id_sql(), 8);
  ASSERT_EQ(orphan.size(), 1u);
  // On the version itself the lost roster shows as an empty roster_id, unlike the 0 on its rows.
  EXPECT_FALSE(orphan[0].roster_id);
  EXPECT_FALSE(orphan[0].is_current);
}

// Version 4 has the lowest id but the latest time, so it leads. Versions 7 and 6 share 09:30:00
// and the higher id goes first; version 5, from 09:00:00, ends the list.
TEST_F(RosterQueries, VersionsNewestFirstWithIdBreakingTies) {
  auto list = versions(roster_versions_of_roster_sql(), 1);
  EXPECT_EQ(roster_ids_of(list), (std::vector<std::int64_t>{4, 7, 6, 5}));
  for (const RosterVersion& v : list)
    EXPECT_EQ(v.is_current, v.id == 7) << v.id;
  // A roster without a current version makes the flag NULL, read as false.
  auto other = versions(roster_version_by_id_sql(), 8);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].roster_id, 2);
  EXPECT_FALSE(other[0].is_current);
  EXPECT_TRUE(versions(roster_version_by_id_sql(), 999).empty());
}

// Copying the same roster into the same version again must add nothing. A row counts as known by
// its shortcode, so the second call returns 0 although row 10 has a new name, and the archive
// keeps what was copied first.
TEST_F(RosterQueries, CopyRowsArchivesOnceAndSkipsKnownShortcodes) {
  // The writer is taken inside the lambda and let go on return, since seed() between the two calls
  // takes it too.
  auto copy = [&](std::int64_t roster, std::int64_t version) {
    auto w = pool->writer();
    return transaction(*w, [&] { return roster_version_copy_rows(*w, roster, version); });
  };
  EXPECT_EQ(copy(1, 7), 2);
  seed("UPDATE roster_rows SET full_name = 'Ana Changed' WHERE id = 10;");
  EXPECT_EQ(copy(1, 7), 0);
  auto w = pool->writer();
  EXPECT_EQ(query_scalar<std::string>(
                *w, "SELECT full_name FROM roster_version_rows WHERE version_id = 7 AND "
                    "shortcode = 'h7'"),
            "Ana Silva");
  // SQLite gives a comparison as 1 or 0, so a single integer shows that both custom_json and
  // sort_index were copied unchanged.
  EXPECT_EQ(query_scalar<std::int64_t>(
                *w, "SELECT custom_json = '{\"nick\":\"A\"}' AND sort_index = 3 "
                    "FROM roster_version_rows WHERE version_id = 7 AND shortcode = 'h7'"),
            1);
}

// The pool queries read on a reader: they answer while the writer is held (here
// by this very thread, in the middle of a write) and see committed rows only.
TEST_F(RosterQueries, PoolQueriesReadOnAReader) {
  auto w = pool->writer();
  execute(*w, "BEGIN");
  execute(*w, "UPDATE rosters SET name = 'Renamed' WHERE id = 1");
  auto roster = roster_by_id(*pool, 1);
  ASSERT_TRUE(roster);
  // The new name is written but not committed, so the reader still sees the old one.
  EXPECT_EQ(roster->name, "Varsity");
  EXPECT_EQ(load_rosters(*pool).size(), 2u);
  EXPECT_EQ(list_for_roster(*pool, 1).size(), 2u);
  // Ends the open transaction while this handle still holds the writer.
  execute(*w, "ROLLBACK");
}

// The same values as stored row 10, except that custom_json is left unset. Designated initializers
// must follow the order in which the struct declares its members.
RosterRowSnapshot ana() {
  return RosterRowSnapshot{.shortcode = "h7",
                           .first_name = "Ana",
                           .last_name = "Silva",
                           .full_name = "Ana Silva",
                           .jersey = "7",
                           .position = std::nullopt,
                           .team = "Home",
                           .conf = std::nullopt,
                           .league = std::nullopt,
                           .prefix = "",
                           .suffix = "",
                           .custom_json = std::nullopt,
                           .is_common_code = false};
}

// A row with only a shortcode and a matching full name; the other fields keep the defaults of the
// struct.
RosterRowSnapshot code(const std::string& shortcode) {
  RosterRowSnapshot r;
  r.shortcode = shortcode;
  r.full_name = shortcode;
  return r;
}

TEST(RosterFingerprint, RowTextJoinsThirteenFieldsWithUnitSeparators) {
  // Thirteen fields need twelve separators, and the common code flag ends the text as 0. The
  // literal is split after some separators because a hex escape takes in every hex digit that
  // follows: "\x1fAna" would read the 'A' as part of the escape.
  EXPECT_EQ(roster_row_text(ana()), "h7\x1f"
                                    "Ana\x1fSilva\x1f"
                                    "Ana Silva\x1f"
                                    "7\x1f\x1fHome\x1f\x1f\x1f\x1f\x1f\x1f"
                                    "0");
  // A missing field and an empty one must give the same text, whichever way round they differ.
  // Otherwise rows could get a new fingerprint just because one source writes "" where another
  // leaves null.
  RosterRowSnapshot empties = ana();
  empties.position = empties.conf = empties.league = empties.custom_json = "";
  EXPECT_EQ(roster_row_text(empties), roster_row_text(ana()));
  RosterRowSnapshot nulls = ana();
  nulls.prefix = nulls.suffix = std::nullopt;
  EXPECT_EQ(roster_row_text(nulls), roster_row_text(ana()));
}

// The fingerprint is a SHA-256 over the row texts, sorted and joined with 0x1E. A single text is
// hashed as it stands, with no separator after it, which is why "abc" gives the published digest.
TEST(RosterFingerprint, Digests) {
  RosterRowSnapshot common = ana();
  common.is_common_code = true;
  const std::string a = roster_row_text(ana());
  const std::string b = roster_row_text(code("h2"));
  const std::string h1 = roster_row_text(code("h1"));
  const std::string h10 = roster_row_text(code("h10"));

  // SHA-256 of zero bytes, and of "abc" (FIPS 180-4 example).
  EXPECT_EQ(roster_fingerprint({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(roster_fingerprint({"abc"}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Sorting makes the order of the input irrelevant, while a change in one flag of one row must
  // still change the digest.
  EXPECT_EQ(roster_fingerprint({a, b}), roster_fingerprint({b, a}));
  EXPECT_NE(roster_fingerprint({a, b}), roster_fingerprint({roster_row_text(common), b}));
  // One text holding the joined rows digests the same bytes, so this pins the order:
  // 0x1F after "h1" is smaller than the digit 0.
  EXPECT_EQ(roster_fingerprint({h10, h1}), roster_fingerprint({h1 + "\x1e" + h10}));
  EXPECT_NE(roster_fingerprint({h10, h1}), roster_fingerprint({h10 + "\x1e" + h1}));
}

TEST_F(RosterQueries, SnapshotOfStoredRowsMatchesTheSameRowsFromInput) {
  // Builds the fingerprint from what the database holds for roster 1 at the time of the call, so
  // it can be taken again after each update.
  auto stored = [&] {
    auto w = pool->writer();
    Statement stmt = w->prepare(kRosterRowsSnapshotSql);
    stmt.bind({1});
    return roster_fingerprint(roster_rows_snapshot_collect(stmt));
  };
  const std::string before = stored();

  // ana() has no custom_json but stored row 10 does, so it is added before the two are compared.
  RosterRowSnapshot h7 = ana();
  h7.custom_json = R"({"nick":"A"})";
  RosterRowSnapshot ref = code("ref");
  ref.full_name = "Referee";
  ref.is_common_code = true;
  // The seed never set these columns for row 11. Empty strings stand in for them here, so the
  // match also shows that unset and empty agree between storage and input.
  ref.first_name = ref.last_name = ref.jersey = ref.team = "";
  EXPECT_EQ(before, roster_fingerprint({roster_row_text(ref), roster_row_text(h7)}));

  // Ids, sort order, the feed baseline and the locks are not part of it.
  seed(R"(UPDATE roster_rows SET sort_index = 40, feed_json = NULL, locked_fields = '[]'
          WHERE roster_id = 1;)");
  EXPECT_EQ(stored(), before);
  // The common code flag is part of the row text, so this one update must change the result.
  seed("UPDATE roster_rows SET is_common_code = 0 WHERE id = 11;");
  EXPECT_NE(stored(), before);
}

} // namespace
} // namespace lumora::db
