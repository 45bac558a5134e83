/*
 * Checks the organization commands: the shape and order of their answers, what an update keeps or
 * clears, the wording of payload errors, and what a delete takes along. The delete tests build
 * people, jobs and assignments across two organizations and then count the rows that remain. SQL
 * is used to set columns and a trigger that the helpers do not offer.
 */
#include "fixture.hpp"

namespace lumora::people_test {
namespace {

using Organizations = CommandTest;

TEST_F(Organizations, RecordKeysListOrderAndGet) {
  json created = ok("organizations_create",
                    {{"payload", {{"name", "Beta"}, {"org_type", "school"}, {"notes", nullptr}}}});
  EXPECT_EQ(keys_of(created),
            (std::vector<std::string>{"id", "name", "org_type", "notes", "stamp_templates",
                                      "created_at", "updated_at", "cloud_client_id"}));
  EXPECT_EQ(created["org_type"], "school");
  EXPECT_TRUE(created["notes"].is_null());
  org("alpha");
  json list = ok("organizations_list");
  // "alpha" was made second and sorts after "Beta" by bytes, so its first place shows that the
  // list is ordered by name with letter case ignored.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "alpha");
  EXPECT_EQ(list[1]["name"], "Beta");
  EXPECT_EQ(ok("organizations_get", {{"id", created["id"]}}), created);
  // An id that is not there is answered with null and not with an error.
  EXPECT_EQ(raw("organizations_get", {{"id", 999}}), "null");
}

TEST_F(Organizations, UpdateReplacesEveryColumnAndKeepsTheCloudLink) {
  std::int64_t id = org("Club");
  // The statement has no WHERE because the test has a single organization. The cloud id is set by
  // hand here so that the updates below have something to keep.
  sql("UPDATE organizations SET stamp_templates = '{\"version\":1}', cloud_client_id = 'c-1'");
  json kept =
      ok("organizations_update",
         {{"payload", {{"id", id}, {"name", "Club 2"}, {"stamp_templates", "{\"version\":1}"}}}});
  EXPECT_EQ(kept["stamp_templates"], "{\"version\":1}");
  EXPECT_EQ(kept["cloud_client_id"], "c-1");
  // The payload leaves stamp_templates out, and that clears it, while cloud_client_id survived an
  // update that did not name it either. An empty name is accepted as it is.
  json cleared = ok("organizations_update", {{"payload", {{"id", id}, {"name", ""}}}});
  EXPECT_TRUE(cleared["stamp_templates"].is_null());
  EXPECT_EQ(cleared["name"], "");
  EXPECT_EQ(err("organizations_update", {{"payload", {{"id", 77}, {"name", "x"}}}}),
            "Organization 77 not found after update");
  // The failed update must not have created a row for id 77.
  EXPECT_EQ(count("SELECT COUNT(*) FROM organizations"), 1);
}

TEST_F(Organizations, PayloadErrorsNameTheField) {
  // The arguments are kept as JSON text. Built as a json object, the repeated `name` would
  // collapse into one key and the duplicate check could not be reached.
  struct Case {
    const char* args;
    const char* text;
  } cases[] = {
      {R"({})", "invalid args `payload` for command `organizations_create`: command "
                "organizations_create missing required key payload"},
      {R"({"payload":{"notes":"x"}})",
       "invalid args `payload` for command `organizations_create`: missing field `name`"},
      {R"({"payload":{"name":"a","name":"b"}})",
       "invalid args `payload` for command `organizations_create`: duplicate field `name`"},
      {R"({"payload":{"name":5}})", "invalid args `payload` for command `organizations_create`: "
                                    "invalid type: integer `5`, expected a string"},
      {R"({"payload":"Club"})", "invalid args `payload` for command `organizations_create`: "
                                "invalid type: string \"Club\", expected struct NewOrganization"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err_text("organizations_create", c.args), c.text) << c.args;
  // Keys that are not fields are ignored, also when repeated.
  EXPECT_EQ(
      ok("organizations_create", json::parse(R"({"payload":{"name":"a","extra":1}})"))["name"],
      "a");
  // The text goes to the dispatcher as written, so the repeated unknown key really arrives twice.
  Answer a = h.call("organizations_create", R"({"payload":{"name":"b","x":1,"x":2}})");
  EXPECT_TRUE(a.ok) << a.text;
  // Two payloads were accepted; the five refused ones left no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM organizations"), 2);
}

// The two organizations are tied together on purpose: a person of the first is assigned to a job
// of the second. The delete has to clear the assignments of its own people wherever the job
// belongs, and leave the rest of the other organization alone.
TEST_F(Organizations, DeleteRemovesAssignmentsThatWouldBlockTheCascade) {
  std::int64_t mine = org("Mine");
  std::int64_t other = org("Other");
  std::int64_t cat = category(mine, "Boys");
  std::int64_t sub = team(cat, "U12");
  std::int64_t kid = subject_id(mine, "P1", "Kid", {{"category_id", cat}, {"subcategory_id", sub}});
  std::int64_t their_kid = subject_id(other, "P1", "Their kid");
  std::int64_t my_job = job(mine, "J1");
  std::int64_t their_job = job(other, "J2");
  assign(my_job, kid, "E1");
  assign(their_job, kid, "E2");       // my subject on their job
  assign(their_job, their_kid, "E3"); // stays
  // The kit row hangs on the other organization's job but names a category of the deleted one, so
  // it must go although its job stays.
  sql("INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (" + std::to_string(their_job) +
      ", " + std::to_string(cat) + ", 255)");

  EXPECT_EQ(raw("organizations_delete", {{"id", mine}}), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM organizations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM categories"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subcategories"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_team_kit"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);
  // Of the three assignments E1 and E2 belonged to the deleted person; E3 joins two rows of the
  // other organization and remains.
  EXPECT_EQ(ok("assignments_list_for_job", {{"jobId", their_job}}).size(), 1u);
  EXPECT_EQ(raw("organizations_delete", {{"id", mine}}), "null");

  // Ids only grow, also after the newest row went.
  std::int64_t next = org("Next");
  EXPECT_GT(next, other);
  // The newest row is deleted before the next insert. A plain SQLite row id is the largest one
  // present plus one, so it would be handed out again here, and an old reference could then point
  // at a new organization.
  ok("organizations_delete", {{"id", next}});
  EXPECT_GT(org("After"), next);
}

// The trigger lets the work before the organization delete happen and then aborts it. The
// assignment can still be there just if both deletes share one transaction.
TEST_F(Organizations, FailedDeleteRollsBackTheAssignmentDelete) {
  std::int64_t id = org("Mine");
  std::int64_t kid = subject_id(id, "P1", "Kid");
  assign(job(id, "J1"), kid, "E1");
  sql("CREATE TRIGGER refuse BEFORE DELETE ON organizations BEGIN SELECT RAISE(ABORT, 'kept'); "
      "END;");
  EXPECT_EQ(err("organizations_delete", {{"id", id}}), "kept");
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments"), 1);
}

} // namespace
} // namespace lumora::people_test
