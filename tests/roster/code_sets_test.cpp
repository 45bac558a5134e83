/*
 * Checks the commands for code sets, for the rows inside a set and for the ordered lists of sets
 * bound to a category or subcategory. Sets are made through the create command, and the tests then
 * replace rows or lists as a whole and read them back. Many cases rest on the database's own
 * constraints, whose messages reach the caller, and on a refused replacement leaving the earlier
 * content in place. Timestamps and assignments owned by other commands are written in SQL.
 */
#include <string>
#include <vector>

#include "codes_fixture.hpp"

namespace lumora::roster_codes_test {
namespace {

using CodeSets = RosterCodesTest;

TEST_F(CodeSets, CreateTrimsTheNameFillsDefaultsAndAnswersTheRecord) {
  // U+00A0 is a no-break space, so trimming has to know more than ASCII blanks; the inner space of
  // the name stays.
  auto id = code_set("\u00a0 Game Codes \t");
  json set = ok("code_sets_get", {{"id", id}});
  std::vector<std::string> keys;
  for (auto it = set.begin(); it != set.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "column_count", "description", "source",
                                            "source_file", "sort_index", "created_at", "updated_at",
                                            "row_count"}));
  EXPECT_EQ(set["name"], "Game Codes");
  EXPECT_EQ(set["source"], "local");
  EXPECT_EQ(set["sort_index"], 0);
  EXPECT_TRUE(set["description"].is_null());
  EXPECT_EQ(set["row_count"], 0);
  // An unknown id is answered with null, not with an error.
  EXPECT_TRUE(ok("code_sets_get", {{"id", id + 100}}).is_null());
}

TEST_F(CodeSets, TheStoreRefusesWhatItsConstraintsForbid) {
  // The first case below differs from this name by case and outer spaces alone, so its refusal
  // shows that names are trimmed before the insert and compared without regard to case.
  code_set("game codes");
  // column_count is tried on both sides of each limit: 1 and 7 are refused, 2 and 6 accepted. The
  // missing name fails earlier, while the arguments are parsed, hence its different message.
  struct Case {
    json input;
    std::string error; // empty: accepted
  } cases[] = {
      {{{"name", " Game Codes "}, {"column_count", 3}},
       "UNIQUE constraint failed: roster_code_sets.name"},
      {{{"name", "One"}, {"column_count", 1}}, "CHECK constraint failed"},
      {{{"name", "Seven"}, {"column_count", 7}}, "CHECK constraint failed"},
      {{{"name", "Two"}, {"column_count", 2}}, ""},
      {{{"name", "Six"}, {"column_count", 6}}, ""},
      {{{"name", "Odd"}, {"column_count", 2}, {"source", "elsewhere"}}, "CHECK constraint failed"},
      {{{"name", "Imported"}, {"column_count", 2}, {"source", "import"}}, ""},
      {{{"column_count", 2}},
       "invalid args `input` for command `code_sets_create`: missing field "
       "`name`"},
  };
  for (const Case& c : cases) {
    Answer a = h.call("code_sets_create", json{{"input", c.input}}.dump());
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << c.input << ": " << a.text;
    } else {
      EXPECT_FALSE(a.ok) << c.input;
      // Compared as a prefix, because some expected texts give just the start of the message,
      // without the constraint's details.
      EXPECT_TRUE(a.text.starts_with(c.error)) << c.input << ": " << a.text;
    }
  }
}

TEST_F(CodeSets, UpdateRewritesTheFieldsKeepsTheSourceAndClearsWhatIsLeftOut) {
  auto id = code_set("Codes",
                     {{"description", "old"}, {"source", "import"}, {"source_file", "codes.tsv"}});
  // An old stamp makes the change of updated_at visible even when create and update fall within
  // the same second.
  sql("UPDATE roster_code_sets SET updated_at = '2000-01-01 00:00:00'");
  EXPECT_TRUE(
      ok("code_sets_update",
         {{"input", {{"id", id}, {"name", " Renamed "}, {"column_count", 4}, {"sort_index", 3}}}})
          .is_null());
  json set = ok("code_sets_get", {{"id", id}});
  EXPECT_EQ(set["name"], "Renamed");
  EXPECT_EQ(set["column_count"], 4);
  EXPECT_EQ(set["sort_index"], 3);
  // source is not among the update's fields, so it keeps its value, while description and
  // source_file, also left out, become null. A caller that wants to keep those two must send them
  // again.
  EXPECT_EQ(set["source"], "import");
  EXPECT_TRUE(set["description"].is_null());
  EXPECT_TRUE(set["source_file"].is_null());
  EXPECT_NE(set["updated_at"], "2000-01-01 00:00:00");
  // An id that names no set changes nothing and is no error.
  EXPECT_TRUE(
      ok("code_sets_update",
         {{"input", {{"id", id + 9}, {"name", "Ghost"}, {"column_count", 2}, {"sort_index", 0}}}})
          .is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_code_sets"), 1);
}

TEST_F(CodeSets, ListsOrderBySortIndexThenNameIgnoringCase) {
  code_set("Beta");
  code_set("alpha");
  code_set("First", {{"sort_index", -1}});
  std::vector<std::string> names;
  for (const json& s : ok("code_sets_list"))
    names.push_back(s["name"]);
  // The sort index -1 comes before the default 0 of the other two. Byte order would put Beta
  // before alpha, as B is 0x42 and a is 0x61.
  EXPECT_EQ(names, (std::vector<std::string>{"First", "alpha", "Beta"}));
}

TEST_F(CodeSets, RowsReplaceTrimsCodesSkipsBlanksAndRollsBackWhole) {
  auto set = code_set("Codes");
  // Renders each row as code=col_b. dump() keeps the quotes of a string, so outer spaces show and
  // a null prints as a bare null, distinct from the text "null".
  auto rows = [&] {
    std::vector<std::string> out;
    for (const json& r : ok("code_set_rows_list", {{"setId", set}}))
      out.push_back(r["code"].get<std::string>() + "=" + r["col_b"].dump());
    return out;
  };
  // Returns the raw answer, since the test needs refusals as well as successes.
  auto replace = [&](const json& list) {
    return h.call("code_set_rows_replace", json{{"setId", set}, {"rows", list}}.dump());
  };
  // Blank codes are skipped; values stay exactly as given.
  ASSERT_TRUE(replace(json::array({{{"code", ""}, {"sort_index", 0}},
                                   {{"code", "  "}, {"col_b", "x"}, {"sort_index", 1}},
                                   {{"code", " hc "}, {"col_b", " Head Coach "}, {"sort_index", 2}},
                                   // the array form, every field present
                                   json::array({"tks", "takes a shot", nullptr, nullptr, nullptr,
                                                nullptr, 3})}))
                  .ok);
  EXPECT_EQ(rows(), (std::vector<std::string>{"hc=\" Head Coach \"", "tks=\"takes a shot\""}));
  // Four rows were sent and two had blank codes, so the count covers what was stored, not what was
  // sent.
  EXPECT_EQ(ok("code_sets_get", {{"id", set}})["row_count"], 2);

  // In the first list both codes trim to hc, so the clash appears only after trimming. The array
  // form needs all seven elements, even null ones; the object form may leave out the text columns
  // but not sort_index.
  struct Case {
    json list;
    std::string error;
  } refused[] = {
      {json::array({{{"code", "hc"}, {"sort_index", 0}}, {{"code", " hc"}, {"sort_index", 1}}}),
       "UNIQUE constraint failed: roster_code_set_rows.set_id, roster_code_set_rows.code"},
      {json::array({json::array({"hc", nullptr, 0})}),
       "invalid args `rows` for command `code_set_rows_replace`: invalid length 3, expected "
       "struct NewCodeSetRow with 7 elements"},
      {json::array({{{"code", "hc"}}}),
       "invalid args `rows` for command `code_set_rows_replace`: missing field `sort_index`"},
  };
  for (const Case& c : refused) {
    Answer a = replace(c.list);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error);
    // The two rows of the accepted list must survive each refusal. Without a rollback, the
    // duplicate case would lose them, because it fails on its second row.
    EXPECT_EQ(rows().size(), 2u) << c.list;
  }
  // Codes compare byte for byte; rows order by sort_index, then code ignoring case.
  ASSERT_TRUE(replace(json::array({{{"code", "hc"}, {"sort_index", 1}},
                                   {{"code", "HC"}, {"sort_index", 1}},
                                   {{"code", "b"}, {"sort_index", 1}},
                                   {{"code", "z"}, {"sort_index", 0}}}))
                  .ok);
  // z leads with sort_index 0. hc and HC are both stored, yet tie in the case-blind order, and
  // here come out in the order given.
  EXPECT_EQ(rows(), (std::vector<std::string>{"z=null", "b=null", "hc=null", "HC=null"}));
  // A set that does not exist: nothing is written.
  Answer missing =
      h.call("code_set_rows_replace",
             json{{"setId", set + 50}, {"rows", {{{"code", "x"}, {"sort_index", 0}}}}}.dump());
  EXPECT_EQ(missing.text, "FOREIGN KEY constraint failed");
  // An empty list is valid and empties the set; the set itself remains, with a row_count of 0.
  ASSERT_TRUE(replace(json::array()).ok);
  EXPECT_EQ(ok("code_sets_get", {{"id", set}})["row_count"], 0);
}

TEST_F(CodeSets, DeletingASetTakesItsRowsSubscriptionsAndTagwiseBindings) {
  auto set = code_set("Codes");
  auto roster = make_roster("R");
  auto tmpl = sql("INSERT INTO roster_templates (name) VALUES ('T')");
  ok("code_set_rows_replace", {{"setId", set}, {"rows", {{{"code", "hc"}, {"sort_index", 0}}}}});
  sql("INSERT INTO roster_code_set_assignments (roster_id, set_id) VALUES (?1, ?2)", {roster, set});
  sql("INSERT INTO template_code_set_assignments (template_id, set_id) VALUES (?1, ?2)",
      {tmpl, set});
  ok("tagwise_code_sets_replace_for_scope",
     {{"scopeKind", "subcategory"}, {"scopeId", 4}, {"setIds", {set}}});
  EXPECT_TRUE(ok("code_sets_delete", {{"id", set}}).is_null());
  EXPECT_TRUE(ok("code_sets_get", {{"id", set}}).is_null());
  // Each of these tables received a row for the set above, so a count of 0 means that the deletion
  // reached it.
  for (const char* table : {"roster_code_set_rows", "roster_code_set_assignments",
                            "template_code_set_assignments", "tagwise_code_set_bindings"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

TEST_F(CodeSets, TagwiseListsFallBackToTheCategoryOnlyWhenTheTeamHasNone) {
  auto s3 = code_set("Three");
  auto s5 = code_set("Five");
  auto s7 = code_set("Seven");
  // Replaces the whole list of one scope; the order of the ids is part of what is stored.
  auto bind = [&](const char* kind, int scope, const json& ids) {
    return h.call("tagwise_code_sets_replace_for_scope",
                  json{{"scopeKind", kind}, {"scopeId", scope}, {"setIds", ids}}.dump());
  };
  // s3 was created before s5, so giving s5 first tells the stored order from an order by id.
  ASSERT_TRUE(bind("subcategory", 1, {s5, s3}).ok);
  ASSERT_TRUE(bind("category", 10, {s7}).ok);
  ASSERT_TRUE(bind("category", 20, {s7}).ok);
  struct Case {
    json args;
    json expected;
  } cases[] = {
      {{{"subcategoryId", 1}, {"categoryId", 20}}, {s5, s3}}, // own list, never mixed
      {{{"subcategoryId", 2}, {"categoryId", 10}}, {s7}},     // none of its own
      {{{"subcategoryId", 2}}, json::array()},
      {{{"subcategoryId", nullptr}, {"categoryId", 10}}, {s7}},
      {{{"subcategoryId", nullptr}, {"categoryId", nullptr}}, json::array()},
      {json::object(), json::array()},
  };
  // Subcategory 1 has its own list, so category 20 adds nothing to it. Subcategory 2 has none and
  // gets the list of category 10, or an empty one if no category is given. A null id acts like one
  // left out.
  for (const Case& c : cases)
    EXPECT_EQ(ok("tagwise_code_sets_for_scope", c.args), c.expected) << c.args;

  ASSERT_TRUE(bind("subcategory", 1, {s3, s5}).ok);
  EXPECT_EQ(ok("tagwise_code_sets_for_scope", {{"subcategoryId", 1}}), json({s3, s5}));
  // A refused list keeps the one before it.
  Answer twice = bind("subcategory", 1, {s5, s5});
  EXPECT_TRUE(twice.text.starts_with("UNIQUE constraint failed")) << twice.text;
  Answer unknown = bind("subcategory", 1, {s5, s7 + 100});
  EXPECT_EQ(unknown.text, "FOREIGN KEY constraint failed");
  // Both refused lists start with a valid s5 and fail on their second id, so the old list has to
  // be restored, not merely left untouched.
  EXPECT_EQ(ok("tagwise_code_sets_for_scope", {{"subcategoryId", 1}}), json({s3, s5}));
  // Deleting a set removes it from every list; an empty list clears the scope.
  ok("code_sets_delete", {{"id", s5}});
  EXPECT_EQ(ok("tagwise_code_sets_for_scope", {{"subcategoryId", 1}}), json({s3}));
  ASSERT_TRUE(bind("subcategory", 1, json::array()).ok);
  // With its own list emptied, subcategory 1 falls back to category 10 again; an empty list cannot
  // be used to block the category's sets.
  EXPECT_EQ(ok("tagwise_code_sets_for_scope", {{"subcategoryId", 1}, {"categoryId", 10}}),
            json({s7}));
}

} // namespace
} // namespace lumora::roster_codes_test
