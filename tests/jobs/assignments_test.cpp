/*
 * Exercises the commands that put subjects on a job's roster, one row at a time and in bulk. Both
 * forms meet the same two unique rules of job_assignments, one row per subject in a job and one
 * per stamp value in a job. They react differently: a single create answers with the error, while
 * the bulk form counts or reports the item and goes on. Each test builds its own organization,
 * jobs and subjects, then reads the roster back to see what was kept.
 */
#include <fmt/format.h>

#include "../people/fixture.hpp"

namespace lumora::people_test {
namespace {

using Assignments = CommandTest;

// An item carries its own job_id, which may disagree with the call's jobId; the bulk test uses
// this to provoke the scope error.
json item(std::int64_t job_id, std::int64_t subject, const std::string& stamp) {
  return {{"job_id", job_id}, {"subject_id", subject}, {"stamp_value", stamp}};
}

TEST_F(Assignments, BulkCreatesSkipsAndReportsPerItem) {
  std::int64_t o = org();
  std::int64_t j = job(o, "J1");
  std::int64_t other = job(o, "J2");
  std::int64_t a = subject_id(o, "P1", "a");
  std::int64_t b = subject_id(o, "P2", "b");
  std::int64_t c = subject_id(o, "P3", "c");
  std::int64_t d = subject_id(o, "P4", "d");
  // In order: a is created; a again counts as a duplicate although its stamp collides too; b fails
  // because E1 belongs to a; c carries the other job's id; d is created after both errors. That
  // gives 2 created, 1 skipped and 2 errored.
  json items = json::array({item(j, a, "E1"), item(j, a, "E1"), item(j, b, "E1"),
                            item(other, c, "E3"), item(j, d, "E4")});
  json result = ok("assignments_create_bulk", {{"jobId", j}, {"items", items}});
  EXPECT_EQ(result, json::parse(fmt::format(R"({{"created":2,"skipped_duplicate":1,"errored":2,
    "errors":[
      {{"subject_id":{0},"message":"UNIQUE constraint failed: job_assignments.job_id, job_assignments.stamp_value"}},
      {{"subject_id":{1},"message":"subject {1} carries job_id {2} but bulk is scoped to {3}"}}]}})",
                                            b, c, other, j)));
  json roster = ok("assignments_list_for_job", {{"jobId", j}});
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[0]["subject_id"], a);
  EXPECT_EQ(roster[1]["subject_id"], d);

  // Everyone already there: nothing is written.
  EXPECT_EQ(ok("assignments_create_bulk",
               {{"jobId", j}, {"items", json::array({item(j, a, "X"), item(j, d, "Y")})}}),
            json::parse(R"({"created":0,"skipped_duplicate":2,"errored":0,"errors":[]})"));
  // Compared as raw text, so the field order is part of the check. An empty list is a valid call.
  EXPECT_EQ(raw("assignments_create_bulk", {{"jobId", j}, {"items", json::array()}}),
            R"({"created":0,"skipped_duplicate":0,"errored":0,"errors":[]})");
  // A json object holds a key once, so the repeated field has to be sent as text.
  EXPECT_EQ(
      err_text(
          "assignments_create_bulk",
          fmt::format(
              R"({{"jobId":{0},"items":[{{"job_id":{0},"subject_id":{1},"stamp_value":"a","stamp_value":"b"}}]}})",
              j, c)),
      "invalid args `items` for command `assignments_create_bulk`: duplicate field `stamp_value`");
  // stamp_value is missing as well; the message names subject_id, the first one absent.
  EXPECT_EQ(
      err("assignments_create_bulk", {{"jobId", j}, {"items", json::array({{{"job_id", j}}})}}),
      "invalid args `items` for command `assignments_create_bulk`: missing field `subject_id`");
}

TEST_F(Assignments, SingleRowCommands) {
  std::int64_t o = org();
  std::int64_t j = job(o, "J1");
  // Created in reverse, so the ids run against the expected alice, Bob, carol; byte order would
  // put the capital B first.
  std::int64_t carol = subject_id(o, "P3", "carol");
  std::int64_t bob = subject_id(o, "P2", "Bob");
  std::int64_t alice = subject_id(o, "P1", "alice");
  json created = ok(
      "assignments_create",
      {{"payload",
        {{"job_id", j}, {"subject_id", carol}, {"stamp_value", "ev"}, {"secondary_code", "S"}}}});
  EXPECT_EQ(keys_of(created), (std::vector<std::string>{"id", "job_id", "subject_id", "stamp_value",
                                                        "secondary_code", "created_at"}));
  assign(j, bob, "EV"); // differs only in case: both kept
  assign(j, alice, "x");
  json list = ok("assignments_list_for_job", {{"jobId", j}});
  EXPECT_EQ(keys_of(list[0]),
            (std::vector<std::string>{"id", "job_id", "subject_id", "stamp_value", "secondary_code",
                                      "subject_external_id", "subject_display_name"}));
  EXPECT_EQ(list[0]["subject_display_name"], "alice");
  EXPECT_EQ(list[1]["subject_display_name"], "Bob");
  EXPECT_EQ(list[2]["subject_display_name"], "carol");
  EXPECT_EQ(list[2]["subject_external_id"], "P3");

  // The subject collides here, not the stamp: carol already has a row and "new" is unused. In bulk
  // the same item would be a skip.
  EXPECT_EQ(err("assignments_create",
                {{"payload", {{"job_id", j}, {"subject_id", carol}, {"stamp_value", "new"}}}}),
            "UNIQUE constraint failed: job_assignments.job_id, job_assignments.subject_id");
  EXPECT_EQ(err("assignments_create",
                {{"payload", {{"job_id", 999}, {"subject_id", carol}, {"stamp_value", "new"}}}}),
            "Job 999 not found");
  EXPECT_EQ(err("assignments_create",
                {{"payload", {{"job_id", j}, {"subject_id", 4040}, {"stamp_value", "new"}}}}),
            "Subject 4040 not found");
  // The bulk form reports them per item and goes on with the rest.
  json bulk = ok(
      "assignments_create_bulk",
      {{"jobId", 999},
       {"items", json::array({{{"job_id", 999}, {"subject_id", carol}, {"stamp_value", "a"}}})}});
  EXPECT_EQ(bulk["errors"][0]["message"], "Job 999 not found");
  // The first item fails and the second is still handled, but bob is on the roster already, so
  // nothing is created.
  bulk = ok("assignments_create_bulk",
            {{"jobId", j},
             {"items", json::array({{{"job_id", j}, {"subject_id", 4040}, {"stamp_value", "a"}},
                                    {{"job_id", j}, {"subject_id", bob}, {"stamp_value", "b"}}})}});
  EXPECT_EQ(bulk["errors"][0]["message"], "Subject 4040 not found");
  EXPECT_EQ(bulk["created"], 0) << "bob already holds an assignment";

  // secondary_code is left out and so ends as null: an update replaces the field and does not keep
  // the earlier "S".
  json updated =
      ok("assignments_update", {{"payload", {{"id", created["id"]}, {"stamp_value", "ev2"}}}});
  EXPECT_EQ(updated["stamp_value"], "ev2");
  EXPECT_TRUE(updated["secondary_code"].is_null());
  EXPECT_EQ(updated["job_id"], j);
  EXPECT_EQ(err("assignments_update", {{"payload", {{"id", 999}, {"stamp_value", "v"}}}}),
            "Assignment 999 not found after update");
  // Deleting answers null whether or not the row existed. Three rows minus carol's leaves the 2
  // counted below.
  EXPECT_EQ(raw("assignments_delete", {{"id", created["id"]}}), "null");
  EXPECT_EQ(raw("assignments_delete", {{"id", 999}}), "null");
  EXPECT_EQ(ok("assignments_list_for_job", {{"jobId", j}}).size(), 2u);
}

} // namespace
} // namespace lumora::people_test
