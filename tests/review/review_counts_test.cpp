/*
 * Checks the count of reference embeddings per subject and the photo summary per job against rows
 * written straight into the database. The fixture first replaces the dispatcher so that the review
 * commands can be called, and its helpers then insert references, photos, subject tags and faces
 * with plain SQL. Each test builds its rows, sends a command and compares the JSON answer. The
 * summary test keeps one set of rows for all its cases, and its last checks change those rows, so
 * they have to come after the table of cases.
 */
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../people/fixture.hpp"
#include "commands/processing/review.hpp"

namespace lumora::people_test {
namespace {

class ReviewCounts : public CommandTest {
protected:
  ReviewCounts() {
    // The fixture's table holds the people and job commands; these two are added beside them.
    h.dispatcher.reset();
    CommandTable table;
    register_people(table);
    register_jobs(table);
    register_processing_review(table);
    h.dispatcher.emplace(h.app, std::move(table));
  }

  // The embedding is filled with zeros because only the number of rows matters here. Values are
  // formatted into the SQL text, so `source` must not contain a single quote.
  void reference(std::int64_t subject, const std::string& source = "/h.jpg") {
    sql(fmt::format("INSERT INTO face_embeddings (subject_id, embedding, source_image_path) "
                    "VALUES ({}, zeroblob(2048), '{}')",
                    subject, source));
  }
  // The counter gives every photo its own path (`/p0.jpg`, `/p1.jpg`), also across jobs. The new
  // id is read back as the largest one, which holds as long as nothing else inserts photos in
  // between.
  std::int64_t photo(std::int64_t job_id, const std::string& status) {
    sql(fmt::format("INSERT INTO job_photos (job_id, file_path, status) VALUES ({}, '/p{}.jpg', "
                    "'{}')",
                    job_id, next_photo_++, status));
    return count("SELECT MAX(id) FROM job_photos");
  }
  void tag(std::int64_t photo_id, std::int64_t subject, const std::string& source = "auto") {
    sql(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES ({}, {}, "
                    "'{}')",
                    photo_id, subject, source));
  }
  // `subject` goes into the statement unquoted, so pass either an id as digits or `NULL`; `engine`
  // and `source` are quoted for you. The parameters come in a different order from the columns,
  // and the format arguments put them right.
  void face(std::int64_t photo_id, const std::string& engine, const std::string& source,
            const std::string& subject) {
    sql(fmt::format("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                    "embedding, matched_subject_id, match_source, engine) VALUES ({}, 0, 0, 0.1, "
                    "0.1, zeroblob(8), {}, '{}', '{}')",
                    photo_id, subject, source, engine));
  }

  int next_photo_ = 0;
};

TEST_F(ReviewCounts, EmbeddingCountsListOnlySubjectsWithReferences) {
  std::int64_t o = org();
  std::int64_t a = subject_id(o, "P1", "Ann");
  std::int64_t b = subject_id(o, "P2", "Ben");
  subject_id(o, "P3", "Cy"); // no references: absent
  EXPECT_EQ(ok("processing_subject_embedding_counts"), json::array());
  reference(a);
  reference(a, "alternate:detection_id=7");
  reference(b);

  json counts = ok("processing_subject_embedding_counts");
  // A set, so the order in which the command lists subjects is not checked.
  std::set<std::pair<std::int64_t, std::int64_t>> got;
  for (const json& c : counts) {
    EXPECT_EQ(keys_of(c), (std::vector<std::string>{"subject_id", "count"}));
    got.emplace(c["subject_id"].get<std::int64_t>(), c["count"].get<std::int64_t>());
  }
  EXPECT_EQ(got, (std::set<std::pair<std::int64_t, std::int64_t>>{{a, 2}, {b, 1}}));
}

TEST_F(ReviewCounts, JobMatchSummary) {
  std::int64_t o = org();
  std::int64_t s = subject_id(o, "P1", "Ann");
  std::int64_t t = subject_id(o, "P2", "Ben");
  std::int64_t big = job(o, "J1");
  std::int64_t small = job(o, "J2");
  std::int64_t aws_job = job(o, "J3");
  // J1: 10 photos, 4 with subjects (one manual, one with two), 3 pending.
  std::vector<std::int64_t> p;
  // Photos 0 to 2 are pending and 3 to 9 processed. The tags below touch only 3 to 6, so no photo
  // of this job is both pending and matched and the unmatched figure is 10 - 4 - 3 = 3.
  for (int i = 0; i < 10; ++i)
    p.push_back(photo(big, i < 3 ? "pending" : "processed"));
  tag(p[3], s);
  tag(p[3], t);
  tag(p[4], s, "manual");
  tag(p[5], s);
  tag(p[6], t);
  face(p[3], "auraface", "auto_approved", std::to_string(s));
  face(p[3], "auraface", "auto_approved", std::to_string(t)); // same photo counts once
  face(p[4], "auraface", "confirmed", std::to_string(s));     // not an automatic approval
  face(p[5], "auraface", "auto_approved", "NULL");            // no subject
  // J2: 10 photos, 8 with subjects and 5 pending: the unmatched figure stops at 0.
  for (int i = 0; i < 10; ++i) {
    std::int64_t id = photo(small, i < 5 ? "pending" : "processed");
    // Photos 0 to 4 are tagged and pending at once, so they are subtracted twice: 10 - 8 - 5 = -3,
    // reported as 0.
    if (i < 8) tag(id, s);
  }
  // J3: no photos, but an AWS match elsewhere would not count here; the flag alone does.
  sql(fmt::format("UPDATE jobs SET aws_enabled = 1 WHERE id = {}", aws_job));

  struct Case {
    std::string args;
    std::string answer;
  };
  // A null and a missing `jobId` both mean all jobs. The unmatched figure is then worked out from
  // the totals, 20 - 12 - 8 = 0, and is not the sum of the jobs' own 3 and 0. An unknown job gives
  // zeros instead of an error, and one job with the flag set is enough to turn it on for all.
  const std::vector<Case> cases = {
      {fmt::format(R"({{"jobId":{}}})", big),
       R"({"total_photos":10,"matched_photos":4,"scanned_unmatched_photos":3,"pending_photos":3,"auraface_matched_photos":1,"aws_matched_photos":0,"aws_enabled":false})"},
      {fmt::format(R"({{"jobId":{}}})", small),
       R"({"total_photos":10,"matched_photos":8,"scanned_unmatched_photos":0,"pending_photos":5,"auraface_matched_photos":0,"aws_matched_photos":0,"aws_enabled":false})"},
      {fmt::format(R"({{"jobId":{}}})", aws_job),
       R"({"total_photos":0,"matched_photos":0,"scanned_unmatched_photos":0,"pending_photos":0,"auraface_matched_photos":0,"aws_matched_photos":0,"aws_enabled":true})"},
      {R"({"jobId":9999})",
       R"({"total_photos":0,"matched_photos":0,"scanned_unmatched_photos":0,"pending_photos":0,"auraface_matched_photos":0,"aws_matched_photos":0,"aws_enabled":false})"},
      {R"({"jobId":null})",
       R"({"total_photos":20,"matched_photos":12,"scanned_unmatched_photos":0,"pending_photos":8,"auraface_matched_photos":1,"aws_matched_photos":0,"aws_enabled":true})"},
      {R"({})",
       R"({"total_photos":20,"matched_photos":12,"scanned_unmatched_photos":0,"pending_photos":8,"auraface_matched_photos":1,"aws_matched_photos":0,"aws_enabled":true})"},
  };
  for (const Case& c : cases) {
    // Arguments and answer are raw text here, so field order and number format are compared as
    // well.
    Answer a = h.call("processing_job_match_summary", c.args);
    EXPECT_TRUE(a.ok) << c.args << ": " << a.text;
    EXPECT_EQ(a.text, c.answer) << c.args;
  }

  // An AWS automatic approval turns the flag on by itself.
  sql(fmt::format("UPDATE jobs SET aws_enabled = 0 WHERE id = {}", aws_job));
  // The only job flag was cleared just above, so `aws_enabled` can now be true only because of
  // this face.
  face(p[6], "aws", "auto_approved", std::to_string(t));
  json one = ok("processing_job_match_summary", {{"jobId", big}});
  EXPECT_EQ(one["aws_matched_photos"], 1);
  EXPECT_EQ(one["aws_enabled"], true);
  EXPECT_EQ(err("processing_job_match_summary", {{"jobId", "x"}}),
            "invalid args `jobId` for command `processing_job_match_summary`: invalid type: "
            "string \"x\", expected i64");
}

} // namespace
} // namespace lumora::people_test
