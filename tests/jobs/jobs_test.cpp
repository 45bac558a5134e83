/*
 * Covers the life of a job through its commands: creation with what it inherits, record fields and
 * list order, updates, lookup by source folder, discarding, and the settings behind automatic
 * matching. Tests drop to SQL for states they need in advance, such as old timestamps, processed
 * photos or a failing trigger. The source folder ties several commands together: jobs_create
 * copies from earlier jobs with the same folder, and jobs_for_source_folder ranks the jobs that
 * share one. Both compare the string exactly, so a trailing slash makes another folder.
 */
#include <fmt/format.h>

#include "../people/fixture.hpp"
#include "log_capture.hpp"

namespace lumora::people_test {
namespace {

using Jobs = CommandTest;

// Reads and writes the kit by SQL, so the inheritance tests see the stored rows and the flag
// themselves.
class JobsWithKit : public CommandTest {
protected:
  void kit(std::int64_t job_id, std::int64_t category_id, std::int64_t rgb, bool filter) {
    // The flag is written both ways because rows and switch are separate: a job can hold kit rows
    // with the filter off, and the B1 case below copies just that.
    sql(fmt::format("INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES ({}, {}, {});"
                    "UPDATE jobs SET team_color_filter_enabled = {} WHERE id = {};",
                    job_id, category_id, rgb, filter ? 1 : 0, job_id));
  }
  std::int64_t kit_rows(std::int64_t job_id) {
    return count(fmt::format("SELECT COUNT(*) FROM job_team_kit WHERE job_id = {}", job_id));
  }
  std::int64_t filter(std::int64_t job_id) {
    return count(fmt::format("SELECT team_color_filter_enabled FROM jobs WHERE id = {}", job_id));
  }
  // Stamp values are enough to identify a row here: the inheritance test names the source job in
  // them, so a copied row tells where it came from.
  std::vector<std::string> roster(std::int64_t job_id) {
    std::vector<std::string> out;
    for (const json& a : ok("assignments_list_for_job", {{"jobId", job_id}}))
      out.push_back(a["stamp_value"]);
    return out;
  }
};

TEST_F(JobsWithKit, CreateInheritsRosterAndKitFromTheNewestEarlierJobsOfTheFolder) {
  lumora::testing::LogCapture logs;
  std::int64_t mine = org("Mine");
  std::int64_t theirs = org("Theirs");
  std::int64_t cat = category(mine, "Boys");
  std::int64_t s1 = subject_id(mine, "P1", "One");
  std::int64_t s2 = subject_id(mine, "P2", "Two");
  const std::string folder = "/shoots/a";

  std::int64_t j1 = job(mine, "J1", folder);
  // The late shoot date would put J1 ahead if dates decided which job is newest; the roster still
  // comes from J2, which was created later. The folder is sent again because an update that omits
  // source_folder clears it.
  ok("jobs_update", {{"payload",
                      {{"id", j1},
                       {"external_id", "J1"},
                       {"name", "J1"},
                       {"shoot_date", "2030-01-01"},
                       {"source_folder", folder}}}});
  assign(j1, s1, "from-j1");
  // Newer, of another organization, with a roster of its own and no kit.
  std::int64_t j2 = job(theirs, "J2", folder, false);
  assign(j2, s2, "from-j2");
  // This has to come after J2 is created. The kit is copied whatever inheritRoster says, so J2
  // would otherwise take J1's kit, and the roster and the kit would no longer have different
  // sources.
  kit(j1, cat, 0xFF0000, true);

  std::int64_t j3 = job(mine, "J3", folder); // inheritRoster absent: true
  // The roster comes from J2 and the kit from J1: each is looked up on its own, in the newest
  // earlier job of the folder that has one. That J2 belongs to another organization does not
  // matter.
  EXPECT_EQ(roster(j3), std::vector<std::string>{"from-j2"});
  EXPECT_EQ(kit_rows(j3), 1);
  EXPECT_EQ(filter(j3), 1);
  EXPECT_TRUE(logs.contains(
      fmt::format("jobs_create {}: inherited 1 roster assignment(s) from prior job for folder {}",
                  j3, folder)));
  EXPECT_TRUE(logs.contains(fmt::format(
      "jobs_create {}: inherited 1 team kit color(s) from prior job for folder {}", j3, folder)));

  std::int64_t j4 = job(mine, "J4", folder, false);
  EXPECT_TRUE(roster(j4).empty());
  EXPECT_EQ(kit_rows(j4), 1); // kit whatever inheritRoster says
  EXPECT_EQ(filter(j4), 1);

  // Without a folder there is nothing to match, so asking for the roster has no effect.
  std::int64_t j5 = job(mine, "J5", nullptr, true);
  EXPECT_TRUE(roster(j5).empty());
  EXPECT_EQ(kit_rows(j5), 0);
  std::int64_t j6 = job(mine, "J6", folder + "/", true); // compared exactly
  EXPECT_TRUE(roster(j6).empty());
  EXPECT_EQ(kit_rows(j6), 0);

  // The kit filter follows the source job: off there, off here.
  std::int64_t b1 = job(mine, "B1", "/shoots/b");
  kit(b1, cat, 0x00FF00, false);
  std::int64_t b2 = job(mine, "B2", "/shoots/b");
  EXPECT_EQ(kit_rows(b2), 1);
  EXPECT_EQ(filter(b2), 0);
}

TEST_F(JobsWithKit, InheritanceFailureOnlyLogs) {
  lumora::testing::LogCapture logs;
  std::int64_t o = org();
  std::int64_t s = subject_id(o, "P1", "One");
  std::int64_t j1 = job(o, "J1", "/f");
  // This row must be stored before the trigger exists, since the trigger refuses inserts into
  // job_assignments from then on.
  assign(j1, s, "E1");
  sql("CREATE TRIGGER refuse BEFORE INSERT ON job_assignments BEGIN SELECT RAISE(ABORT, 'no "
      "copies'); END;");
  // The job is created and answered even though its roster copy aborts; the failure shows up as a
  // log line that carries the trigger's message.
  json created = ok(
      "jobs_create",
      {{"payload",
        {{"external_id", "J2"}, {"name", "n"}, {"organization_id", o}, {"source_folder", "/f"}}}});
  EXPECT_TRUE(roster(created["id"]).empty());
  EXPECT_TRUE(logs.contains(
      fmt::format("jobs_create {}: roster inherit skipped: no copies", created["id"].get<int>())));
}

TEST_F(Jobs, RecordListsAndErrors) {
  std::int64_t o = org();
  json created = ok("jobs_create", {{"payload",
                                     {{"external_id", "J1"},
                                      {"name", "Game"},
                                      {"organization_id", o},
                                      {"shoot_date", "2000-01-01"}}}});
  EXPECT_EQ(keys_of(created),
            (std::vector<std::string>{"id", "external_id", "name", "organization_id", "shoot_date",
                                      "status", "source_folder", "notes", "stamp_templates",
                                      "aws_enabled", "created_at", "updated_at", "completed_at"}));
  EXPECT_EQ(created["status"], "draft");
  EXPECT_EQ(created["aws_enabled"], false);
  // The external id is unique within an organization; further down, another organization takes J1
  // without an error.
  EXPECT_EQ(err("jobs_create",
                {{"payload", {{"external_id", "J1"}, {"name", "Again"}, {"organization_id", o}}}}),
            "UNIQUE constraint failed: jobs.organization_id, jobs.external_id");
  // The dates 2000 and 2999 lie on either side of the present, so a job without a date, placed by
  // its creation time, falls between them in a list that runs from latest to earliest.
  std::int64_t undated = job(o, "J2");
  std::int64_t later = ok("jobs_create", {{"payload",
                                           {{"external_id", "J3"},
                                            {"name", "Later"},
                                            {"organization_id", o},
                                            {"shoot_date", "2999-01-01"}}}})["id"];
  job(org("Other"), "J1");
  json all = ok("jobs_list");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["id"], later);
  json mine = ok("jobs_list_by_org", {{"organizationId", o}});
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[1]["id"], undated); // keyed by its creation time
  EXPECT_EQ(mine[2]["id"], created["id"]);
  // For get and delete a missing job is null, not an error; create does refuse an unknown
  // organization.
  EXPECT_EQ(raw("jobs_get", {{"id", 999}}), "null");
  EXPECT_EQ(raw("jobs_delete", {{"id", 999}}), "null");
  EXPECT_EQ(err("jobs_create",
                {{"payload", {{"external_id", "J9"}, {"name", "n"}, {"organization_id", 999}}}}),
            "Organization 999 not found");
}

TEST_F(Jobs, UpdateKeepsStatusAndFlagUnlessGiven) {
  std::int64_t o = org();
  std::int64_t j = job(o, "J1", "/f");
  // The stored time has whole seconds. Left at the current time, an update within the same second
  // would look like no change.
  sql("UPDATE jobs SET notes = 'n', updated_at = '2000-01-01 00:00:00'");
  // notes and source_folder are left out and end up null, so a caller has to send back the values
  // it wants to keep. status and aws_enabled behave differently, as the second update shows.
  json u = ok("jobs_update", {{"payload",
                               {{"id", j},
                                {"external_id", "J1"},
                                {"name", "x"},
                                {"status", "active"},
                                {"aws_enabled", true}}}});
  EXPECT_EQ(u["status"], "active");
  EXPECT_EQ(u["aws_enabled"], true);
  EXPECT_TRUE(u["notes"].is_null());
  EXPECT_TRUE(u["source_folder"].is_null());
  EXPECT_NE(u["updated_at"], "2000-01-01 00:00:00");
  EXPECT_TRUE(u["completed_at"].is_null());
  // A null status and an absent aws_enabled both keep what is stored.
  json kept =
      ok("jobs_update",
         {{"payload", {{"id", j}, {"external_id", "J1"}, {"name", "y"}, {"status", nullptr}}}});
  EXPECT_EQ(kept["status"], "active");
  EXPECT_EQ(kept["aws_enabled"], true);
  EXPECT_EQ(err("jobs_update", {{"payload", {{"id", 99}, {"external_id", "J"}, {"name", "n"}}}}),
            "Job 99 not found");
}

TEST_F(Jobs, ForSourceFolderRanksFinishedThenHalfDoneThenUntouched) {
  std::int64_t o = org();
  const std::string folder = "/shoots/day1";
  std::int64_t a = job(o, "A", folder);
  std::int64_t b = job(o, "B", folder);
  std::int64_t c = job(o, "C", folder);
  std::int64_t d = job(o, "D", folder);
  job(o, "E", "/shoots/other");
  // Processed photos per job: A has 2 of 2, B has 1 of 2, D has 0 of 1, and C has no photos. The
  // answer runs A, B, D, C, while the jobs were created A, B, C, D.
  sql(fmt::format("INSERT INTO job_photos (job_id, file_path, processed_at) VALUES "
                  "({0}, '/1', '2024-01-01'), ({0}, '/2', '2024-01-01'), "
                  "({1}, '/1', '2024-01-01'), ({1}, '/2', NULL), ({2}, '/1', NULL)",
                  a, b, d));
  std::vector<std::int64_t> ids;
  for (const json& j : ok("jobs_for_source_folder", {{"path", folder}}))
    ids.push_back(j["id"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{a, b, d, c}));
  EXPECT_EQ(raw("jobs_for_source_folder", {{"path", folder + "/"}}), "[]");
}

TEST_F(Jobs, DiscardUnprocessedOnlyWhileNothingWasProcessed) {
  std::int64_t o = org();
  std::int64_t processed = job(o, "P");
  std::int64_t with_face = job(o, "F");
  std::int64_t untouched = job(o, "U");
  // `processed` has one finished photo of two, which is enough to block the discard. `with_face`
  // has no processed_at, but its detected face blocks it as well. `untouched` has photos with
  // neither.
  sql(fmt::format("INSERT INTO job_photos (job_id, file_path, processed_at) VALUES "
                  "({0}, '/1', NULL), ({0}, '/2', '2024-01-01'), ({1}, '/1', NULL), "
                  "({2}, '/1', NULL), ({2}, '/2', NULL);"
                  "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                  "embedding) SELECT id, 0, 0, 1, 1, X'00' FROM job_photos WHERE job_id = {1};",
                  processed, with_face, untouched));
  EXPECT_EQ(raw("jobs_discard_unprocessed", {{"id", processed}}), "false");
  EXPECT_EQ(raw("jobs_discard_unprocessed", {{"id", with_face}}), "false");
  EXPECT_EQ(raw("jobs_discard_unprocessed", {{"id", untouched}}), "true");
  // An unknown id answers false too, so false does not prove that the job exists.
  EXPECT_EQ(raw("jobs_discard_unprocessed", {{"id", 999}}), "false");
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 2);
  // The photo rows go with the discarded job; those of a refused job stay.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM job_photos WHERE job_id = {}", untouched)), 0);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM job_photos WHERE job_id = {}", processed)), 2);
}

TEST_F(Jobs, MatchingOverrides) {
  std::int64_t j = job(org(), "J1");
  // Levels are lower case and compared exactly, so "Low" is refused.
  EXPECT_EQ(err("jobs_set_confidence_level", {{"id", j}, {"level", "Low"}}),
            "unknown Required confidence: Low");
  EXPECT_EQ(err("jobs_set_confidence_level", {{"id", 999}, {"level", "medium"}}), "no job 999");
  EXPECT_EQ(err("jobs_set_match_scope", {{"id", j}, {"scope", "team"}}),
            "unknown Tagwise scope: team");
  EXPECT_EQ(err("jobs_set_match_scope", {{"id", 999}, {"scope", nullptr}}), "no job 999");
  // With a known old time in place, the query below can show that setting an override leaves
  // updated_at alone, unlike jobs_update.
  sql("UPDATE jobs SET updated_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(raw("jobs_set_confidence_level", {{"id", j}, {"level", "high"}}), "null");
  EXPECT_EQ(raw("jobs_set_match_scope", {{"id", j}, {"scope", "global"}}), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE confidence_level = 'high' AND match_scope = "
                  "'global' AND updated_at = '2000-01-01 00:00:00'"),
            1);
  // An explicit null and a missing argument both clear the override.
  ok("jobs_set_confidence_level", {{"id", j}, {"level", nullptr}});
  ok("jobs_set_match_scope", {{"id", j}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE confidence_level IS NULL AND match_scope IS "
                  "NULL"),
            1);
}

TEST_F(Jobs, AutoThresholdIsTheWidenedSinglePrecisionValue) {
  std::int64_t j = job(org(), "J1");
  // `answer` is the exact JSON text. 0.35 has no exact float form: the nearest one, widened to
  // double, prints as 0.3499999940395355, while 0.5 is exact and prints short.
  struct Case {
    const char* level; // nullptr: none
    const char* settings;
    const char* answer;
  } cases[] = {
      {nullptr, "", "0.3499999940395355"},
      {"low", "", "0.3499999940395355"},
      {"medium", "", "0.44999998807907104"},
      {"high", "", "0.5"},
      {"Medium", "", "0.3499999940395355"},
      {"medium ", "", "0.3499999940395355"},
      {nullptr, "UPDATE settings SET value = '0.9' WHERE key = 'auto_stamp_threshold';",
       "0.8999999761581421"},
      {nullptr, "UPDATE settings SET value = ' 0.5' WHERE key = 'auto_stamp_threshold';",
       "0.3499999940395355"},
      {nullptr, "UPDATE settings SET value = 'inf' WHERE key = 'auto_stamp_threshold';", "null"},
      {"high", "UPDATE settings SET value = '1.01' WHERE key = 'auto_stamp_threshold';",
       "1.0099999904632568"},
      {"low", "INSERT INTO settings (key, value) VALUES ('auto_approve_enabled', 'false');",
       "1.0099999904632568"},
      {"medium", "INSERT INTO settings (key, value) VALUES ('auto_approve_enabled', 'no');",
       "0.44999998807907104"},
      {"high", "DELETE FROM settings WHERE key = 'auto_stamp_threshold';", "0.5"},
      // "true" does not outvote a stored threshold that no score reaches.
      {"high",
       "UPDATE settings SET value = '1.01' WHERE key = 'auto_stamp_threshold';"
       "INSERT INTO settings (key, value) VALUES ('auto_approve_enabled', 'true');",
       "1.0099999904632568"},
  };
  // Medium gives 0.45 and high 0.5; no level, or an unknown spelling such as "Medium", falls back
  // to the setting. A setting that does not parse, like ' 0.5' with its space, gives 0.35. A
  // setting of 1.01 beats the level high, and auto_approve_enabled 'false' gives 1.01 even for
  // low, but 'no' changes nothing. Infinity has no JSON number, so it is answered as null.
  for (const Case& c : cases) {
    // Both keys are reset so that a case does not start from the settings of the one before.
    sql("DELETE FROM settings WHERE key IN ('auto_stamp_threshold', 'auto_approve_enabled');"
        "INSERT INTO settings (key, value) VALUES ('auto_stamp_threshold', '0.35');");
    sql(c.settings);
    {
      // Stored directly because jobs_set_confidence_level refuses unknown names, and some cases
      // need one in the row. The block ends the life of `w` before the command runs.
      db::Value level = c.level ? db::Value(std::string(c.level)) : db::Value(nullptr);
      auto w = h.app.db->writer();
      db::execute(w.conn(), "UPDATE jobs SET confidence_level = ?1", {level});
    }
    EXPECT_EQ(raw("jobs_auto_threshold", {{"id", j}}), c.answer)
        << (c.level ? c.level : "none") << " / " << c.settings;
  }
  // An id that no job has gets the global value.
  sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('auto_stamp_threshold', '0.25')");
  EXPECT_EQ(raw("jobs_auto_threshold", {{"id", 999}}), "0.25");
}

} // namespace
} // namespace lumora::people_test
