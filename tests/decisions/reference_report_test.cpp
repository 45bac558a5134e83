// The references switch and the old-against-new agreement report of a job.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"

namespace lumora::decisions_test {
namespace {

// Checks the switch that labs_status reports and the figures that labs_reference_report draws from
// match_shadow_log and face_embeddings. The constructor seeds two jobs, three subjects and their
// references; the tests add settings or log rows by SQL and read the result through the
// dispatcher. Expected counts depend on both the seeded references and the log rows, so a change
// to either has to be carried into the assertions.
class ReferenceReport : public lumora::testing::CommandDbTest {
protected:
  ReferenceReport() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {
    // A source path starting with "alternate:" counts as an alternate, even without a detection
    // id; a null or plain path counts as a headshot. Ann has one of each, Ben two alternates, and
    // Cy only a headshot, which keeps Cy out of the report.
    sql("INSERT INTO organizations (name) VALUES ('Club');"
        "INSERT INTO jobs (external_id, name, organization_id) VALUES ('J1', 'Final', 1), "
        "('J2', 'Other', 1);"
        "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
        "('P1', 'Ann', 1), ('P2', 'Ben', 1), ('P3', 'Cy', 1);"
        "INSERT INTO job_photos (job_id, file_path) VALUES (1, '/j/a.jpg');"
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES "
        "(1, zeroblob(8), NULL), (1, zeroblob(8), 'alternate:detection_id=1'), "
        "(2, zeroblob(8), 'alternate:x'), (2, zeroblob(8), 'alternate:y'), "
        "(3, zeroblob(8), '/h.jpg');");
  }
  void sql(const std::string& script) { h.app.db->writer()->exec_script(script); }
};

TEST_F(ReferenceReport, TheSwitchIsOnUnlessExactlyTurnedOff) {
  // No settings row has been written yet, so this is the default.
  EXPECT_EQ(ok("labs_status"), json::parse(R"({"references_v2":true})"));
  const std::pair<const char*, bool> cases[] = {{"0", false},    {"off", false}, {"false", false},
                                                {"False", true}, {"no", true},   {"", true}};
  // The upsert replaces the value on each turn, and the inner block releases the writer before the
  // command runs. Matching is exact: "False" differs from "false" only in case and leaves the
  // switch on.
  for (const auto& [value, on] : cases) {
    {
      auto w = h.app.db->writer();
      db::execute(w.conn(),
                  "INSERT INTO settings (key, value) VALUES ('references_v2_enabled', ?1) ON "
                  "CONFLICT(key) DO UPDATE SET value = excluded.value",
                  {std::string(value)});
    }
    EXPECT_EQ(ok("labs_status")["references_v2"], on) << value;
  }
}

TEST_F(ReferenceReport, CountsAgreementAndListsTheLargestGapsFirst) {
  // Detections 10 and 11 agree, the latter because neither side found anyone. 12 is matched by the
  // old side only, 13 by the new only, and 14 by both but to different subjects. 15 belongs to job
  // 2 and must not be counted.
  sql("INSERT INTO match_shadow_log (job_id, photo_id, detection_id, old_subject_id, old_score, "
      "old_source, new_subject_id, new_score, new_source, agree) VALUES "
      "(1, 1, 10, 1, 0.9, 'auto', 1, 0.8, 'auto', 1),"
      "(1, 1, 11, NULL, NULL, 'unmatched', NULL, NULL, 'unmatched', 1),"
      "(1, 1, 12, 1, 0.5, 'auto', NULL, 0.1, 'unmatched', 0),"
      "(1, 1, 13, NULL, 0.2, 'unmatched', 2, 0.3, 'auto', 0),"
      "(1, 1, 14, 1, 0.6, 'auto', 2, 0.7, 'auto_approved', 0),"
      "(2, 1, 15, 1, 0.6, 'auto', 2, 0.7, 'auto', 0);");
  const json r = ok("labs_reference_report", {{"jobId", 1}});
  EXPECT_EQ(r["faces_scored"], 5);
  EXPECT_EQ(r["agree"], 2);
  EXPECT_EQ(r["disagree"], 3);
  EXPECT_EQ(r["old_only"], 1);
  EXPECT_EQ(r["new_only"], 1);
  EXPECT_EQ(r["subject_changed"], 1);
  EXPECT_TRUE(r["labs_enabled"].get<bool>());
  ASSERT_EQ(r["disagreements"].size(), 3u);
  // Detection 12 has a gap of 0.5 - 0.1 = 0.4, while 13 and 14 both have 0.1; with that tie, only
  // the first place is checked.
  EXPECT_EQ(r["disagreements"][0],
            json::parse(R"({"detection_id":12,"photo_path":"/j/a.jpg","old_subject_name":"Ann",
              "old_score":0.5,"old_source":"auto","new_subject_name":null,"new_score":0.1,
              "new_source":"unmatched"})"));
  // Ann's three old wins are detections 10, 12 and 14, her new one is 10; Ben's new wins are 13
  // and 14.
  EXPECT_EQ(r["reference_subjects"], json::parse(R"([
              {"subject_id":2,"display_name":"Ben","headshots":0,"alternates":2,"old_wins":0,"new_wins":2},
              {"subject_id":1,"display_name":"Ann","headshots":1,"alternates":1,"old_wins":3,"new_wins":1}])"));

  // An unknown job gives zeros, not an error, and the subjects with alternates are still listed.
  const json empty = ok("labs_reference_report", {{"jobId", 99}});
  EXPECT_EQ(empty["faces_scored"], 0);
  EXPECT_EQ(empty["disagreements"], json::array());
  EXPECT_EQ(empty["reference_subjects"].size(), 2u);
  EXPECT_EQ(empty["reference_subjects"][0]["new_wins"], 0);
}

} // namespace
} // namespace lumora::decisions_test
