/*
 * Checks the row order, JSON form and not-found results of the queries for code sets, roster
 * templates, team settings and shotmark sets. One seed serves these tests, with ids out of step
 * with the expected order and ties in sort_index, so that a lost sort key shows. Some queries are
 * SQL text that the test prepares on the writer and maps itself, while others take the pool and
 * return finished records. Orders are compared as plain lists of ids.
 */
#include "db/codes.hpp"

#include <gtest/gtest.h>

#include "db/roster_templates.hpp"
#include "db/shotmark_sets.hpp"
#include "fixture.hpp"

namespace lumora::db {
namespace {

using testing::MigratedDb;
using Ids = std::vector<std::int64_t>;

// Changing a name, id or sort_index here shifts the expected lists in ListOrders, and also the
// positions by which the JSON test picks its rows. Scope id 5 is bound under both subcategory and
// category, which shows whether the scope kind takes part in the lookup.
constexpr const char* kCodesSeed = R"(
INSERT INTO rosters (id, name) VALUES (1, 'Varsity');

INSERT INTO roster_code_sets (id, name, column_count, description, source, source_file,
  sort_index, created_at, updated_at) VALUES
  (1, 'Officials', 3, 'Refs and umpires', 'import', '/codes/officials.csv', 1,
   '2024-02-01 08:00:00', '2024-02-02 09:00:00'),
  (2, 'venues', 2, NULL, 'local', NULL, 0, '2024-02-01 08:00:00', '2024-02-01 08:00:00'),
  (3, 'Awards', 2, NULL, 'local', NULL, 1, '2024-02-01 08:00:00', '2024-02-01 08:00:00'),
  (4, 'Zones', 2, NULL, 'linecast_standard', NULL, 0, '2024-02-01 08:00:00',
   '2024-02-01 08:00:00');
INSERT INTO roster_code_set_rows (id, set_id, code, col_b, col_c, col_d, col_e, col_f,
  sort_index) VALUES
  (10, 1, 'ref', 'Referee', 'Officials', NULL, NULL, NULL, 0),
  (11, 1, 'Ump', 'Umpire', NULL, NULL, NULL, NULL, 0),
  (12, 1, 'lj', 'Line judge', NULL, NULL, NULL, NULL, 0),
  (13, 1, 'a', NULL, NULL, NULL, NULL, NULL, 2);

INSERT INTO roster_team_settings (id, roster_id, team_name, prefix, suffix, sort_index) VALUES
  (1, 1, 'home', 'h', '', 1), (2, 1, 'Away', 'a', '', 0), (3, 1, 'Bench', '', 'b', 1);

INSERT INTO tagwise_code_set_bindings (scope_kind, scope_id, set_id, sort_index) VALUES
  ('subcategory', 5, 3, 0), ('subcategory', 5, 1, 0), ('subcategory', 5, 2, -1),
  ('category', 5, 4, 0);
INSERT INTO roster_code_set_assignments (roster_id, set_id, sort_index) VALUES
  (1, 4, 1), (1, 3, 0), (1, 1, 0);

INSERT INTO roster_templates (id, name, created_at, updated_at) VALUES
  (1, 'varsity', '2024-01-05 00:00:00', '2024-01-06 00:00:00'),
  (2, 'Adult', '2024-01-05 00:00:00', '2024-01-06 00:00:00'),
  (3, 'Zebra', '2024-01-05 00:00:00', '2024-01-06 00:00:00');

INSERT INTO shotmark_sets (id, name, column_count, column_labels_json, match_keys_json,
  description, sort_index, created_at, updated_at) VALUES
  (1, 'Gates', 3, '{"b":"Gate"}', '["Make","Model"]', 'Timing gates', 0,
   '2024-04-01 07:00:00', '2024-04-01 07:30:00'),
  (2, 'apex', 2, '{}', '[]', NULL, 0, '2024-04-01 07:00:00', '2024-04-01 07:00:00'),
  (3, 'Bodies', 2, '{}', '[]', NULL, 1, '2024-04-01 07:00:00', '2024-04-01 07:00:00');
INSERT INTO shotmark_set_rows (id, set_id, key_index, match_value, col_b, col_c, col_d, col_e,
  col_f, sort_index) VALUES
  (10, 1, 1, 'b', NULL, NULL, NULL, NULL, NULL, 0),
  (11, 1, 0, 'Z', 'Zed', NULL, NULL, NULL, NULL, 0),
  (12, 1, 0, 'a', 'Gate A', 'North', NULL, NULL, NULL, 0),
  (13, 1, 0, 'é', NULL, NULL, NULL, NULL, NULL, 0),
  (14, 1, 0, 'É', NULL, NULL, NULL, NULL, NULL, 0),
  (15, 1, 0, '0', NULL, NULL, NULL, NULL, NULL, 1);
)";

class CodeQueries : public MigratedDb {
protected:
  void SetUp() override { seed(kCodesSeed); }

  // Runs a statement of the kind the commands prepare and maps its rows.
  template <class Map> auto rows_of(const std::string& sql, const Params& params, Map map) {
    // The writer is held until this call returns, so a later call can take it again.
    auto w = pool->writer();
    return query_list(*w, sql, params, map);
  }
};

// Keeps the order of the records, which is what the order checks compare. T needs an id member
// that fits std::int64_t.
template <class T> Ids ids_of(const std::vector<T>& records) {
  Ids out;
  for (const T& r : records)
    out.push_back(r.id);
  return out;
}

// Rows are picked by sorted position: set_rows[1] is id 10 because the codes run lj, ref, Ump when
// case is ignored, and shotmark_rows[0] is id 12. row_count is not in the seed but is the number
// of rows that point to the set, 4 and 6 here.
TEST_F(CodeQueries, JsonFormOfEachRecord) {
  auto set = rows_of(code_set_by_id_sql(), {1}, code_set_from_row);
  // The lambda is called at once, so the statement and then the writer are released before the
  // next query goes to the pool.
  auto set_rows = [&] {
    auto w = pool->writer();
    Statement stmt = w->prepare(code_set_rows_sql());
    stmt.bind({1});
    return code_set_rows_collect(stmt);
  }();
  auto teams = load_roster_team_settings(*pool, 1);
  auto tmpl = rows_of(roster_template_by_id_sql(), {2}, roster_template_from_row);
  auto shotmark = rows_of(shotmark_set_by_id_sql(), {1}, shotmark_set_from_row);
  auto shotmark_rows = load_shotmark_set_rows(*pool, 1);
  ASSERT_EQ(set.size(), 1u);
  ASSERT_EQ(set_rows.size(), 4u);
  ASSERT_EQ(teams.size(), 3u);
  ASSERT_EQ(tmpl.size(), 1u);
  ASSERT_EQ(shotmark.size(), 1u);
  ASSERT_EQ(shotmark_rows.size(), 6u);

  const std::pair<json, const char*> cases[] = {
      {to_json(set[0]),
       R"({"id":1,"name":"Officials","column_count":3,"description":"Refs and umpires",)"
       R"("source":"import","source_file":"/codes/officials.csv","sort_index":1,)"
       R"("created_at":"2024-02-01 08:00:00","updated_at":"2024-02-02 09:00:00",)"
       R"("row_count":4})"},
      {to_json(set_rows[1]),
       R"({"id":10,"set_id":1,"code":"ref","col_b":"Referee","col_c":"Officials",)"
       R"("col_d":null,"col_e":null,"col_f":null,"sort_index":0})"},
      {to_json(teams[1]),
       R"({"id":3,"roster_id":1,"team_name":"Bench","prefix":"","suffix":"b","sort_index":1})"},
      // Every column default of a template, as a template made with a name only gets them.
      {to_json(tmpl[0]),
       R"({"id":2,"name":"Adult","description":null,"league":null,"team_count":2,)"
       R"("column_count":2,"columns_config_json":"{}","shortcode_structure":"prefix",)"
       R"("shortcode_codes_json":"[\"h\",\"a\",\"\",\"\"]","coach_code":"hc","staff_code":"ac",)"
       R"("mlb_coach_position_based":true,"mlb_coach_number_based":false,)"
       R"("default_teams_json":"[]",)"
       R"("team_rows_json":"{\"enabled\":true,\"col_c\":{\"kind\":\"blank\",\"text\":\"\"}}",)"
       R"("created_at":"2024-01-05 00:00:00","updated_at":"2024-01-06 00:00:00"})"},
      {to_json(shotmark[0]),
       R"({"id":1,"name":"Gates","column_count":3,"column_labels_json":"{\"b\":\"Gate\"}",)"
       R"("match_keys_json":"[\"Make\",\"Model\"]","description":"Timing gates",)"
       R"("sort_index":0,"created_at":"2024-04-01 07:00:00",)"
       R"("updated_at":"2024-04-01 07:30:00","row_count":6})"},
      {to_json(shotmark_rows[0]),
       R"({"id":12,"set_id":1,"key_index":0,"match_value":"a","col_b":"Gate A",)"
       R"("col_c":"North","col_d":null,"col_e":null,"col_f":null,"sort_index":0})"},
  };
  for (const auto& [actual, expected] : cases)
    EXPECT_EQ(actual.dump(), expected);
}

// The lists sort by their index first and break ties by a name, a code or an id. In code set 1 the
// codes lj, ref and Ump share index 0 and a has 2, which gives 12, 10, 11, 13 although a is first
// in the alphabet.
TEST_F(CodeQueries, ListOrders) {
  auto code_set_rows = [&](std::int64_t set_id) {
    auto w = pool->writer();
    Statement stmt = w->prepare(code_set_rows_sql());
    stmt.bind({set_id});
    return code_set_rows_collect(stmt);
  };
  // The queries run while this array is built, and the comparison follows in the loop. Templates
  // come out by name, where byte order would put Zebra before varsity. Among the shotmark rows, 15
  // follows the letters because its sort_index is 1, and 10 is last because its key_index is 1.
  const std::pair<Ids, Ids> cases[] = {
      // sort_index, then the name under NOCASE (byte order would put Zones before venues)
      {ids_of(rows_of(code_sets_list_sql(), {}, code_set_from_row)), {2, 4, 3, 1}},
      {ids_of(code_set_rows(1)), {12, 10, 11, 13}},
      {ids_of(code_set_rows(999)), {}},
      {ids_of(load_roster_team_settings(*pool, 1)), {2, 3, 1}},
      {ids_of(rows_of(roster_templates_list_sql(), {}, roster_template_from_row)), {2, 1, 3}},
      {ids_of(load_shotmark_sets(*pool)), {2, 1, 3}},
      // key_index, sort_index, then NOCASE, which folds only ASCII letters: É before é by bytes
      {ids_of(load_shotmark_set_rows(*pool, 1)), {12, 11, 14, 13, 15, 10}},
      // same sort_index: set id order
      {tagwise_code_set_ids_for_scope(*pool, "subcategory", 5), {2, 1, 3}},
      // no fallback between scope kinds
      {tagwise_code_set_ids_for_scope(*pool, "category", 5), {4}},
      {tagwise_code_set_ids_for_scope(*pool, "subcategory", 6), {}},
      {roster_code_set_ids(*pool, 1), {1, 3, 4}},
      {roster_code_set_ids(*pool, 2), {}},
  };
  // The position is printed because two lists of ids do not tell which query went wrong. It counts
  // from 0 in the order above, so a case inserted in the middle renumbers those after it.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

// An unknown id gives an empty list and no error, for lookups of a single record and for lists of
// rows alike. The seed does not use 999 as an id.
TEST_F(CodeQueries, LookupsByIdFindNothingForUnknownIds) {
  EXPECT_TRUE(rows_of(code_set_by_id_sql(), {999}, code_set_from_row).empty());
  EXPECT_TRUE(rows_of(roster_template_by_id_sql(), {999}, roster_template_from_row).empty());
  EXPECT_TRUE(rows_of(shotmark_set_by_id_sql(), {999}, shotmark_set_from_row).empty());
  EXPECT_TRUE(load_roster_team_settings(*pool, 999).empty());
  EXPECT_TRUE(load_shotmark_set_rows(*pool, 999).empty());
}

} // namespace
} // namespace lumora::db
