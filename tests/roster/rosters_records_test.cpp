/*
 * Checks how the roster commands decode their arguments and what they store. Malformed input must
 * be refused with an error that names the argument key, the command and the field or type at
 * fault, and must leave the database as it was. Accepted input may be an object, where absent and
 * null optional fields take the same defaults, or an array read by position. A value that decodes
 * well can still be refused by a table constraint, and that error has a different form.
 */
#include <string>

#include "rosters_fixture.hpp"

namespace lumora::rosters_test {
namespace {

using Records = RosterTest;

// The required row fields that the row cases don't vary. It has no comma at either end, so each
// case puts one before it and closes the object after it.
constexpr const char* kRow = R"("prefix":"","suffix":"","sort_index":0)";

TEST_F(Records, RefusedInputsNameTheKeyAndTheField) {
  std::int64_t id = roster();
  const std::string rid = std::to_string(id);
  // Left open on purpose: column_count is missing and neither the input object nor the outer one
  // is closed. A case appends "}}" to test the missing field, or adds column_count first and then
  // closes both.
  const std::string update = R"({"input":{"id":)" + rid +
                             R"(,"name":"N","teams_json":"[]","source_kind":"blank",)"
                             R"("auto_update":false,"columns_config_json":"{}",)"
                             R"("shortcode_structure":"prefix","shortcode_codes_json":"[]",)"
                             R"("coach_code":"hc","staff_code":"ac",)"
                             R"("mlb_coach_position_based":true,"mlb_coach_number_based":false)";
  struct Case {
    const char* command;
    const char* key;
    std::string args;
    std::string error; // after "invalid args `{key}` for command `{command}`: "
  } cases[] = {
      {"rosters_create", "input",
       R"({"input":{"teams_json":"[]","source_kind":"blank","auto_update":true}})",
       "missing field `name`"},
      {"rosters_create", "input",
       R"({"input":{"name":"A","name":"B","teams_json":"[]","source_kind":"blank","auto_update":true}})",
       "duplicate field `name`"},
      {"rosters_create", "input",
       R"({"input":{"name":"A","teams_json":"[]","source_kind":"blank","auto_update":true,"mlb_coach_position_based":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {"rosters_create", "input", R"({"input":["A","[]"]})",
       "invalid length 2, expected struct NewRoster with 15 elements"},
      {"rosters_update", "input", update + "}}", "missing field `column_count`"},
      {"rosters_update", "input", update + R"(,"column_count":null}})",
       "invalid type: null, expected i64"},
      {"roster_rows_replace", "rows",
       R"({"rosterId":)" + rid + R"(,"rows":[{"shortcode":"a",)" + kRow + "}]}",
       "missing field `full_name`"},
      {"roster_rows_replace", "rows",
       R"({"rosterId":)" + rid + R"(,"rows":[{"shortcode":"a","shortcode":"b","full_name":"A",)" +
           kRow + "}]}",
       "duplicate field `shortcode`"},
      {"roster_rows_replace", "rows",
       R"({"rosterId":)" + rid +
           R"(,"rows":[{"shortcode":"a","full_name":"A","is_common_code":1,)" + kRow + "}]}",
       "invalid type: integer `1`, expected a boolean"},
      {"roster_rows_replace", "rows", R"({"rosterId":)" + rid + R"(,"rows":{}})",
       "invalid type: map, expected a sequence"},
      {"roster_rows_update", "input",
       R"({"input":{"id":1,"shortcode":"a","full_name":"A","prefix":"","suffix":""}})",
       "missing field `sort_index`"},
      {"roster_team_settings_replace", "settings",
       R"({"rosterId":)" + rid + R"(,"settings":[{"team_name":"H","prefix":"h","suffix":""}]})",
       "missing field `sort_index`"},
      {"roster_team_settings_replace", "settings",
       R"({"rosterId":)" + rid + R"(,"settings":[["H","h",""]]})",
       "invalid length 3, expected struct NewRosterTeamSetting with 4 elements"},
      {"rosters_set_archived", "archived", R"({"id":)" + rid + R"(,"archived":1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  // Arguments go in as raw text, because a parsed json object could not hold the same key twice
  // and the duplicate field cases would be lost.
  for (const Case& c : cases) {
    EXPECT_EQ(err_text(c.command, c.args), std::string("invalid args `") + c.key +
                                               "` for command `" + c.command + "`: " + c.error)
        << c.args;
  }
  // The roster made at the start is still the only one, with no rows, no settings and no archive
  // date, so none of the refused commands wrote part of its input.
  json kept = get(id);
  EXPECT_EQ(kept["name"], "Varsity");
  EXPECT_EQ(kept["row_count"], 0);
  EXPECT_TRUE(kept["archived_at"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM rosters"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_team_settings"), 0);
}

// The first case leaves the optional fields out and adds an unknown key, which is ignored; the
// second sends them as null. Both names trim to Varsity, the first from a no-break space and an
// ideographic space written as JSON escapes, the second from a plain space and a newline.
TEST_F(Records, CreateFillsDefaultsForAbsentAndNullFieldsAndTrimsTheName) {
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"absent", R"({"name":"\u00a0 Varsity\u3000","teams_json":"[]","source_kind":"blank",)"
                 R"("auto_update":false,"extra":1})"},
      {"null",
       R"({"name":" Varsity\n","teams_json":"[]","source_kind":"blank","auto_update":false,)"
       R"("template_id":null,"column_count":null,"columns_config_json":null,)"
       R"("shortcode_structure":null,"shortcode_codes_json":null,"coach_code":null,)"
       R"("staff_code":null,"mlb_coach_position_based":null,"mlb_coach_number_based":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The answer text is the new id as JSON, so it is parsed before the roster is read back.
    Answer a = h.call("rosters_create", R"({"input":)" + c.input + "}");
    ASSERT_TRUE(a.ok) << a.text;
    json r = get(json::parse(a.text).get<std::int64_t>());
    EXPECT_EQ(r["name"], "Varsity");
    EXPECT_EQ(r["column_count"], 2);
    EXPECT_EQ(r["columns_config_json"], "{}");
    EXPECT_EQ(r["shortcode_structure"], "prefix");
    EXPECT_EQ(r["shortcode_codes_json"], R"(["h","a","",""])");
    EXPECT_EQ(r["coach_code"], "hc");
    EXPECT_EQ(r["staff_code"], "ac");
    EXPECT_EQ(r["mlb_coach_position_based"], true);
    EXPECT_EQ(r["mlb_coach_number_based"], false);
    // These have no default and stay null, whether they were left out, sent as null or are not
    // part of the input at all.
    for (const char* key : {"template_id", "league", "source_file", "last_fetched_at",
                            "current_version_id", "archived_at"})
      EXPECT_TRUE(r[key].is_null()) << key;
  }
}

// An array has to give its values in field order, with null holding the place of an optional
// field. The second value here is template_id, so the league NFL comes third.
TEST_F(Records, ArrayFormsReadByPosition) {
  std::int64_t id = ok("rosters_create",
                       json::parse(R"({"input":["Array",null,"NFL","[\"A\"]","tsv","/r.csv",true,
                                   4,"{\"b\":1}","suffix","[]","mgr","st",false,true]})"))
                        .get<std::int64_t>();
  json r = get(id);
  EXPECT_EQ(r["league"], "NFL");
  EXPECT_EQ(r["source_file"], "/r.csv");
  EXPECT_EQ(r["auto_update"], true);
  EXPECT_EQ(r["column_count"], 4);
  EXPECT_EQ(r["staff_code"], "st");
  EXPECT_EQ(r["mlb_coach_number_based"], true);

  // Plants values that the update input has no place for, so the checks below show that the update
  // leaves both columns alone.
  sql("UPDATE rosters SET archived_at = '2026-01-01 00:00:00', last_fetched_at = 'then'");
  // The update array starts with the id and has no template_id, so league directly follows the
  // name, unlike in the create array.
  ok("rosters_update", json::parse(R"({"input":[)" + std::to_string(id) +
                                   R"(," Renamed ",null,"[]","blank",null,false,2,"{}","prefix",)"
                                   R"("[]","hc","ac",true,false]})"));
  json u = get(id);
  EXPECT_EQ(u["name"], "Renamed");
  EXPECT_TRUE(u["league"].is_null());
  EXPECT_EQ(u["source_kind"], "blank");
  EXPECT_EQ(u["archived_at"], "2026-01-01 00:00:00");
  EXPECT_EQ(u["last_fetched_at"], "then");
  EXPECT_EQ(u["created_at"], r["created_at"]);

  // A row array has 16 values; conf is the eighth, is_common_code the fourteenth and locked_fields
  // the last.
  json replaced = replace(id, json::parse(R"([["c1","Cy","Ruiz","Cy Ruiz","7","QB","Owls","East",
                                          "NFL","o","",null,3,true,"{}","[]"]])"));
  EXPECT_EQ(replaced["changed"], true);
  json stored = live(id)[0];
  EXPECT_EQ(stored["conf"], "East");
  EXPECT_EQ(stored["is_common_code"], true);
  EXPECT_EQ(stored["locked_fields"], "[]");

  // The update array has 15 values: the id is added in front, while conf and league have no
  // position. That is why East and NFL survive below, although null is_common_code turns into
  // false and null feed_json clears the stored text.
  ok("roster_rows_update",
     {{"input", json::array({stored["id"], "c1", nullptr, nullptr, "Cy", nullptr, nullptr, nullptr,
                             "", "", nullptr, 0, nullptr, nullptr, nullptr})}});
  json rewritten = live(id)[0];
  EXPECT_EQ(rewritten["full_name"], "Cy");
  EXPECT_EQ(rewritten["conf"], "East");
  EXPECT_EQ(rewritten["league"], "NFL");
  EXPECT_EQ(rewritten["is_common_code"], false);
  EXPECT_TRUE(rewritten["feed_json"].is_null());

  ok("roster_team_settings_replace",
     {{"rosterId", id}, {"settings", json::parse(R"([["Owls","o","",0]])")}});
  EXPECT_EQ(ok("roster_team_settings_list", {{"rosterId", id}})[0]["prefix"], "o");
}

// The kind csv is a valid string and passes decoding, so the refusal comes from the table's CHECK
// constraint. Only the start of the message is compared, since SQLite appends details of the
// constraint.
TEST_F(Records, TheTableRefusesAnUnknownSourceKind) {
  Answer a =
      h.call("rosters_create",
             R"({"input":{"name":"A","teams_json":"[]","source_kind":"csv","auto_update":false}})");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("CHECK constraint failed", 0), 0u) << a.text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM rosters"), 0);
}

} // namespace
} // namespace lumora::rosters_test
