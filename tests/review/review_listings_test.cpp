// The review listings, the auto-approve threshold and the photo subject
// commands, through the dispatcher over a migrated database.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"

namespace lumora::review_test {
namespace {

// Gives the keys in the record's own order, so comparing with a list checks the order of the
// fields as well as their names.
std::vector<std::string> keys_of(const json& record) {
  std::vector<std::string> out;
  for (auto it = record.begin(); it != record.end(); ++it)
    out.push_back(it.key());
  return out;
}

// Holds a small fixed set of jobs, subjects, photos and recorded names. Tests add faces or tags to
// it, then compare what the listing commands return.
class ReviewListings : public lumora::testing::CommandDbTest {
protected:
  ReviewListings() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {
    // Ids follow insertion order and the tests use them as literals: photos 1 and 2 belong to job
    // 1, photo 3 to job 2 and photo 4 to job 3. Adding a row in the middle would shift them. Job 3
    // has no shoot date, and only photo 1 has recorded names, two of them.
    sql("INSERT INTO organizations (name) VALUES ('Club');"
        "INSERT INTO jobs (external_id, name, organization_id, shoot_date) VALUES "
        "('J1', 'Older', 1, '2026-05-01'), ('J2', 'Newer', 1, '2026-09-01'), "
        "('J3', 'Undated', 1, NULL);"
        "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
        "('P1', 'Ann', 1), ('P2', 'Ben', 1), ('P3', 'Cy', 1), ('P4', 'Dee', 1);"
        "INSERT INTO job_photos (job_id, file_path) VALUES (1, '/j1/b.jpg'), (1, '/j1/a.jpg'), "
        "(2, '/j2/c.jpg'), (3, '/j3/d.jpg');"
        "INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES (1, 'Ann A'), (1, 'Ben B');");
  }

  // Runs a whole script, so several statements may be passed at once. Nothing is bound; values
  // have to be part of the text.
  void sql(const std::string& script) { h.app.db->writer()->exec_script(script); }
  // A face; returns its id.
  std::int64_t face(std::int64_t photo, const std::string& source, const std::string& confidence,
                    const std::string& subject = "NULL", const std::string& engine = "auraface") {
    // `subject` and `confidence` are inserted as bare SQL, which is why they are strings and can
    // be `NULL`. The box sizes are exact binary fractions, so they and their product print without
    // rounding in the text comparison further down.
    sql(fmt::format("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                    "embedding, quality, matched_subject_id, match_confidence, match_source, "
                    "engine) VALUES ({}, 0.25, 0.5, 0.125, 0.0625, zeroblob(8), 0.75, {}, {}, "
                    "'{}', '{}')",
                    photo, subject, confidence, source, engine));
    return count("SELECT MAX(id) FROM face_detections");
  }
  // Keeps the order of the answer, since the order of the queue is part of what is tested.
  std::vector<std::int64_t> queue_ids(const json& args) {
    std::vector<std::int64_t> out;
    for (const json& f : ok("processing_list_review_queue", args))
      out.push_back(f["id"].get<std::int64_t>());
    return out;
  }
  void setting(const std::string& key, const std::string& value) {
    auto w = h.app.db->writer();
    // Overwrites the value when the key already exists, so a setting can be written again without
    // deleting it first.
    db::execute(w.conn(),
                "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                "value = excluded.value",
                {key, value});
  }
};

TEST_F(ReviewListings, QueueOrderFiltersAndRecord) {
  // The confidences are deliberately out of insertion order. Sorted from lowest to highest with
  // the unscored face first, they give ocr, low (0.2), rejected (0.5), aws (0.6), gone (0.7), high
  // (0.9).
  std::int64_t high = face(1, "auto", "0.9", "1");
  std::int64_t low = face(1, "auto", "0.2", "2");
  std::int64_t ocr = face(2, "ocr_only", "NULL");
  std::int64_t rejected = face(3, "rejected", "0.5", "3");
  std::int64_t aws = face(3, "auto", "0.6", "1", "aws");
  std::int64_t gone = face(4, "auto_approved", "0.7", "4");
  // Done after the face was matched to subject 4, to show that the face outlives its subject and
  // stays in the queue.
  sql("DELETE FROM subjects WHERE id = 4");

  struct Case {
    const char* name;
    json args;
    std::vector<std::int64_t> ids;
  };
  // Filters combine, so a face must pass all that are given. Null, an empty list of sources and an
  // empty engine each leave the queue unfiltered; in particular, an empty list does not mean that
  // no source is wanted. An unknown job gives an empty queue, not an error.
  const std::vector<Case> cases = {
      {"all faces, unscored first", json::object(), {ocr, low, rejected, aws, gone, high}},
      {"null filters",
       {{"jobId", nullptr}, {"sources", nullptr}, {"engine", nullptr}},
       {ocr, low, rejected, aws, gone, high}},
      {"empty filters add nothing",
       {{"sources", json::array()}, {"engine", ""}},
       {ocr, low, rejected, aws, gone, high}},
      {"one job", {{"jobId", 1}}, {ocr, low, high}},
      {"two sources", {{"sources", {"auto", "rejected"}}}, {low, rejected, aws, high}},
      {"engine", {{"engine", "aws"}}, {aws}},
      {"job, engine and sources",
       {{"jobId", 2}, {"engine", "auraface"}, {"sources", {"rejected"}}},
       {rejected}},
      {"nothing matches", {{"jobId", 99}}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(queue_ids(c.args), c.ids) << c.name;

  json faces = ok("processing_list_review_queue", {{"jobId", 1}});
  // Photo 1 has two recorded names and two faces. Three faces in total shows that the names do not
  // multiply the rows; they are joined into one field instead.
  ASSERT_EQ(faces.size(), 3u);
  const std::vector<std::string> review_face = {"id",
                                                "photo_id",
                                                "photo_path",
                                                "bbox_x",
                                                "bbox_y",
                                                "bbox_w",
                                                "bbox_h",
                                                "quality",
                                                "matched_subject_id",
                                                "matched_subject_name",
                                                "matched_subject_external_id",
                                                "match_confidence",
                                                "match_source",
                                                "iptc_persons",
                                                "ocr_miss_visible_jersey",
                                                "excluded_from_calibration",
                                                "ocr_number",
                                                "largest_face_area"};
  EXPECT_EQ(keys_of(faces[0]), review_face);
  // Within job 1 the order is ocr, low, high, so index 1 is the face with confidence 0.2. The
  // whole record is compared as text, and the area is 0.125 × 0.0625 = 0.0078125.
  EXPECT_EQ(faces[1].dump(),
            fmt::format(R"({{"id":{},"photo_id":1,"photo_path":"/j1/b.jpg","bbox_x":0.25,)"
                        R"("bbox_y":0.5,"bbox_w":0.125,"bbox_h":0.0625,"quality":0.75,)"
                        R"("matched_subject_id":2,"matched_subject_name":"Ben",)"
                        R"("matched_subject_external_id":"P2","match_confidence":0.2,)"
                        R"("match_source":"auto","iptc_persons":"Ann A, Ben B",)"
                        R"("ocr_miss_visible_jersey":false,"excluded_from_calibration":false,)"
                        R"("ocr_number":null,"largest_face_area":0.0078125}})",
                        low));
  EXPECT_TRUE(faces[0]["iptc_persons"].is_null()); // photo 2 has none

  // A face whose subject was deleted is still listed, without a subject.
  json last = ok("processing_list_review_queue", {{"jobId", 3}});
  // Photo 4 is the only one in job 3 and has a single face, the one whose subject was deleted.
  ASSERT_EQ(last.size(), 1u);
  EXPECT_TRUE(last[0]["matched_subject_id"].is_null());
  EXPECT_TRUE(last[0]["matched_subject_name"].is_null());
  EXPECT_TRUE(last[0]["matched_subject_external_id"].is_null());
}

TEST_F(ReviewListings, SourceCountsAndFacesOfAPhoto) {
  face(1, "auto", "0.9", "1");
  face(1, "auto", "0.3", "2");
  face(2, "rejected", "0.5");
  face(3, "confirmed", "0.8", "3");

  // Each entry of the answer is a pair of source and count. Collecting them in a map leaves their
  // order unchecked.
  auto counts = [&](const json& args) {
    std::map<std::string, std::int64_t> out;
    for (const json& pair : ok("processing_review_source_counts", args)) {
      EXPECT_EQ(pair.size(), 2u);
      out[pair[0].get<std::string>()] = pair[1].get<std::int64_t>();
    }
    return out;
  };
  EXPECT_EQ(counts({{"jobId", 1}}),
            (std::map<std::string, std::int64_t>{{"auto", 2}, {"rejected", 1}}));
  // A null job counts over all jobs, which adds the confirmed face of job 2.
  EXPECT_EQ(counts({{"jobId", nullptr}}),
            (std::map<std::string, std::int64_t>{{"auto", 2}, {"confirmed", 1}, {"rejected", 1}}));
  // Photo 4 has no face in this test, so its job gives an empty list; sources without faces are
  // not listed with zero.
  EXPECT_EQ(ok("processing_review_source_counts", {{"jobId", 3}}), json::array());

  json faces = ok("processing_list_face_detections", {{"photoId", 1}});
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_LT(faces[0]["id"].get<std::int64_t>(), faces[1]["id"].get<std::int64_t>());
  EXPECT_EQ(keys_of(faces[0]),
            (std::vector<std::string>{"id", "photo_id", "bbox_x", "bbox_y", "bbox_w", "bbox_h",
                                      "quality", "matched_subject_id", "match_confidence",
                                      "match_source", "created_at"}));
  // An unknown photo is an empty list, while leaving out the argument altogether is an error.
  EXPECT_EQ(ok("processing_list_face_detections", {{"photoId", 999}}), json::array());
  EXPECT_NE(err("processing_list_face_detections", json::object()), "");
}

TEST_F(ReviewListings, PhotosOfASubjectNewestShootFirst) {
  // Photo 3 is also tagged with subject 2, which must not make it appear twice for subject 1. Tags
  // from both sources count.
  sql("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (1, 1, 'manual'), "
      "(2, 1, 'auto_approved'), (3, 1, 'auto_approved'), (4, 1, 'manual'), (3, 2, 'manual');");
  json photos = ok("processing_archive_for_subject", {{"subjectId", 1}});
  std::vector<std::string> paths;
  for (const json& p : photos)
    paths.push_back(p["file_path"].get<std::string>());
  // The job shot in September comes before the one in May, and the undated job is last. Within job
  // 1, `a.jpg` precedes `b.jpg` although it was inserted second.
  EXPECT_EQ(paths, (std::vector<std::string>{"/j2/c.jpg", "/j1/a.jpg", "/j1/b.jpg", "/j3/d.jpg"}));
  EXPECT_EQ(keys_of(photos[0]),
            (std::vector<std::string>{"photo_id", "job_id", "file_path", "status", "processed_at",
                                      "job_name", "job_external_id"}));
  EXPECT_EQ(photos[0]["job_name"], "Newer");
  EXPECT_EQ(ok("processing_archive_for_subject", {{"subjectId", 3}}), json::array());
}

TEST_F(ReviewListings, AutoThresholdOfEachLevel) {
  struct Case {
    std::optional<std::string> enabled;   // auto_approve_enabled
    std::optional<std::string> threshold; // auto_stamp_threshold
    json level;
    std::string answer;
  };
  // The answers look uneven because single-precision values are printed as doubles: 0.45 becomes
  // 0.44999998807907104. With nothing stored, low, medium and high give 0.35, 0.45 and 0.5.
  // Switching approval off gives 1.01, or the stored threshold when that is already above 1, such
  // as 1.2. `yes` does not switch it off. Without a level, or with one spelled differently such as
  // `Medium`, the stored threshold applies, and text that is not a number falls back to 0.35.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "medium", "0.44999998807907104"},
      {std::nullopt, std::nullopt, "low", "0.3499999940395355"},
      {std::nullopt, std::nullopt, "high", "0.5"},
      {"false", std::nullopt, "medium", "1.0099999904632568"},
      {"0", "1.2", "low", "1.2000000476837158"},
      {"true", "1.5", "high", "1.5"}, // a stored threshold above 1 turns approval off
      {"1", "2", "high", "2.0"},
      {"yes", std::nullopt, "high", "0.5"},
      {std::nullopt, "0.6", nullptr, "0.6000000238418579"},
      {std::nullopt, "0.6", "Medium", "0.6000000238418579"},
      {std::nullopt, "not a number", nullptr, "0.3499999940395355"},
  };
  for (const Case& c : cases) {
    // Both keys are removed first, so a case without a value really runs without one and does not
    // inherit it from the case before.
    sql("DELETE FROM settings WHERE key IN ('auto_approve_enabled', 'auto_stamp_threshold')");
    if (c.enabled) setting("auto_approve_enabled", *c.enabled);
    if (c.threshold) setting("auto_stamp_threshold", *c.threshold);
    json args = json::object();
    // For a null level the argument is left out entirely.
    if (!c.level.is_null()) args["confidenceLevel"] = c.level;
    EXPECT_EQ(raw("processing_auto_threshold", args), c.answer)
        << c.enabled.value_or("-") << " " << c.threshold.value_or("-") << " " << c.level;
  }
}

// Adds readers for what setting a photo's subjects leaves in the database: the tags themselves and
// the state of the photo row.
class PhotoSubjects : public ReviewListings {
protected:
  std::vector<std::int64_t> subjects_of(std::int64_t photo) {
    auto w = h.app.db->writer();
    // Returns only manual tags without a confidence. Comparing its result therefore also checks
    // that the command wrote such rows; a leftover automatic tag would not appear here.
    return db::query_list(w.conn(),
                          "SELECT subject_id FROM photo_subjects WHERE photo_id = ?1 AND source "
                          "= 'manual' AND confidence IS NULL ORDER BY subject_id",
                          {photo}, [](const db::Row& r) { return r.get<std::int64_t>(0); });
  }
  std::string status_of(std::int64_t photo) {
    auto w = h.app.db->writer();
    // Packs four columns into one string: status, error message, stamped values and whether a
    // processing time is set, as in `matched|-|{}|1`. The `COALESCE` calls are needed because
    // joining a NULL in SQLite would make the whole string NULL.
    return db::query_scalar<std::string>(
        w.conn(),
        "SELECT status || '|' || COALESCE(error_message, '-') || '|' || "
        "COALESCE(stamped_values, '-') || '|' || (processed_at IS NOT NULL) FROM job_photos "
        "WHERE id = ?1",
        {photo});
  }
};

TEST_F(PhotoSubjects, ReplaceTheListAndMarkThePhoto) {
  // Subject 1 is in both the old and the new list, so it has to change from an automatic tag with
  // confidence to a manual one without. The `UPDATE` has no `WHERE` and puts every photo in the
  // error state with stamped values, which is why photo 2 also shows `{}` later on.
  sql("INSERT INTO photo_subjects (photo_id, subject_id, source, confidence) VALUES "
      "(1, 1, 'auto_approved', 0.9), (1, 3, 'auto_approved', 0.8);"
      "UPDATE job_photos SET status = 'error', error_message = 'old', stamped_values = '{}';");
  // This face is what later separates the two photos: once their lists are emptied, photo 1
  // becomes unmatched because it has a face, and photo 2 returns to pending because it has none.
  std::int64_t f = face(1, "auto_approved", "0.8", "3");
  EXPECT_EQ(ok("processing_set_photo_subjects", {{"photoId", 1}, {"subjectIds", {1, 2}}}), nullptr);
  EXPECT_EQ(subjects_of(1), (std::vector<std::int64_t>{1, 2}));
  // What was stamped stays recorded: the next Embed takes out what no longer applies.
  EXPECT_EQ(status_of(1), "matched|-|{}|1");
  // The face keeps its match.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE id = ?1 AND matched_subject_id = 3 "
                  "AND match_source = 'auto_approved'",
                  {f}),
            1);

  EXPECT_EQ(ok("processing_set_photo_subjects", {{"photoId", 1}, {"subjectIds", json::array()}}),
            nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects WHERE photo_id = 1"), 0);
  // Faces were found in it: scanned and unmatched, not waiting to be scanned.
  EXPECT_EQ(status_of(1), "unmatched|-|{}|1");
  // Photo 2 is given a subject and then cleared. The old error message is gone afterwards and the
  // processing time stays set, even though the status is pending again.
  ok("processing_set_photo_subjects", {{"photoId", 2}, {"subjectIds", {1}}});
  ok("processing_set_photo_subjects", {{"photoId", 2}, {"subjectIds", json::array()}});
  EXPECT_EQ(status_of(2), "pending|-|{}|1");

  // A repeated or unknown subject rolls the replacement back.
  ok("processing_set_photo_subjects", {{"photoId", 1}, {"subjectIds", {2}}});
  EXPECT_NE(err("processing_set_photo_subjects", {{"photoId", 1}, {"subjectIds", {1, 1}}}), "");
  EXPECT_NE(err("processing_set_photo_subjects", {{"photoId", 1}, {"subjectIds", {77}}}), "");
  // Subject 2 from the last successful call is still there, so neither failed call left the list
  // emptied or half written.
  EXPECT_EQ(subjects_of(1), (std::vector<std::int64_t>{2}));
  // With a subject to add, an unknown photo is an error; with an empty list the same photo id is
  // accepted, as the next call shows.
  EXPECT_NE(err("processing_set_photo_subjects", {{"photoId", 999}, {"subjectIds", {1}}}), "");
  EXPECT_EQ(ok("processing_set_photo_subjects", {{"photoId", 999}, {"subjectIds", json::array()}}),
            nullptr);
}

TEST_F(PhotoSubjects, BulkStopsAtTheFirstFailure) {
  EXPECT_EQ(
      ok("processing_set_photo_subjects_bulk", {{"photoIds", json::array()}, {"subjectIds", {1}}}),
      nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects"), 0);

  // Every photo in the list receives the full list of subjects.
  EXPECT_EQ(ok("processing_set_photo_subjects_bulk", {{"photoIds", {1, 2}}, {"subjectIds", {4}}}),
            nullptr);
  EXPECT_EQ(subjects_of(2), (std::vector<std::int64_t>{4}));

  // Photo 999 does not exist: photo 1 is changed, 999 fails, 3 is not touched.
  EXPECT_NE(err("processing_set_photo_subjects_bulk",
                {{"photoIds", {1, 999, 3}}, {"subjectIds", {1, 2}}}),
            "");
  // Photo 1 had subject 4 from the earlier call and now has 1 and 2. Its change stays although the
  // command as a whole failed, so a caller cannot take an error to mean that nothing was changed.
  EXPECT_EQ(subjects_of(1), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(status_of(1), "matched|-|-|1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects WHERE photo_id = 3"), 0);
  // The row is still as the fixture inserted it: pending, with no processing time. The stamped
  // values show `-` in this test because nothing has set them.
  EXPECT_EQ(status_of(3), "pending|-|-|0");
}

} // namespace
} // namespace lumora::review_test
