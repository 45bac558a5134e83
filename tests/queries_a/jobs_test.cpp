/*
 * Runs the queries for jobs, photos, assignments and team colours against a small seeded database
 * and compares rows, row order and JSON text with literal expectations. Raw SQL puts the tables
 * into the state a test needs, then lambdas passed to write() or read() receive a Connection and
 * make the calls under test. The fixture inserts its rows before a test body starts, and the
 * bodies rely on those fixed ids. Steps inside a body build on one another, because later checks
 * read what earlier writes left behind.
 */
#include "db/jobs.hpp"

#include <gmock/gmock.h>

#include "db_fixture.hpp"

namespace lumora::db::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives the tests one job (id 1) in organization 1. Organization 2 starts without jobs, so queries
// for job 2 can stand for "nothing found" until a test inserts such a job itself.
class JobsTest : public DbTest {
protected:
  // GoogleTest calls only the most derived SetUp, so the base version has to be called explicitly,
  // and before the first sql() here.
  void SetUp() override {
    DbTest::SetUp();
    // Parents go in before the rows that refer to them. The subject names mix upper and lower case
    // so that a case-folded order differs from byte order, and categories 3 and 7 are there for
    // the team kit test.
    sql(R"(
      INSERT INTO organizations (id, name) VALUES (1, 'Org'), (2, 'Other');
      INSERT INTO categories (id, organization_id, name) VALUES (3, 1, 'Home'), (7, 1, 'Away');
      INSERT INTO subjects (id, external_id, display_name, organization_id)
        VALUES (1, 'P1', 'bo', 1), (2, 'P2', 'Ann', 1), (3, 'P3', 'Cy', 1);
      INSERT INTO jobs (id, external_id, name, organization_id, created_at, updated_at)
        VALUES (1, 'J1', 'Game', 1, '2024-05-01 10:00:00', '2024-05-01 10:00:00');
    )");
  }
  // Keeps the rows in the order they came, so ElementsAre on the result checks the sorting as well
  // as the selection.
  template <class T> static std::vector<std::int64_t> ids(const std::vector<T> &rows) {
    std::vector<std::int64_t> out;
    for (const T &r : rows)
      out.push_back(r.id);
    return out;
  }
};

TEST_F(JobsTest, UpsertHashAddsOnceAndUpdatesOnlyTheHash) {
  JobPhoto first = write(
      [](Connection &c) { return job_photo_upsert_hash(c, 1, "/shoot/A.jpg", std::string("h1")); });
  EXPECT_EQ(first.status, "pending");
  EXPECT_EQ(first.file_hash, "h1");

  // Moves the columns that the upsert does not take away from their initial values. Without this,
  // an upsert that reset the row to "pending" would pass the loop below unnoticed.
  sql("UPDATE job_photos SET status = 'matched', detected_subject_id = 2, match_confidence = 0.8");
  struct Case {
    std::optional<std::string> hash;
    const char *name;
  };
  // The cases are a sequence on one row, not independent runs: the stored hash goes h1, h1, h2,
  // NULL, NULL. A missing hash therefore clears the stored one instead of leaving it alone, and
  // clearing it twice is harmless.
  const Case cases[] = {{"h1", "same hash"},
                        {"h2", "new hash"},
                        {std::nullopt, "hash removed"},
                        {std::nullopt, "still none"}};
  for (const Case &c : cases) {
    JobPhoto again = write(
        [&](Connection &conn) { return job_photo_upsert_hash(conn, 1, "/shoot/A.jpg", c.hash); });
    // An unchanged id shows that the row was updated in place; deleting and inserting again could
    // break references to it and lose the match.
    EXPECT_EQ(again.id, first.id) << c.name;
    EXPECT_EQ(again.file_hash, c.hash) << c.name;
    EXPECT_EQ(again.status, "matched") << c.name;
    EXPECT_EQ(again.detected_subject_id, 2) << c.name;
  }
  // Another case of the path is another photo.
  JobPhoto other = write(
      [](Connection &c) { return job_photo_upsert_hash(c, 1, "/shoot/a.jpg", std::nullopt); });
  EXPECT_NE(other.id, first.id);

  // Job 99 does not exist. The upsert passes the database's own message on instead of quietly
  // doing nothing.
  EXPECT_EQ(error_of([&] {
              write([](Connection &c) { job_photo_upsert_hash(c, 99, "/x.jpg", std::nullopt); });
            }),
            "FOREIGN KEY constraint failed");
  // Two rows remain, A.jpg and a.jpg: neither the four repeated upserts nor the failed write added
  // one.
  EXPECT_EQ(read([](Connection &c) {
              return query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM job_photos");
            }),
            2);
}

TEST_F(JobsTest, PhotosByPathIdAndListInByteOrder) {
  write([](Connection &c) {
    // Inserted in an order that is neither the expected one nor its reverse, so insertion order
    // cannot pass for sorting.
    for (const char *p : {"/s/b.jpg", "/s/B.jpg", "/s/a.jpg"})
      job_photo_upsert_hash(c, 1, p, {});
  });
  read([](Connection &c) {
    std::vector<std::string> paths;
    for (const auto &p : job_photo_rows_collect(c, 1))
      paths.push_back(p.file_path);
    // Byte order puts "B" (0x42) before "a" (0x61) and "b" (0x62); a case-folded sort would start
    // with "a".
    EXPECT_THAT(paths, ElementsAre("/s/B.jpg", "/s/a.jpg", "/s/b.jpg"));
    EXPECT_THAT(job_photo_rows_collect(c, 2), IsEmpty());
    // Lookup by path is as strict about case as the upsert, and a path is found only under its own
    // job: /s/a.jpg exists for job 1 but not for job 2.
    EXPECT_EQ(job_photo_by_path(c, 1, "/s/A.jpg"), std::nullopt);
    EXPECT_EQ(job_photo_by_path(c, 2, "/s/a.jpg"), std::nullopt);
    EXPECT_EQ(job_photo_by_id(c, 999), std::nullopt);
  });
}

TEST_F(JobsTest, SetStatusStampsAndClearsOptionalColumns) {
  std::int64_t id = write([](Connection &c) {
    auto p = job_photo_upsert_hash(c, 1, "/s/a.jpg", {});
    job_photo_set_status(c, p.id, "error", std::string("decode failed"), std::string("{}"));
    return p.id;
  });
  auto p = read([&](Connection &c) { return *job_photo_by_id(c, id); });
  EXPECT_EQ(p.status, "error");
  EXPECT_EQ(p.error_message, "decode failed");
  EXPECT_EQ(p.stamped_values, "{}");
  EXPECT_TRUE(p.processed_at.has_value());
  // Passing nullopt writes NULL over the earlier message and stamped values, so a photo that
  // succeeds after an error does not keep the old error text.
  write(
      [&](Connection &c) { job_photo_set_status(c, id, "embedded", std::nullopt, std::nullopt); });
  p = read([&](Connection &c) { return *job_photo_by_id(c, id); });
  EXPECT_EQ(p.error_message, std::nullopt);
  EXPECT_EQ(p.stamped_values, std::nullopt);
}

TEST_F(JobsTest, JobListsAndTheirOrders) {
  // Removes the fixture's job so that the lists hold just these five. Processed photos out of all
  // photos are 2 of 2 for job 4, 1 of 2 for job 6, 0 of 1 for job 9 and none at all for job 7,
  // which gives the folder query its groups. Job 5 differs in organization and by the trailing
  // slash in its folder.
  sql(R"(
    DELETE FROM jobs;
    INSERT INTO jobs (id, external_id, name, organization_id, shoot_date, source_folder, created_at)
      VALUES (4, 'J4', 'Done', 1, '2024-03-01', '/shoot', '2024-01-01 00:00:00'),
             (9, 'J9', 'Fresh', 1, NULL, '/shoot', '2024-06-01 00:00:00'),
             (6, 'J6', 'Half', 1, '2024-02-01', '/shoot', '2024-01-02 00:00:00'),
             (5, 'J5', 'Empty folder job', 2, '2024-04-01', '/shoot/', '2024-01-03 00:00:00'),
             (7, 'J7', 'No photos', 1, '2023-01-01', '/shoot', '2024-01-04 00:00:00');
    INSERT INTO job_photos (job_id, file_path, processed_at) VALUES
      (4, '/shoot/1.jpg', '2024-03-01 10:00:00'), (4, '/shoot/2.jpg', '2024-03-01 10:00:00'),
      (6, '/shoot/1.jpg', '2024-03-01 10:00:00'), (6, '/shoot/2.jpg', NULL),
      (9, '/shoot/1.jpg', NULL);
  )");
  read([](Connection &c) {
    // Undated jobs sort by their creation time among the shoot dates.
    EXPECT_THAT(ids(job_rows_all(c)), ElementsAre(9, 5, 4, 6, 7));
    // The dates compared, newest first, are 2024-06-01 for job 9 (its creation), 2024-03-01 for 4,
    // 2024-02-01 for 6 and 2023-01-01 for 7. Job 7 comes last although it was created after jobs 4
    // and 6, so a shoot date wins over the creation time where there is one.
    EXPECT_THAT(ids(job_rows_by_organization(c, 1)), ElementsAre(9, 4, 6, 7));
    // Finished, then half-done, then untouched (newest first); the folder compares exactly.
    EXPECT_THAT(ids(job_rows_for_source_folder(c, "/shoot")), ElementsAre(4, 6, 9, 7));
    // No path normalization takes place: "/shoot/" and "/shoot" are two folders, and a different
    // letter case matches nothing.
    EXPECT_THAT(ids(job_rows_for_source_folder(c, "/shoot/")), ElementsAre(5));
    EXPECT_THAT(ids(job_rows_for_source_folder(c, "/Shoot")), IsEmpty());
    EXPECT_EQ(job_by_id(c, 404), std::nullopt);
  });
}

TEST_F(JobsTest, AssignmentsByNameCaseFolded) {
  sql(R"(
    INSERT INTO job_assignments (id, job_id, subject_id, stamp_value, secondary_code, created_at)
      VALUES (11, 1, 1, 'E-1', NULL, '2024-05-01 10:00:00'),
             (12, 1, 2, 'E-2', 'SC2', '2024-05-01 10:00:00'),
             (13, 1, 3, 'E-3', NULL, '2024-05-01 10:00:00');
  )");
  read([](Connection &c) {
    auto rows = assignment_rows_collect(c, 1);
    std::vector<std::string> names;
    for (const auto &r : rows)
      names.push_back(r.subject_display_name);
    // Plain byte order would give Ann, Cy, bo, since capitals sort before small letters.
    EXPECT_THAT(names, ElementsAre("Ann", "bo", "Cy"));
    // A list row carries the subject's external id and name but no creation time; the single
    // assignment below is the other way round. Comparing dumped text fixes the key order too.
    EXPECT_EQ(to_json(rows[0]).dump(),
              R"({"id":12,"job_id":1,"subject_id":2,"stamp_value":"E-2","secondary_code":"SC2",)"
              R"("subject_external_id":"P2","subject_display_name":"Ann"})");
    EXPECT_EQ(to_json(*assignment_by_id(c, 11)).dump(),
              R"({"id":11,"job_id":1,"subject_id":1,"stamp_value":"E-1","secondary_code":null,)"
              R"("created_at":"2024-05-01 10:00:00"})");
    EXPECT_EQ(assignment_by_id(c, 99), std::nullopt);
  });
}

TEST_F(JobsTest, TeamKitAndColourFilter) {
  // Category 7 gets its colours in descending order and before category 3, so sorted output cannot
  // come from insertion order.
  sql(R"(
    INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES
      (1, 7, 16711680), (1, 3, 65280), (1, 7, 255);
  )");
  read([](Connection &c) {
    auto kit = job_team_kit_get(c, 1);
    // The decimal values above are these colours: 16711680 is 0xFF0000, 65280 is 0x00FF00 and 255
    // is 0x0000FF. The map orders its own keys, but the ascending colours inside a vector are up
    // to the query.
    EXPECT_EQ(kit, (std::map<std::int64_t, std::vector<std::int64_t>>{{3, {0x00FF00}},
                                                                      {7, {0x0000FF, 0xFF0000}}}));
    EXPECT_THAT(job_team_kit_get(c, 2), IsEmpty());
    // The filter is off until it is set, and an unknown job also reads as off rather than failing.
    EXPECT_FALSE(job_team_color_filter_enabled(c, 1));
    EXPECT_FALSE(job_team_color_filter_enabled(c, 404));
  });
  write([](Connection &c) { job_team_color_filter_set(c, 1, true); });
  EXPECT_TRUE(read([](Connection &c) { return job_team_color_filter_enabled(c, 1); }));
  // A value that cannot be read is "off", not an error.
  sql("UPDATE jobs SET team_color_filter_enabled = 'yes'");
  EXPECT_FALSE(read([](Connection &c) { return job_team_color_filter_enabled(c, 1); }));
  write([](Connection &c) { job_team_color_filter_set(c, 1, false); });
  EXPECT_FALSE(read([](Connection &c) { return job_team_color_filter_enabled(c, 1); }));
}

TEST_F(JobsTest, IdPairs) {
  sql(R"(
    INSERT INTO face_embeddings (subject_id, embedding) VALUES (2, x'00'), (2, x'00'), (3, x'00');
  )");
  auto pairs = read([](Connection &c) {
    // The caller supplies the SQL, here with two integer columns that become first and second.
    // Subject 2 has two embeddings and subject 3 has one, giving {2,2} and {3,1}.
    return id_pair_rows_collect(
        c, "SELECT subject_id, COUNT(*) FROM face_embeddings GROUP BY subject_id ORDER BY 1");
  });
  EXPECT_EQ(pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 2}, {3, 1}}));
}

TEST_F(JobsTest, JsonForms) {
  // Mixes NULL and filled columns, and sets the flag columns to 0 and 1 because the JSON must show
  // them as false and true. The stamp templates stay a string in the output, with their quotes
  // escaped, and are not embedded as an object.
  sql(R"(
    INSERT INTO jobs (id, external_id, name, organization_id, shoot_date, status, source_folder,
                      notes, stamp_templates, aws_enabled, created_at, updated_at, completed_at)
      VALUES (2, 'J2', 'Final', 1, '2024-05-02', 'complete', '/shoot', NULL,
              '{"version":1}', 1, '2024-05-01 10:00:00', '2024-05-02 10:00:00', NULL);
    INSERT INTO job_photos (id, job_id, file_path, file_hash, detected_subject_id,
                            match_confidence, stamped_values, status, error_message,
                            processed_at, ocr_miss_visible_jersey, excluded_from_calibration)
      VALUES (5, 2, '/shoot/A.jpg', 'af63bd4c8601b7df-0', NULL, 0.75, NULL, 'matched', NULL,
              '2024-05-02 11:00:00', 1, 0);
  )");
  read([](Connection &c) {
    EXPECT_EQ(to_json(*job_by_id(c, 2)).dump(),
              R"({"id":2,"external_id":"J2","name":"Final","organization_id":1,)"
              R"("shoot_date":"2024-05-02","status":"complete","source_folder":"/shoot",)"
              R"("notes":null,"stamp_templates":"{\"version\":1}","aws_enabled":true,)"
              R"("created_at":"2024-05-01 10:00:00","updated_at":"2024-05-02 10:00:00",)"
              R"("completed_at":null})");
    EXPECT_EQ(to_json(*job_photo_by_id(c, 5)).dump(),
              R"({"id":5,"job_id":2,"file_path":"/shoot/A.jpg","file_hash":"af63bd4c8601b7df-0",)"
              R"("detected_subject_id":null,"match_confidence":0.75,"stamped_values":null,)"
              R"("status":"matched","error_message":null,"processed_at":"2024-05-02 11:00:00",)"
              R"("ocr_miss_visible_jersey":true,"excluded_from_calibration":false})");
  });
  // A path that is not valid UTF-8 still makes valid JSON.
  sql("UPDATE job_photos SET file_path = CAST(x'2f61ff2e6a7067' AS TEXT) WHERE id = 5");
  auto photo = read([](Connection &c) { return *job_photo_by_id(c, 5); });
  // The struct keeps the stored bytes unchanged, so the path still names the file on disk. Only
  // the JSON form replaces the invalid byte, with U+FFFD (EF BF BD in UTF-8).
  EXPECT_EQ(photo.file_path, "/a\xff.jpg");
  EXPECT_EQ(to_json(photo)["file_path"].get<std::string>(), "/a\xef\xbf\xbd.jpg");
}

} // namespace
} // namespace lumora::db::test
