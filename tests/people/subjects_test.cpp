/*
 * Runs the subjects commands by name with JSON arguments and checks both the answers and the rows
 * left behind. Fixture helpers create organizations, categories, teams and subjects first; then ok
 * yields an answer as JSON, raw its exact text and err the error message. Direct SQL sets up rows
 * and triggers that force a failure partway through a command, and counts what survived. Several
 * of those counts cover whole tables, so the tests rely on starting with no subjects of their own.
 */
#include <fmt/format.h>

#include "fixture.hpp"

namespace lumora::people_test {
namespace {

using Subjects = CommandTest;

// SQLite names the index in this message only when the index contains expressions; for plain
// columns it lists table and column names instead. Renaming the index or rebuilding it over bare
// columns would therefore change the text users of this constant compare against.
constexpr const char* kUnique = "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'";

TEST_F(Subjects, CreateStoresFieldsAsTheRecordSays) {
  std::int64_t o = org();
  json s = subject(
      o, " P1 ", "Ann",
      {{"jersey_number", ""}, {"team_or_group", ""}, {"position", " "}, {"is_staff", true}});
  // The comparison is ordered, so adding, renaming or moving a field of the record fails here.
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{
                            "id", "external_id", "display_name", "organization_id", "grade_or_year",
                            "team_or_group", "is_staff", "notes", "category_id", "subcategory_id",
                            "thumbnail_path", "jersey_number", "position", "reference",
                            "created_at", "updated_at"}));
  // Text is stored untrimmed. An empty jersey_number turns into null, yet an empty team_or_group
  // stays an empty string and a position of one space is kept, so neither blank text nor every
  // empty field is normalized.
  EXPECT_EQ(s["external_id"], " P1 ");
  EXPECT_TRUE(s["jersey_number"].is_null());
  EXPECT_EQ(s["team_or_group"], "");
  EXPECT_EQ(s["position"], " ");
  EXPECT_EQ(s["is_staff"], true);
  EXPECT_EQ(ok("subjects_get", {{"id", s["id"]}}), s);
  // Looking up an unknown id succeeds with null; it is not an error.
  EXPECT_EQ(raw("subjects_get", {{"id", 12345}}), "null");
  EXPECT_EQ(
      err("subjects_create",
          {{"payload", {{"external_id", "x"}, {"display_name", "x"}, {"organization_id", o}}}}),
      "invalid args `payload` for command `subjects_create`: missing field `is_staff`");
}

// The same Person ID is allowed again once organization, category or team differs. A missing
// category or team counts as a value of its own: two subjects without a category collide, although
// a plain SQLite unique index treats nulls as distinct, while a category without a team does not
// clash with the same category plus a team.
TEST_F(Subjects, PersonIdIsUniquePerCategoryAndTeamBucket) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t1 = team(c, "A");
  std::int64_t t2 = team(c, "B");
  std::int64_t other = org("Other");
  struct Case {
    const char* name;
    json first, second; // extra fields of the two subjects
    std::int64_t second_org;
    bool collides;
  } cases[] = {
      {"both without category", json::object(), json::object(), o, true},
      {"same category and team",
       {{"category_id", c}, {"subcategory_id", t1}},
       {{"category_id", c}, {"subcategory_id", t1}},
       o,
       true},
      {"two teams of one category",
       {{"category_id", c}, {"subcategory_id", t1}},
       {{"category_id", c}, {"subcategory_id", t2}},
       o,
       false},
      {"category and its team",
       {{"category_id", c}},
       {{"category_id", c}, {"subcategory_id", t1}},
       o,
       false},
      {"other organization", json::object(), json::object(), other, false},
  };
  int n = 0;
  for (const Case& k : cases) {
    // A fresh Person ID per row (P1, P2 and so on) keeps subjects left by earlier rows from
    // colliding with this one.
    std::string pid = "P" + std::to_string(++n);
    subject(o, pid, "first", k.first);
    json payload{{"external_id", pid},
                 {"display_name", "second"},
                 {"organization_id", k.second_org},
                 {"is_staff", false}};
    payload.update(k.second);
    // Called directly because the table decides whether success or failure is expected, and the
    // answer carries both the flag and the text.
    Answer a = h.call("subjects_create", json{{"payload", payload}}.dump());
    EXPECT_EQ(!a.ok, k.collides) << k.name << ": " << a.text;
    if (k.collides) {
      EXPECT_EQ(a.text, kUnique) << k.name;
    }
  }
  EXPECT_EQ(err("subjects_create", {{"payload",
                                     {{"external_id", "Z"},
                                      {"display_name", "z"},
                                      {"organization_id", 999},
                                      {"is_staff", false}}}}),
            "Organization 999 not found");
}

TEST_F(Subjects, UpdateSetsElevenFieldsAndNeverTheOrganization) {
  std::int64_t o = org();
  json s = subject(o, "P1", "Ann", {{"notes", "n"}, {"jersey_number", "7"}});
  json u = ok("subjects_update", {{"payload",
                                   {{"id", s["id"]},
                                    {"external_id", "P9"},
                                    {"display_name", "Anna"},
                                    {"is_staff", false},
                                    {"organization_id", 555},
                                    {"reference", ""}}}});
  // An update replaces the record instead of merging into it: notes and jersey_number, left out of
  // the payload, lose "n" and "7". An organization_id in the payload is ignored without an error,
  // so 555 need not exist.
  EXPECT_EQ(u["external_id"], "P9");
  EXPECT_EQ(u["organization_id"], o);
  EXPECT_TRUE(u["notes"].is_null());
  EXPECT_TRUE(u["jersey_number"].is_null());
  EXPECT_TRUE(u["reference"].is_null());
  EXPECT_EQ(
      err("subjects_update",
          {{"payload",
            {{"id", 31337}, {"external_id", "P"}, {"display_name", "D"}, {"is_staff", false}}}}),
      "Subject 31337 not found after update");
}

TEST_F(Subjects, DeleteTakesTheAssignmentAlongAndKeepsDetections) {
  std::int64_t o = org();
  std::int64_t kid = subject_id(o, "P1", "Kid");
  std::int64_t j = job(o, "J1");
  assign(j, kid, "E1");
  // The second statement inserts one detection per row of job_photos, so the expected count of 1
  // further down depends on there being a single photo.
  sql("INSERT INTO job_photos (job_id, file_path) VALUES (" + std::to_string(j) +
      ", '/p/1.jpg');"
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
      "matched_subject_id) SELECT id, 0, 0, 1, 1, X'00', " +
      std::to_string(kid) + " FROM job_photos;");
  EXPECT_EQ(raw("subjects_delete", {{"id", kid}}), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE matched_subject_id IS NULL"), 1);
  // Deleting an id that is already gone succeeds as well.
  EXPECT_EQ(raw("subjects_delete", {{"id", kid}}), "null");
  // The table is empty at this point, and SQLite without AUTOINCREMENT would pick one above the
  // largest id present, starting over. P1 is also free again after the delete.
  EXPECT_GT(subject_id(o, "P1", "Kid again"), kid); // ids are not reused
}

TEST_F(Subjects, BulkDeleteCountsAndRollsBackOnFailure) {
  std::int64_t o = org();
  std::int64_t a = subject_id(o, "A", "a");
  std::int64_t b = subject_id(o, "B", "b");
  std::int64_t c = subject_id(o, "C", "c");
  ok("subjects_delete", {{"id", b}});
  // The answer counts rows really deleted, not ids passed: b is already gone, so three ids give 2.
  EXPECT_EQ(raw("subjects_delete_bulk", {{"ids", {a, b, c}}}), "2");
  EXPECT_EQ(raw("subjects_delete_bulk", {{"ids", json::array()}}), "0");

  std::int64_t d = subject_id(o, "D", "d");
  std::int64_t e = subject_id(o, "E", "e");
  // D stands before E in the list, so a delete of D has to be undone when the trigger aborts on E.
  // A, B and C are gone by now, hence a count of 2 means both D and E are still there.
  sql("CREATE TRIGGER keep_e BEFORE DELETE ON subjects WHEN OLD.external_id = 'E' BEGIN "
      "SELECT RAISE(ABORT, 'E stays'); END;");
  EXPECT_EQ(err("subjects_delete_bulk", {{"ids", {d, e}}}), "E stays");
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 2);
}

TEST_F(Subjects, MoveSkipsTakenPersonIdsAndCommitsTheRest) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t dest = team(c, "U12", " Hawks ");
  subject_id(o, "P2", "Already there", {{"category_id", c}, {"subcategory_id", dest}});
  std::int64_t a = subject_id(o, "P1", "Ann", {{"team_or_group", "Own team"}});
  std::int64_t b = subject_id(o, "P2", "Bob");
  std::int64_t d = subject_id(o, "P3", "Dee");
  // Ann and Dee move, giving 2. Bob's P2 is taken in the destination, so he is reported by display
  // name and stays put. The unknown id 999 is neither counted nor reported.
  json result = ok(
      "subjects_move_bulk",
      {{"ids", {a, b, 999, d}}, {"organizationId", o}, {"categoryId", c}, {"subcategoryId", dest}});
  EXPECT_EQ(result, json::parse(R"({"moved":2,"skipped":["Bob"]})"));
  json ann = ok("subjects_get", {{"id", a}});
  EXPECT_EQ(ann["subcategory_id"], dest);
  EXPECT_EQ(ann["team_or_group"], " Hawks "); // the team's name as stored
  EXPECT_TRUE(ok("subjects_get", {{"id", b}})["subcategory_id"].is_null());

  // A team name of only spaces clears team_or_group to null, replacing the " Hawks " set by the
  // previous move, whereas a name with other characters keeps its surrounding spaces.
  std::int64_t blank = team(c, "Blank", "  ");
  ok("subjects_move_bulk",
     {{"ids", {a}}, {"organizationId", o}, {"categoryId", c}, {"subcategoryId", blank}});
  EXPECT_TRUE(ok("subjects_get", {{"id", a}})["team_or_group"].is_null());
  EXPECT_EQ(raw("subjects_move_bulk", {{"ids", json::array()}, {"organizationId", o}}),
            R"({"moved":0,"skipped":[]})");
}

TEST_F(Subjects, MoveChangesOrganizationAndRollsBackOnAnyOtherFailure) {
  std::int64_t o = org();
  std::int64_t other = org("Other");
  std::int64_t a = subject_id(o, "P1", "Ann");
  std::int64_t b = subject_id(o, "P2", "Bob");
  json moved = ok("subjects_move_bulk", {{"ids", {a}}, {"organizationId", other}});
  EXPECT_EQ(moved["moved"], 1);
  EXPECT_EQ(ok("subjects_get", {{"id", a}})["organization_id"], other);

  // A failure that is not a constraint undoes every subject of the move.
  sql("CREATE TRIGGER overflow BEFORE UPDATE ON subjects WHEN NEW.external_id = 'P2' BEGIN "
      "SELECT abs(-9223372036854775807 - 1); END;");
  // The abs call overflows on the smallest 64-bit integer, which SQLite raises as a general error.
  // RAISE(ABORT) would not do here, since SQLite reports it as a constraint failure. The trigger
  // fires for Bob only, so Ann, listed before him, must be returned to the other organization.
  EXPECT_EQ(err("subjects_move_bulk", {{"ids", {a, b}}, {"organizationId", o}}),
            "integer overflow");
  EXPECT_EQ(ok("subjects_get", {{"id", a}})["organization_id"], other);
}

// A category or team of another organization would list the subject there.
TEST_F(Subjects, CategoriesAndTeamsOfAnotherOrganizationAreRefused) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t = team(c, "U12", "Hawks");
  std::int64_t other = org("Other");
  std::int64_t oc = category(other, "Girls");
  std::int64_t ot = team(oc, "U14", "Owls");
  std::int64_t ann = subject_id(o, "P1", "Ann", {{"category_id", c}});
  auto refused_category = fmt::format("Category {} belongs to another organization", oc);
  auto refused_team = fmt::format("Subcategory {} belongs to another organization", ot);
  struct Case {
    json place; // category and team fields
    // With both a foreign category and a foreign team the category is named, so it is checked
    // first. A foreign team is refused even when no category is given.
    std::string error;
  } cases[] = {
      {{{"category_id", oc}}, refused_category},
      {{{"category_id", oc}, {"subcategory_id", ot}}, refused_category},
      {{{"category_id", c}, {"subcategory_id", ot}}, refused_team},
      {{{"subcategory_id", ot}}, refused_team},
      {{{"category_id", 4040}}, "Category 4040 not found"},
      {{{"category_id", c}, {"subcategory_id", 4041}}, "Subcategory 4041 not found"},
  };
  for (const Case& k : cases) {
    json create{{"external_id", "P9"},
                {"display_name", "New"},
                {"organization_id", o},
                {"is_staff", false}};
    create.update(k.place);
    EXPECT_EQ(err("subjects_create", {{"payload", create}}), k.error) << k.place;
    // Ann's own category is left out on purpose: an update clears omitted fields, so a refused one
    // that still wrote would show up in the category check after the loop.
    json update{{"id", ann}, {"external_id", "P1"}, {"display_name", "Ann"}, {"is_staff", false}};
    update.update(k.place);
    EXPECT_EQ(err("subjects_update", {{"payload", update}}), k.error) << k.place;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 1);
  EXPECT_EQ(ok("subjects_get", {{"id", ann}})["category_id"], c);
  // Its own category and team still work, and so does no category at all.
  json placed{{"id", ann},         {"external_id", "P1"}, {"display_name", "Ann"},
              {"is_staff", false}, {"category_id", c},    {"subcategory_id", t}};
  EXPECT_EQ(ok("subjects_update", {{"payload", placed}})["subcategory_id"], t);

  // A move reports each subject it leaves in place, as for a taken Person ID.
  std::int64_t bob = subject_id(o, "P2", "Bob");
  // On a move, a foreign category skips subjects instead of failing the command as create and
  // update do. The unknown 999 again goes unreported.
  EXPECT_EQ(ok("subjects_move_bulk",
               {{"ids", {ann, 999, bob}}, {"organizationId", o}, {"categoryId", oc}}),
            json::parse(R"({"moved":0,"skipped":["Ann","Bob"]})"));
  EXPECT_EQ(ok("subjects_move_bulk",
               {{"ids", {ann}}, {"organizationId", o}, {"categoryId", c}, {"subcategoryId", ot}}),
            json::parse(R"({"moved":0,"skipped":["Ann"]})"));
  EXPECT_EQ(ok("subjects_get", {{"id", ann}})["subcategory_id"], t);
  // Category and team are checked against the target organization, not the subject's current one,
  // so the pair refused above is accepted once organizationId matches it.
  EXPECT_EQ(ok("subjects_move_bulk", {{"ids", {ann, bob}},
                                      {"organizationId", other},
                                      {"categoryId", oc},
                                      {"subcategoryId", ot}}),
            json::parse(R"({"moved":2,"skipped":[]})"));
  EXPECT_EQ(ok("subjects_get", {{"id", bob}})["organization_id"], other);
  // A missing target organization fails the whole command rather than skipping subjects.
  EXPECT_EQ(err("subjects_move_bulk", {{"ids", {ann}}, {"organizationId", 777}}),
            "Organization 777 not found");
}

TEST_F(Subjects, CountsAndListsByOrganization) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  subject_id(o, "1", "bob");
  subject_id(o, "2", "Alice", {{"category_id", c}});
  subject_id(org("Other"), "3", "carol");
  // The count spans all organizations, while the list below leaves out carol.
  EXPECT_EQ(raw("subjects_count", json::object()), "3");
  json list = ok("subjects_list_by_org", {{"organizationId", o}});
  // Asserted so that the test stops before indexing a list of the wrong size.
  ASSERT_EQ(list.size(), 2u);
  // bob was created first, so Alice leading shows that the list does not follow creation order.
  EXPECT_EQ(list[0]["display_name"], "Alice");
  EXPECT_EQ(list[1]["display_name"], "bob");
}

} // namespace
} // namespace lumora::people_test
