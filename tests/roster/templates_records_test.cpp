/*
 * Checks how the roster template commands decode their arguments and what is stored afterwards.
 * One test sends the same record as an object and as a positional array and reads it back through
 * roster_templates_get; the other sends malformed arguments, compares the whole error text and
 * shows that the stored template did not change. Both begin with a template from make_template,
 * which gives the update a row to aim at and the final row counts a known base.
 */
#include <fmt/format.h>

#include "templates_fixture.hpp"

namespace lumora::roster_templates_test {
namespace {

using TemplateRecords = TemplateCommandTest;

// The fields of NewRosterTemplate by position, as the array form sends them.
constexpr const char* kArrayFields =
    R"("Game",null,"MLB",2,3,"{}","prefix","[\"h\",\"a\",\"\",\"\"]","hc","ac",true,false,"[]",null)";

// In the array form the position alone names the field: create takes the 14 values as they are,
// update takes the id in front of them, 15 in all.
TEST_F(TemplateRecords, ObjectAndArrayFormsReadTheSameFields) {
  struct Case {
    const char* command;
    std::string args; // {id} is the template made first
  } cases[] = {
      {"roster_templates_create", fmt::format(R"({{"input":[{}]}})", kArrayFields)},
      {"roster_templates_update", fmt::format(R"({{"input":[{{id}},{}]}})", kArrayFields)},
      {"roster_templates_create", R"({"input":{"name":"Game","league":"MLB","team_count":2,
         "column_count":3,"columns_config_json":"{}","shortcode_structure":"prefix",
         "shortcode_codes_json":"[\"h\",\"a\",\"\",\"\"]","coach_code":"hc","staff_code":"ac",
         "mlb_coach_position_based":true,"mlb_coach_number_based":false,
         "default_teams_json":"[]","unknown":{"ignored":1}}})"},
  };
  std::int64_t id = make_template("First");
  for (const Case& c : cases) {
    std::string args = c.args;
    // fmt::format turns the doubled braces around id into the literal text {id}, which is filled
    // in here because the id is known only after the table is built. The create cases hold no such
    // text and go out unchanged.
    if (auto at = args.find("{id}"); at != std::string::npos)
      args.replace(at, 4, std::to_string(id));
    Answer a = h.call(c.command, args);
    ASSERT_TRUE(a.ok) << args << ": " << a.text;
    // Create answers with the new id and update with null, so null means that the template made
    // first is the one to read back.
    std::int64_t target = a.text == "null" ? id : std::stoll(a.text);
    json got = ok("roster_templates_get", {{"id", target}});
    EXPECT_EQ(got["name"], "Game") << args;
    // The array sends null for the description and the object leaves the key out; both must read
    // back as null. The object also carries an unknown key, which must not make it fail.
    EXPECT_TRUE(got["description"].is_null()) << args;
    EXPECT_EQ(got["league"], "MLB") << args;
    EXPECT_EQ(got["column_count"], 3) << args;
    EXPECT_EQ(got["shortcode_structure"], "prefix") << args;
    EXPECT_EQ(got["mlb_coach_position_based"], true) << args;
    EXPECT_EQ(got["default_teams_json"], "[]") << args;
  }
  // The first template and two creates make three rows; the update must not add a fourth.
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_templates"), 3);
}

TEST_F(TemplateRecords, DecodingErrorsNameTheFieldAndStoreNothing) {
  std::int64_t id = make_template("Kept");
  json before = ok("roster_templates_get", {{"id", id}});
  // Both helpers start from a complete input and change one field, so the error can only come from
  // that field. The input has no id, which is why the same helper, used with update, gives
  // "missing field `id`".
  auto with = [](const char* field, const json& value) {
    json input = template_input();
    input[field] = value;
    return json{{"input", input}}.dump();
  };
  auto without = [](const char* field) {
    json input = template_input();
    input.erase(field);
    return json{{"input", input}}.dump();
  };
  const std::string create = "invalid args `input` for command `roster_templates_create`: ";
  const std::string update = "invalid args `input` for command `roster_templates_update`: ";
  // Some cases break more than one rule, and the text shows which is reported: the input with two
  // names also lacks other fields, yet the duplicate is named. 9223372036854775808 is one more
  // than an i64 can hold, so it counts as an invalid value and not as an invalid type.
  struct Case {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      {"roster_templates_create", "{}",
       create + "command roster_templates_create missing required key input"},
      {"roster_templates_create", without("name"), create + "missing field `name`"},
      {"roster_templates_create", without("default_teams_json"),
       create + "missing field `default_teams_json`"},
      {"roster_templates_create", with("mlb_coach_position_based", 1),
       create + "invalid type: integer `1`, expected a boolean"},
      {"roster_templates_create", with("team_count", "2"),
       create + "invalid type: string \"2\", expected i64"},
      {"roster_templates_create", with("team_count", 2.5),
       create + "invalid type: floating point `2.5`, expected i64"},
      {"roster_templates_create", with("description", 7),
       create + "invalid type: integer `7`, expected a string"},
      {"roster_templates_create",
       R"({"input":{"name":"a","name":"b","team_count":2,"column_count":2}})",
       create + "duplicate field `name`"},
      {"roster_templates_create", R"({"input":["Game",null]})",
       create + "invalid length 2, expected struct NewRosterTemplate with 14 elements"},
      {"roster_templates_create", R"({"input":"Game"})",
       create + "invalid type: string \"Game\", expected struct NewRosterTemplate"},
      {"roster_templates_update", with("team_count", 2), update + "missing field `id`"},
      {"roster_templates_update", fmt::format(R"({{"input":[{}]}})", kArrayFields),
       update + "invalid length 14, expected struct UpdateRosterTemplate with 15 elements"},
      {"roster_templates_update", fmt::format(R"({{"input":{{"id":{0},"id":{0}}}}})", id),
       update + "duplicate field `id`"},
      {"roster_templates_get", R"({"id":"1"})",
       "invalid args `id` for command `roster_templates_get`: invalid type: string \"1\", "
       "expected i64"},
      {"roster_templates_delete", R"({"id":9223372036854775808})",
       "invalid args `id` for command `roster_templates_delete`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err_text(c.command, c.args), c.text) << c.args;
  // The count rules out a row left by a refused create, and comparing the whole record with the
  // copy taken at the start rules out a half-applied update.
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_templates"), 1);
  EXPECT_EQ(ok("roster_templates_get", {{"id", id}}), before);
}

} // namespace
} // namespace lumora::roster_templates_test
