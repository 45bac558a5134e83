/*
 * Runs the detection queries against a real database and compares rows, order and error texts. The
 * fixture tests start from the organizations, subjects, jobs and photos put in by SetUp, add the
 * rows they need with sql, and then call the query through read or write. Expected ids refer to
 * those inserted rows, so a change to the shared data can alter results in several tests. The last
 * test needs no database and checks the JSON text of single records.
 */
#include "db/detections.hpp"

#include <algorithm>

#include <gmock/gmock.h>

#include "db_fixture.hpp"

namespace lumora::db::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Keeps the row order, so the result can be compared with an ordered list.
template <class T> std::vector<std::int64_t> ids(const std::vector<T> &rows) {
  std::vector<std::int64_t> out;
  for (const T &r : rows)
    out.push_back(r.id);
  return out;
}

// Two jobs of one organization; subject 4 is staff.
class DetectionsTest : public DbTest {
protected:
  // The base SetUp opens the pool that sql uses, so it has to run first.
  void SetUp() override {
    DbTest::SetUp();
    // The odd values are test material: jersey numbers with spaces, all blank, NULL and with a
    // leading zero; photos 10 and 20 share one path in two jobs; job 3 has no date.
    sql(R"(
      INSERT INTO organizations (id, name) VALUES (1, 'Org'), (2, 'Empty');
      INSERT INTO subjects (id, external_id, display_name, organization_id, is_staff,
                            jersey_number, category_id, subcategory_id)
        VALUES (1, 'P1', 'bo', 1, 0, ' 7 ', NULL, NULL),
               (2, 'P2', 'Ann', 1, 0, '10', NULL, NULL),
               (3, 'P3', 'Cy', 1, 0, '   ', NULL, NULL),
               (4, 'P4', 'Coach', 1, 1, '1', NULL, NULL),
               (5, 'P5', 'Dee', 1, 0, NULL, NULL, NULL),
               (9, 'P9', 'Eve', 1, 0, '09', NULL, NULL);
      INSERT INTO jobs (id, external_id, name, organization_id, shoot_date)
        VALUES (1, 'J1', 'Early', 1, '2024-01-01'), (2, 'J2', 'Late', 1, '2024-06-01'),
               (3, 'J3', 'Undated', 1, NULL);
      INSERT INTO job_assignments (job_id, subject_id, stamp_value)
        VALUES (1, 1, 'E1'), (1, 4, 'E4'), (1, 2, 'E2');
      INSERT INTO job_photos (id, job_id, file_path) VALUES
        (10, 1, '/s/a.jpg'), (11, 1, '/s/b.jpg'), (20, 2, '/s/a.jpg'), (30, 3, '/s/c.jpg');
    )");
  }
};

TEST_F(DetectionsTest, FacesOfAPhotoAndBoxesOfAPath) {
  // Face 3 is inserted before face 1, yet photo 10 must list 1 and then 3. Path /s/a.jpg belongs
  // to photos 10 and 20, which brings in face 2.
  sql(R"(
    INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding)
      VALUES (3, 10, 0.1, 0.1, 0.2, 0.2, x'00'), (1, 10, 0.5, 0.5, 0.1, 0.1, x'00'),
             (2, 20, 0, 0, 1, 1, x'00'), (4, 11, 0, 0, 1, 1, x'00');
  )");
  read([](Connection &c) {
    EXPECT_THAT(ids(face_detection_rows_collect(c, 10)), ElementsAre(1, 3));
    EXPECT_THAT(face_detection_rows_collect(c, 30), IsEmpty());
    // Every job photo row of the path, in any job.
    EXPECT_THAT(ids(face_bbox_rows_collect(c, "/s/a.jpg")), UnorderedElementsAre(1, 2, 3));
    // The path is compared with regard to case.
    EXPECT_THAT(face_bbox_rows_collect(c, "/s/A.jpg"), IsEmpty());
  });
}

TEST_F(DetectionsTest, ReviewQueueFiltersAndOrder) {
  // Rows come by rising confidence, and SQLite sorts NULL first: face 2 (NULL), 3 (0.4), 4 (0.6),
  // 1 (0.9).
  sql(R"(
    INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,
                                 match_confidence, match_source, engine, matched_subject_id)
      VALUES (1, 10, 0, 0, 1, 1, x'00', 0.9, 'auto', 'auraface', 1),
             (2, 10, 0, 0, 1, 1, x'00', NULL, 'unmatched', 'auraface', NULL),
             (3, 11, 0, 0, 1, 1, x'00', 0.4, 'confirmed', 'other', 2),
             (4, 20, 0, 0, 1, 1, x'00', 0.6, 'auto', 'auraface', NULL);
    INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES (10, 'Ann'), (10, 'Bo');
  )");
  struct Case {
    const char *name;
    // In the order job, engine, match sources; a part left empty does not filter.
    ReviewQueueFilter filter;
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {"no filter", {}, {2, 3, 4, 1}},
      {"job", {1, {}, {}}, {2, 3, 1}},
      {"empty engine is no filter", {1, "", {}}, {2, 3, 1}},
      {"engine", {{}, "auraface", {}}, {2, 4, 1}},
      {"sources", {{}, {}, {"auto", "confirmed"}}, {3, 4, 1}},
      {"all three", {2, "auraface", {"auto"}}, {4}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ids(read([&](Connection &conn) { return job_face_rows_collect(conn, c.filter); })),
              c.expected)
        << c.name;
  }

  // Each part adds a condition and its values in the same order, with one placeholder per source;
  // the 1=1 lets each of them begin with AND.
  ReviewQueueQuery q = review_queue_query({7, "auraface", {"auto", "confirmed"}});
  EXPECT_THAT(q.sql, EndsWith(" WHERE 1=1 AND jp.job_id = ? AND fd.engine = ? AND "
                              "fd.match_source IN (?,?) ORDER BY fd.match_confidence ASC"));
  EXPECT_EQ(q.params.values(), (std::vector<Value>{std::int64_t{7}, std::string("auraface"),
                                                   std::string("auto"), std::string("confirmed")}));

  // Without a filter the order is 2, 3, 4, 1, so rows[3] is face 1 on photo 10, with two IPTC
  // names and subject 1, and rows[1] is face 3 on photo 11, which has no names.
  auto rows = read([](Connection &c) { return job_face_rows_collect(c, ReviewQueueFilter{}); });
  EXPECT_EQ(rows[3].iptc_persons, "Ann, Bo");
  EXPECT_EQ(rows[3].matched_subject_name, "bo");
  EXPECT_EQ(rows[1].iptc_persons, std::nullopt);

  // A value list that does not match the text runs nothing.
  EXPECT_EQ(error_of([&] {
              read([&](Connection &c) { return job_face_rows_collect(c, q.sql, Params{7}); });
            }),
            "Wrong number of parameters passed to query. Got 1, needed 4");
}

// Embedding 4 belongs to staff and 6 to another model version, so neither appears in a scoped
// result. Embeddings 2 and 7 have an alternate: source path; the flagged query returns them with a
// mark and the plain query leaves them out.
TEST_F(DetectionsTest, ReferenceEmbeddingScopes) {
  sql(R"(
    INSERT INTO face_embeddings (id, subject_id, embedding, source_image_path, model_version)
      VALUES (1, 1, x'01', NULL, 'v5'),
             (2, 1, x'02', 'alternate:42', 'v5'),
             (3, 2, x'03', '/heads/ann.jpg', 'v5'),
             (4, 4, x'04', NULL, 'v5'),
             (5, 5, x'05', NULL, 'v5'),
             (6, 2, x'06', NULL, 'old'),
             (7, 5, x'07', 'alternate:43', 'v5');
  )");
  struct Case {
    const char *name;
    EmbeddingScope scope;
    std::vector<std::int64_t> flagged;
    std::vector<std::int64_t> plain;
  };
  // Job 1 has subjects 1, 2 and 4 on its roster, which leaves out subject 5 and with it embeddings
  // 5 and 7. An empty id list means nobody, not the whole library.
  const Case cases[] = {
      {"job roster", EmbeddingScope::job_roster(1), {1, 2, 3}, {1, 3}},
      {"library", EmbeddingScope::library(), {1, 2, 3, 5, 7}, {1, 3, 5}},
      {"ids", EmbeddingScope::subjects({5, 4, 2}), {3, 5, 7}, {3, 5}},
      {"no ids", EmbeddingScope::subjects({}), {}, {}},
  };
  for (const Case &c : cases) {
    auto flagged = read([&](Connection &conn) {
      return reference_embedding_rows_collect_flagged(conn, c.scope, "v5");
    });
    auto plain =
        read([&](Connection &conn) { return embedding_rows_collect(conn, c.scope, "v5"); });
    auto sorted = [](std::vector<std::int64_t> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(ids(flagged)), c.flagged) << c.name;
    EXPECT_EQ(sorted(ids(plain)), c.plain) << c.name;
    for (const auto &f : flagged) {
      EXPECT_EQ(f.is_alternate, f.id == 2 || f.id == 7) << f.id;
      // Each blob is one byte equal to its row id, so a blob on the wrong row would show.
      EXPECT_EQ(f.embedding, (Blob{static_cast<std::uint8_t>(f.id)}));
    }
  }
  // No scope and no model version here: staff and the old version are included.
  EXPECT_EQ(ids(read([](Connection &c) { return embedding_rows_collect_every(c); })).size(), 7u);
}

// Subject 1's ' 7 ' comes back as 7 and subject 9 keeps the leading zero of 09, so the numbers are
// text. Subjects 3 (blank), 4 (staff) and 5 (NULL) drop out.
TEST_F(DetectionsTest, JerseyNumbersTrimmedWithoutStaffOrBlanks) {
  read([](Connection &c) {
    auto library = jersey_roster_rows_collect(c);
    std::vector<std::pair<std::int64_t, std::string>> got;
    for (const auto &r : library)
      got.emplace_back(r.subject_id, r.jersey_number);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got,
              (std::vector<std::pair<std::int64_t, std::string>>{{1, "7"}, {2, "10"}, {9, "09"}}));
    // Subject 1 is asked for twice and gives one row; 3 and 4 are dropped by the same rules as
    // above.
    auto some = jersey_roster_rows_collect(c, {1, 1, 3, 4});
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].jersey_number, "7");
    // An empty list selects nothing, unlike the call without a list.
    EXPECT_THAT(jersey_roster_rows_collect(c, {}), IsEmpty());
  });
}

TEST_F(DetectionsTest, ReplacingPhotoSubjectsIsAllOrNothing) {
  sql(R"(
    INSERT INTO photo_subjects (photo_id, subject_id, confidence, source)
      VALUES (10, 5, 0.9, 'auto_approved'), (10, 3, NULL, 'manual'), (11, 1, NULL, 'manual');
  )");
  // Subject 5 was already there as auto_approved with 0.9; replacing writes it anew as manual
  // without a confidence. Subject 3 is not in the new list and goes.
  auto replaced = write([](Connection &c) { return photo_subjects_replace(c, 10, {5, 9}); });
  std::vector<std::tuple<std::int64_t, std::optional<double>, std::string>> got;
  for (const auto &p : replaced)
    got.emplace_back(p.subject_id, p.confidence, p.source);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (decltype(got){{5, std::nullopt, "manual"}, {9, std::nullopt, "manual"}}));

  // Reads the stored rows rather than the returned ones, to show what is left after a failure.
  auto subjects_of_10 = [&] {
    return read([](Connection &c) {
      std::vector<std::int64_t> out;
      for (const auto &r : photo_subject_rows_collect(c, 10))
        out.push_back(r.subject_id);
      return out;
    });
  };
  EXPECT_THAT(subjects_of_10(), ElementsAre(5, 9)); // Dee, Eve
  struct Case {
    std::vector<std::int64_t> ids;
    const char *error;
  };
  // Subject 2 is valid, so in both cases one insert can succeed before the other fails. The old
  // rows 5 and 9 must still be there afterwards, which means that their removal is undone too.
  const Case failing[] = {
      {{2, 2}, "UNIQUE constraint failed: photo_subjects.photo_id, photo_subjects.subject_id"},
      {{2, 404}, "FOREIGN KEY constraint failed"},
  };
  for (const Case &c : failing) {
    EXPECT_EQ(error_of([&] {
                write([&](Connection &conn) { photo_subjects_replace(conn, 10, c.ids); });
              }),
              c.error);
    EXPECT_THAT(subjects_of_10(), ElementsAre(5, 9));
  }
  EXPECT_THAT(write([](Connection &c) { return photo_subjects_replace(c, 10, {}); }), IsEmpty());
  EXPECT_THAT(subjects_of_10(), IsEmpty());
  // Photo 11's row must survive all the changes to photo 10.
  EXPECT_EQ(read([](Connection &c) { return photo_subject_rows_collect(c, 11).size(); }), 1u);
}

TEST_F(DetectionsTest, PhotosOfASubjectAndIptcPersons) {
  // Photo 12 has the highest id of job 1 but the lowest path, which tells ordering by path from
  // ordering by id: 12, 10, 11.
  sql(R"(
    INSERT INTO job_photos (id, job_id, file_path) VALUES (12, 1, '/s/0.jpg');
    INSERT INTO photo_subjects (photo_id, subject_id) VALUES
      (10, 2), (11, 2), (12, 2), (20, 2), (30, 2);
    INSERT INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id)
      VALUES (10, 'bo', 1), (10, 'Zed', NULL), (10, 'Ann', 2);
  )");
  read([](Connection &c) {
    std::vector<std::int64_t> photos;
    for (const auto &r : subject_photo_rows_collect(c, 2))
      photos.push_back(r.photo_id);
    EXPECT_THAT(photos, ElementsAre(20, 12, 10, 11, 30)); // newest shoot, undated last
    std::vector<std::string> names;
    auto persons = photo_iptc_person_rows_collect(c, 10);
    for (const auto &p : persons)
      names.push_back(p.iptc_name);
    // Case is ignored: in plain byte order Zed would come before bo.
    EXPECT_THAT(names, ElementsAre("Ann", "bo", "Zed"));
    // Zed was stored without a resolved subject, so there is no name to show.
    EXPECT_EQ(persons[2].resolved_display_name, std::nullopt);
    EXPECT_EQ(persons[1].resolved_external_id, "P1");
  });
}

// In job 1 the OCR number 10 agrees with subject 2, while 7 and 8 disagree with subject 1. The 5
// counts on neither side because subject 5 has no number, and the second 7 is left out with its
// empty embedding.
TEST_F(DetectionsTest, JobReportCounts) {
  sql(R"(
    UPDATE jobs SET cascade_aws_calls_made = 3, cascade_high_threshold = 0.5 WHERE id = 1;
    INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,
                                 match_source_cascade, ocr_number, matched_subject_id) VALUES
      (10, 0, 0, 1, 1, x'01', 'adaface_direct', '7', 1),
      (10, 0, 0, 1, 1, x'01', 'borderline', '8', 1),
      (11, 0, 0, 1, 1, x'01', 'borderline', '10', 2),
      (11, 0, 0, 1, 1, x'01', 'below_floor', '5', 5),
      (11, 0, 0, 1, 1, x'01', NULL, '', 1),
      (11, 0, 0, 1, 1, x'', 'below_floor', '7', 1),
      (20, 0, 0, 1, 1, x'01', 'adaface_direct', NULL, NULL);
    INSERT INTO photo_subjects (photo_id, subject_id) VALUES (10, 1), (11, 1), (20, 2);
    INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES
      (1, x'01', 'alternate:1'), (1, x'01', 'alternate:2'), (1, x'01', '/h.jpg'),
      (2, x'01', 'alternate:3');
  )");
  // Subject 1's number is stored as " 7 ": an OCR "7" disagrees with it (no trimming).
  auto rows = read([](Connection &c) { return job_report_rows_collect(c, 1); });
  // Job 3 has a row although it has no faces.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].job_id, 3);
  EXPECT_EQ(rows[2].job_id, 1);
  // Comparing the dumped text fixes the names and order of the keys as well as the values.
  // alternates_in_use is 2 because the photos of job 1 are linked to subject 1, whose two
  // alternate embeddings count once each although two photos show the subject.
  EXPECT_EQ(to_json(rows[2]).dump(),
            R"({"job_id":1,"external_id":"J1","name":"Early","shoot_date":"2024-01-01",)"
            R"("status":"draft","aws_calls_made":3,"aws_calls_skipped_high":0,)"
            R"("aws_calls_skipped_low":0,"cascade_high_threshold":0.5,)"
            R"("cascade_low_threshold":0.3,"faces_total":5,"faces_adaface_direct":1,)"
            R"("faces_borderline":2,"faces_below_floor":2,"ocr_numbers_read":4,)"
            R"("ocr_agreed_with_match":1,"ocr_disagreed_with_match":2,"alternates_in_use":2})");
  // rows[1] is job 2: one face on photo 20, and subject 2 with one alternate.
  EXPECT_EQ(rows[1].faces_total, 1);
  EXPECT_EQ(rows[1].alternates_in_use, 1);
  EXPECT_THAT(read([](Connection &c) { return job_report_rows_collect(c, 2); }), IsEmpty());
}

TEST_F(DetectionsTest, SubjectReportCountsOnlyTheKeptJobsPhotos) {
  // Photo 40 belongs to another organization's job, shot after every job of this one.
  sql(R"(
    INSERT INTO jobs (id, external_id, name, organization_id, shoot_date)
      VALUES (4, 'J4', 'Elsewhere', 2, '2024-07-01');
    INSERT INTO job_photos (id, job_id, file_path) VALUES (40, 4, '/s/d.jpg');
    INSERT INTO photo_subjects (photo_id, subject_id) VALUES
      (10, 2), (11, 2), (20, 2), (40, 2), (10, 1), (30, 1);
  )");
  auto report = [&](std::optional<std::string> from, std::optional<std::string> to) {
    return read([&](Connection &c) { return subject_report_rows_collect(c, 1, from, to); });
  };
  auto all = report({}, {});
  std::vector<std::string> names;
  for (const auto &r : all)
    names.push_back(r.display_name);
  // Most photographed first, then by name without regard to case.
  EXPECT_THAT(names, ElementsAre("Ann", "bo", "Coach", "Cy", "Dee", "Eve"));
  // Ann is linked to photos 10, 11, 20 and 40; 40 is not counted, so there are 3 photos in 2 jobs
  // and last_seen is 2024-06-01 instead of 2024-07-01.
  EXPECT_EQ(to_json(all[0]).dump(),
            R"({"subject_id":2,"external_id":"P2","display_name":"Ann","team_or_group":null,)"
            R"("jersey_number":"10","is_staff":false,"photo_count":3,"job_count":2,)"
            R"("last_seen":"2024-06-01"})");
  EXPECT_EQ(all[1].photo_count, 2); // the undated job passes without bounds
  // Photo 30 counts for bo but its job has no date, so last_seen comes from photo 10.
  EXPECT_EQ(all[1].last_seen, "2024-01-01");
  // Staff are listed here, unlike in the jersey roster.
  EXPECT_EQ(all[2].photo_count, 0);
  EXPECT_EQ(all[2].last_seen, std::nullopt);

  // A start bound after every job keeps nothing.
  auto after_all = report("2025-01-01", {});
  // Subjects without a counted photo stay in the report; with all counts at 0 the name alone
  // decides and Ann is first.
  EXPECT_EQ(after_all[0].display_name, "Ann");
  EXPECT_EQ(after_all[0].photo_count, 0);
  EXPECT_EQ(after_all[0].job_count, 0);
  EXPECT_EQ(after_all[0].last_seen, std::nullopt);
  // An end bound keeps the early job only; the undated job passes no bound.
  auto early = report({}, "2024-03-01");
  // Photos 10 and 11 of job 1 remain for Ann. bo drops from 2 to 1 below because photo 30 has no
  // date.
  EXPECT_EQ(early[0].photo_count, 2);
  EXPECT_EQ(early[0].job_count, 1);
  EXPECT_EQ(early[0].last_seen, "2024-01-01");
  EXPECT_EQ(early[1].display_name, "bo");
  EXPECT_EQ(early[1].photo_count, 1);
  // Both bounds are inclusive.
  EXPECT_EQ(report("2024-06-01", "2024-06-01")[0].photo_count, 1);
}

TEST(DetectionsJson, OneRecordOfEachType) {
  struct Case {
    json got;
    const char *expected;
  };
  // The records are filled by position, so moving a field in a struct breaks or changes its case
  // here. Missing values print as null, embeddings as arrays of numbers, and whole doubles with
  // .0. The review row gives no largest_face_area and gets 0.0.
  const Case cases[] = {
      {to_json(FaceDetection{1, 10, 0.25, 0.5, 0.125, 0.2, std::nullopt, 7, 0.875, "auto",
                             "2024-05-01 10:00:00"}),
       R"({"id":1,"photo_id":10,"bbox_x":0.25,"bbox_y":0.5,"bbox_w":0.125,"bbox_h":0.2,)"
       R"("quality":null,"matched_subject_id":7,"match_confidence":0.875,"match_source":"auto",)"
       R"("created_at":"2024-05-01 10:00:00"})"},
      {to_json(ReviewRow{1, 10, "/s/a.jpg", 0, 0.5, 1, 1, 0.9, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, "unmatched", "Ann, Bo", true, false, "7"}),
       R"({"id":1,"photo_id":10,"file_path":"/s/a.jpg","bbox_x":0.0,"bbox_y":0.5,"bbox_w":1.0,)"
       R"("bbox_h":1.0,"quality":0.9,"matched_subject_id":null,"matched_subject_name":null,)"
       R"("matched_subject_external_id":null,"match_confidence":null,"match_source":"unmatched",)"
       R"("iptc_persons":"Ann, Bo","ocr_miss_visible_jersey":true,)"
       R"("excluded_from_calibration":false,"ocr_number":"7","largest_face_area":0.0})"},
      {to_json(FaceBoxRow{3, 0.1, 0.2, 0.3, 0.4}),
       R"({"id":3,"bbox_x":0.1,"bbox_y":0.2,"bbox_w":0.3,"bbox_h":0.4})"},
      {to_json(EmbeddingRow{4, 2, {0, 128, 255}}),
       R"({"id":4,"subject_id":2,"embedding":[0,128,255]})"},
      {to_json(FlaggedEmbeddingRow{4, 2, {}, true}),
       R"({"id":4,"subject_id":2,"embedding":[],"is_alternate":true})"},
      {to_json(JerseyRosterRow{1, "07", std::nullopt, 3}),
       R"({"subject_id":1,"jersey_number":"07","subcategory_id":null,"category_id":3})"},
      {to_json(PhotoSubjectRow{1, 10, 2, 0.5, "auto", "P2", "Ann"}),
       R"({"id":1,"photo_id":10,"subject_id":2,"confidence":0.5,"source":"auto",)"
       R"("subject_external_id":"P2","subject_display_name":"Ann"})"},
      {to_json(PhotoSubject{1, 10, 2, std::nullopt, "manual", "2024-05-01 10:00:00"}),
       R"({"id":1,"photo_id":10,"subject_id":2,"confidence":null,"source":"manual",)"
       R"("created_at":"2024-05-01 10:00:00"})"},
      {to_json(SubjectPhotoRow{10, 1, "/s/a.jpg", "matched", std::nullopt, "Game", "J1"}),
       R"({"photo_id":10,"job_id":1,"file_path":"/s/a.jpg","status":"matched",)"
       R"("processed_at":null,"job_name":"Game","job_external_id":"J1"})"},
      {to_json(PhotoIptcPersonRow{1, 10, "Ann", 2, "Ann", "P2", "2024-05-01 10:00:00"}),
       R"({"id":1,"photo_id":10,"iptc_name":"Ann","resolved_subject_id":2,)"
       R"("resolved_display_name":"Ann","resolved_external_id":"P2",)"
       R"("created_at":"2024-05-01 10:00:00"})"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got.dump(), c.expected);
}

} // namespace
} // namespace lumora::db::test
