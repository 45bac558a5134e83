/*
 * Creates, updates, lists and deletes shotmark sets through the commands and replaces their rows
 * as a whole list, checking both what is stored and which error text comes back. set_input builds
 * a valid set that a test alters as needed. Calls that may fail go through h.call, which hands
 * back the answer text, while steps that must succeed use ok. Reads after refused calls show that
 * the earlier state is still there.
 */
#include <string>
#include <vector>

#include "codes_fixture.hpp"

namespace lumora::roster_codes_test {
namespace {

using ShotmarkSets = RosterCodesTest;

// update() overwrites keys that are already present, so extra wins over the defaults:
// {"column_count", 7} replaces the 3 and leaves the other fields as they are.
json set_input(const std::string& name, const json& extra = json::object()) {
  json input{{"name", name},
             {"column_count", 3},
             {"column_labels_json", R"({"col_b":"Photographer"})"},
             {"match_keys_json", R"([{"source":"exif","tag":"ExifIFD:SerialNumber"}])"},
             {"sort_index", 0}};
  input.update(extra);
  return input;
}

TEST_F(ShotmarkSets, CreateUpdateAndTheStoreRefusals) {
  auto id = ok("shotmark_sets_create", {{"input", set_input(" Bodies ")}}).get<std::int64_t>();
  json set = ok("shotmark_sets_get", {{"id", id}});
  EXPECT_EQ(set["name"], "Bodies");
  EXPECT_EQ(set["column_labels_json"], R"({"col_b":"Photographer"})");
  EXPECT_TRUE(set["description"].is_null());

  // The cases run in order against one database. "BODIES" clashes with the stored "Bodies" because
  // the name is unique regardless of case; the column counts 1 and 7 are refused, while 2 and 3
  // pass.
  struct Case {
    const char* command;
    json input;
    std::string error; // empty: accepted
  } cases[] = {
      {"shotmark_sets_create", set_input("BODIES"), "UNIQUE constraint failed: shotmark_sets.name"},
      {"shotmark_sets_create", set_input("One", {{"column_count", 1}}), "CHECK constraint failed"},
      {"shotmark_sets_create", set_input("Seven", {{"column_count", 7}}),
       "CHECK constraint failed"},
      {"shotmark_sets_update",
       [&] {
         json u = set_input("bodies", {{"column_count", 7}});
         u["id"] = id;
         return u;
       }(),
       "CHECK constraint failed"},
      // Its own name in another case is no clash.
      {"shotmark_sets_update",
       [&] {
         json u = set_input("bodies", {{"description", "kept"}});
         u["id"] = id;
         return u;
       }(),
       ""},
      {"shotmark_sets_create", json::array({"Cards", 2, "{}", "[]", nullptr, 1}), ""},
      {"shotmark_sets_create", json::array({"Short", 2, "{}", "[]", 1}),
       "invalid args `input` for command `shotmark_sets_create`: invalid length 5, expected struct "
       "NewShotmarkSet with 6 elements"},
  };
  for (const Case& c : cases) {
    // An input may also be an array of the fields by position, and then it must have all six,
    // nulls included.
    Answer a = h.call(c.command, json{{"input", c.input}}.dump());
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << c.input << ": " << a.text;
    } else {
      EXPECT_FALSE(a.ok) << c.input;
      EXPECT_TRUE(a.text.starts_with(c.error)) << c.input << ": " << a.text;
    }
  }
  set = ok("shotmark_sets_get", {{"id", id}});
  EXPECT_EQ(set["name"], "bodies");
  EXPECT_EQ(set["description"], "kept");
  EXPECT_EQ(set["column_count"], 3);
}

TEST_F(ShotmarkSets, RowsReplaceTrimsMatchValuesAndKeepsOldRowsOnFailure) {
  auto id = ok("shotmark_sets_create", {{"input", set_input("Cards")}}).get<std::int64_t>();
  // Writes a row as key:value=col_b. dump() keeps the quotes around a text, so an empty text and a
  // null stay distinguishable.
  auto rows = [&] {
    std::vector<std::string> out;
    for (const json& r : ok("shotmark_set_rows_list", {{"setId", id}}))
      out.push_back(std::to_string(r["key_index"].get<int>()) + ":" +
                    r["match_value"].get<std::string>() + "=" + r["col_b"].dump());
    return out;
  };
  auto replace = [&](const json& list) {
    return h.call("shotmark_set_rows_replace", json{{"setId", id}, {"rows", list}}.dump());
  };
  // Match values are trimmed and rows left without one are dropped, so one of the three is stored.
  // col_b keeps its blanks.
  ASSERT_TRUE(
      replace(
          json::array(
              {{{"key_index", 0}, {"match_value", " 101 "}, {"col_b", " A "}, {"sort_index", 0}},
               {{"key_index", 0}, {"match_value", ""}, {"sort_index", 1}},
               {{"key_index", 0}, {"match_value", "   "}, {"sort_index", 2}}}))
          .ok);
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:101=\" A \""}));

  Answer clash =
      replace(json::array({{{"key_index", 1}, {"match_value", "abc"}, {"sort_index", 0}},
                           {{"key_index", 1}, {"match_value", "ABC"}, {"sort_index", 1}}}));
  EXPECT_TRUE(clash.text.starts_with("UNIQUE constraint failed")) << clash.text;
  // "abc" and "ABC" clash under key 1, and the failed call must not have removed the list stored
  // before it.
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:101=\" A \""}));

  // Under different keys the same value is fine; the order is key, sort_index, value.
  ASSERT_TRUE(
      replace(
          json::array({{{"key_index", 1}, {"match_value", "b"}, {"col_b", ""}, {"sort_index", 0}},
                       {{"key_index", 1}, {"match_value", "A"}, {"sort_index", 0}},
                       {{"key_index", 0}, {"match_value", "abc"}, {"sort_index", 5}},
                       json::array({2, "ABC ", nullptr, nullptr, nullptr, nullptr, nullptr, 9})}))
          .ok);
  // Under key 1 both rows have sort_index 0, so the value decides and A precedes b. The row given
  // by position is trimmed too, from "ABC " to "ABC".
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:abc=null", "1:A=null", "1:b=\"\"", "2:ABC=null"}));
  EXPECT_EQ(ok("shotmark_sets_get", {{"id", id}})["row_count"], 4);

  Answer ghost =
      h.call("shotmark_set_rows_replace",
             json{{"setId", id + 7},
                  {"rows", {{{"key_index", 0}, {"match_value", "x"}, {"sort_index", 0}}}}}
                 .dump());
  EXPECT_EQ(ghost.text, "FOREIGN KEY constraint failed");

  EXPECT_TRUE(ok("shotmark_sets_delete", {{"id", id}}).is_null());
  EXPECT_TRUE(ok("shotmark_sets_get", {{"id", id}}).is_null());
  EXPECT_EQ(ok("shotmark_set_rows_list", {{"setId", id}}), json::array());
  // Counts the whole table, so rows left behind under another set id would show as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shotmark_set_rows"), 0);
}

TEST_F(ShotmarkSets, ListOrdersBySortIndexThenNameIgnoringCase) {
  ok("shotmark_sets_create", {{"input", set_input("beta")}});
  ok("shotmark_sets_create", {{"input", set_input("Alpha")}});
  ok("shotmark_sets_create", {{"input", set_input("zulu", {{"sort_index", -2}})}});
  std::vector<std::string> names;
  for (const json& s : ok("shotmark_sets_list"))
    names.push_back(s["name"]);
  // The -2 puts zulu first; the other two tie at 0 and fall back to the name, not to the order
  // they were created in.
  EXPECT_EQ(names, (std::vector<std::string>{"zulu", "Alpha", "beta"}));
}

} // namespace
} // namespace lumora::roster_codes_test
