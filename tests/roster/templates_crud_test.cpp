/*
 * Creates, reads, lists, updates and deletes roster templates through the commands, using
 * template_input as a valid record that a test then alters. Create and update trim the name and
 * store the other texts as given, and the table's own constraints refuse values out of range. An
 * update writes the whole record, so optional texts left out are cleared; the team row setting is
 * the exception and stays. A delete also clears the references that the database knows of.
 */
#include "templates_fixture.hpp"

namespace lumora::roster_templates_test {
namespace {

using RosterTemplates = TemplateCommandTest;

// Stored when a create gives no team row setting. It has enabled true where template_input has
// false, so the two cannot be mistaken for each other.
constexpr const char* kDefaultTeamRows = R"({"enabled":true,"col_c":{"kind":"blank","text":""}})";

TEST_F(RosterTemplates, CreateStoresTheFieldsAndGetReadsThemBack) {
  // The leading white space lies outside ASCII, so the trim must handle more than blanks and tabs.
  json input = template_input("\xE3\x80\x80 Varsity \t");
  input["columns_config_json"] = "{not json"; // stored as given, never parsed
  std::int64_t id = ok("roster_templates_create", {{"input", input}}).get<std::int64_t>();
  json got = ok("roster_templates_get", {{"id", id}});
  // The expected list is not alphabetical, so this fixes the order of the fields as well as their
  // names.
  EXPECT_EQ(keys_of(got),
            (std::vector<std::string>{
                "id", "name", "description", "league", "team_count", "column_count",
                "columns_config_json", "shortcode_structure", "shortcode_codes_json", "coach_code",
                "staff_code", "mlb_coach_position_based", "mlb_coach_number_based",
                "default_teams_json", "team_rows_json", "created_at", "updated_at"}));
  EXPECT_EQ(got["id"], id);
  EXPECT_EQ(got["name"], "Varsity");
  for (const char* field : {"description", "league", "team_count", "column_count",
                            "columns_config_json", "shortcode_structure", "shortcode_codes_json",
                            "coach_code", "staff_code", "mlb_coach_position_based",
                            "mlb_coach_number_based", "default_teams_json", "team_rows_json"})
    EXPECT_EQ(got[field], input[field]) << field;
  // Folds both flags into one number: position true and number false give 1 * 10 + 0 = 10. Swapped
  // columns would give 1.
  EXPECT_EQ(count("SELECT mlb_coach_position_based * 10 + mlb_coach_number_based "
                  "FROM roster_templates WHERE id = ?1",
                  {id}),
            10);

  // Optional texts left out are null; a name that is only white space becomes empty.
  json bare = template_input(" \n ");
  bare.erase("description");
  bare.erase("league");
  json stored =
      ok("roster_templates_get", {{"id", ok("roster_templates_create", {{"input", bare}})}});
  EXPECT_EQ(stored["name"], "");
  EXPECT_TRUE(stored["description"].is_null());
  EXPECT_TRUE(stored["league"].is_null());
  EXPECT_EQ(raw("roster_templates_get", {{"id", 4040}}), "null");
}

TEST_F(RosterTemplates, ListIgnoresCaseAndAllowsSharedNames) {
  EXPECT_EQ(raw("roster_templates_list", json::object()), "[]");
  // Created out of order and with Bravo twice, as names need not be unique. A plain byte
  // comparison would put "Bravo" before "alpha".
  for (const char* name : {"charlie", "Bravo", "alpha", "Bravo"})
    make_template(name);
  json list = ok("roster_templates_list");
  std::vector<std::string> names;
  for (const json& t : list)
    names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "Bravo", "charlie"}));
  EXPECT_EQ(list[0], ok("roster_templates_get", {{"id", list[0]["id"]}}));
}

// A missing or null setting takes the default on create and keeps the stored value on update. A
// given text is stored unchecked, even "not json".
TEST_F(RosterTemplates, TeamRowSettingDefaultsOnCreateAndStaysOnUpdateWithoutOne) {
  struct Case {
    const char* label;
    json create;   // team_rows_json on create; a discarded value leaves the field out
    json update;   // the same on update
    json expected; // stored after the update
  } cases[] = {
      {"absent, then absent", json::value_t::discarded, json::value_t::discarded, kDefaultTeamRows},
      {"null, then null", nullptr, nullptr, kDefaultTeamRows},
      {"given, then absent", R"({"enabled":false})", json::value_t::discarded,
       R"({"enabled":false})"},
      {"given, then null", R"({"enabled":false})", nullptr, R"({"enabled":false})"},
      {"absent, then given", json::value_t::discarded, "not json", "not json"},
  };
  for (const Case& c : cases) {
    json input = template_input(c.label);
    // A discarded value is a json state apart from null, which lets the table tell a missing key
    // from an explicit null.
    if (c.create.is_discarded())
      input.erase("team_rows_json");
    else
      input["team_rows_json"] = c.create;
    std::int64_t id = ok("roster_templates_create", {{"input", input}}).get<std::int64_t>();
    json created = ok("roster_templates_get", {{"id", id}});
    EXPECT_EQ(created["team_rows_json"], c.create.is_string() ? c.create : json(kDefaultTeamRows))
        << c.label;

    // Backdates both times so that a new updated_at shows however quickly the update follows the
    // create.
    sql("UPDATE roster_templates SET created_at = '2001-01-01 00:00:00', "
        "updated_at = '2001-01-01 00:00:00' WHERE id = ?1",
        {id});
    json update = template_input(c.label);
    update["id"] = id;
    // Changing another field proves that the update ran in the cases where the setting stays as it
    // was.
    update["coach_code"] = "mgr";
    if (c.update.is_discarded())
      update.erase("team_rows_json");
    else
      update["team_rows_json"] = c.update;
    EXPECT_EQ(raw("roster_templates_update", {{"input", update}}), "null") << c.label;
    json after = ok("roster_templates_get", {{"id", id}});
    EXPECT_EQ(after["team_rows_json"], c.expected) << c.label;
    EXPECT_EQ(after["coach_code"], "mgr") << c.label;
    EXPECT_EQ(after["created_at"], "2001-01-01 00:00:00") << c.label;
    EXPECT_NE(after["updated_at"], "2001-01-01 00:00:00") << c.label;
  }
}

TEST_F(RosterTemplates, UpdateSetsEveryColumnOfOneTemplate) {
  std::int64_t id = make_template("Old");
  std::int64_t other = make_template("Other");
  // The values differ from those template_input stored, so a column the update skipped would fail
  // the comparison below.
  json update = {{"id", id},
                 {"name", "  New  "},
                 {"team_count", 4},
                 {"column_count", 6},
                 {"columns_config_json", "{}"},
                 {"shortcode_structure", "none"},
                 {"shortcode_codes_json", R"(["x","y","z","w"])"},
                 {"coach_code", "m"},
                 {"staff_code", "s"},
                 {"mlb_coach_position_based", false},
                 {"mlb_coach_number_based", true},
                 {"default_teams_json", "[]"},
                 {"team_rows_json", "{}"}};
  EXPECT_EQ(raw("roster_templates_update", {{"input", update}}), "null");
  json got = ok("roster_templates_get", {{"id", id}});
  EXPECT_EQ(got["name"], "New");
  EXPECT_TRUE(got["description"].is_null()); // left out: cleared
  EXPECT_TRUE(got["league"].is_null());
  for (const char* field :
       {"team_count", "column_count", "columns_config_json", "shortcode_structure",
        "shortcode_codes_json", "coach_code", "staff_code", "mlb_coach_position_based",
        "mlb_coach_number_based", "default_teams_json", "team_rows_json"})
    EXPECT_EQ(got[field], update[field]) << field;
  EXPECT_EQ(ok("roster_templates_get", {{"id", other}})["name"], "Other");

  // An unknown id is no error: the answer is null as for a real update, and no row is added or
  // renamed. The count would be 2 had the update inserted one.
  update["id"] = 4040;
  EXPECT_EQ(raw("roster_templates_update", {{"input", update}}), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_templates WHERE name = 'New'"), 1);
}

TEST_F(RosterTemplates, TableConstraintsRefuseAndStoreNothing) {
  std::int64_t id = make_template("Kept");
  json before = ok("roster_templates_get", {{"id", id}});
  struct Case {
    // The numbers lie one step outside the allowed ranges, 1 to 4 teams and 2 to 6 columns.
    const char* field;
    json value;
    const char* text;
  } cases[] = {
      {"team_count", 5, "CHECK constraint failed: team_count BETWEEN 1 AND 4"},
      {"team_count", 0, "CHECK constraint failed: team_count BETWEEN 1 AND 4"},
      {"column_count", 1, "CHECK constraint failed: column_count BETWEEN 2 AND 6"},
      {"column_count", 7, "CHECK constraint failed: column_count BETWEEN 2 AND 6"},
      {"shortcode_structure", "middle",
       "CHECK constraint failed: shortcode_structure IN ('none', 'prefix', 'suffix')"},
  };
  for (const Case& c : cases) {
    json input = template_input("Refused");
    // One field is spoiled in otherwise valid input, so the refusal can come only from the
    // constraint named in text.
    input[c.field] = c.value;
    EXPECT_EQ(err("roster_templates_create", {{"input", input}}), c.text) << c.field;
    // The id turns the same input into an update of the kept template, which the table must refuse
    // with the same text.
    input["id"] = id;
    EXPECT_EQ(err("roster_templates_update", {{"input", input}}), c.text) << c.field;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_templates"), 1);
  EXPECT_EQ(ok("roster_templates_get", {{"id", id}}), before);
}

TEST_F(RosterTemplates, DeleteCascadesToDefaultsAndAssignmentsAndUnlinksRosters) {
  std::int64_t gone = make_template("Gone");
  std::int64_t kept = make_template("Kept");
  std::int64_t set = make_code_set("Venue");
  std::int64_t roster = make_roster();
  // From here on the template gets referred to by a roster, a folder binding, a setting, a folder
  // default and a code set list, and each of these is checked after the delete.
  sql("UPDATE rosters SET template_id = ?1 WHERE id = ?2", {gone, roster});
  sql("INSERT INTO folder_roster_bindings (folder_path, roster_id, template_id) "
      "VALUES ('/Games', ?1, ?2)",
      {roster, gone});
  sql("INSERT INTO settings (key, value) VALUES ('roster_default_template_id', ?1)",
      {std::to_string(gone)});
  ok("folder_template_default_upsert", {{"folderPath", "/Games"}, {"templateId", gone}});
  ok("folder_template_default_upsert", {{"folderPath", "/Other"}, {"templateId", kept}});
  ok("code_set_assignments_replace_for_template",
     {{"templateId", gone}, {"setIds", json::array({set})}});
  ok("code_set_assignments_replace_for_template",
     {{"templateId", kept}, {"setIds", json::array({set})}});
  EXPECT_EQ(ok("code_set_assignments_for_set", {{"setId", set}}), json::array({gone, kept}));

  EXPECT_EQ(raw("roster_templates_delete", {{"id", gone}}), "null");
  EXPECT_EQ(raw("roster_templates_get", {{"id", gone}}), "null");
  EXPECT_EQ(raw("folder_template_default_get", {{"folderPath", "/Games"}}), "null");
  // /Other/x has no default of its own and takes that of its parent /Other, which belongs to the
  // kept template.
  EXPECT_EQ(ok("folder_template_default_effective", {{"folderPath", "/Other/x"}}), kept);
  EXPECT_EQ(ok("code_set_assignments_for_template", {{"templateId", gone}}), json::array());
  EXPECT_EQ(ok("code_set_assignments_for_set", {{"setId", set}}), json::array({kept}));
  // The roster outlives its template and only loses the link.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rosters WHERE id = ?1 AND template_id IS NULL", {roster}),
            1);
  // Not database references: they keep the id.
  EXPECT_EQ(count("SELECT template_id FROM folder_roster_bindings WHERE folder_path = '/Games'"),
            gone);
  // The setting holds the id as text, so it is cast before comparing numbers.
  EXPECT_EQ(count("SELECT CAST(value AS INTEGER) FROM settings "
                  "WHERE key = 'roster_default_template_id'"),
            gone);

  // Deleting an id that is already gone answers null too and leaves the kept template.
  EXPECT_EQ(raw("roster_templates_delete", {{"id", gone}}), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_templates"), 1);
}

} // namespace
} // namespace lumora::roster_templates_test
