// Confirming, rejecting and reassigning faces through the dispatcher over a
// migrated database, with the real ExifTool stamping a photo made here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"
#include "exif/exiftool_program.hpp"
#include "fixtures.hpp"
#include "lib/catalog_refresh.hpp"

namespace lumora::decisions_test {
namespace {

namespace fs = std::filesystem;

// Lists a single enabled field, the person's name, as the stamp setup for the job.
constexpr std::string_view kNamesOnly =
    R"({"version":1,"joiner":"; ","fields":[)"
    R"({"target":"PersonInImage","template":"{person_name}","enabled":true}]})";

// Sets up one job with one photo on disk and two subjects in one category. The helpers write and
// read rows directly with SQL, so a test can place a face in a chosen state, run a command and
// look at what changed.
class FaceDecisions : public lumora::testing::CommandDbTest {
protected:
  FaceDecisions() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {
    // Later rows refer to ids made by earlier inserts, so the order matters, and the literal 1s
    // rely on the tables starting empty. Ann becomes subject 1 and Ben subject 2.
    sql("INSERT INTO organizations (name) VALUES ('Club');"
        "INSERT INTO categories (organization_id, name) VALUES (1, 'Firsts');"
        "INSERT INTO jobs (external_id, name, organization_id, cascade_high_threshold) "
        "VALUES ('J1', 'Final', 1, 0.5);"
        "INSERT INTO subjects (external_id, display_name, organization_id, category_id) VALUES "
        "('P7', 'Ann', 1, 1), ('P9', 'Ben', 1, 1);");
    auto w = h.app.db->writer();
    db::execute(w.conn(), "UPDATE jobs SET stamp_templates = ?1", {std::string(kNamesOnly)});
    // A red shirt under the face box: the colour sample has something to find.
    std::vector<std::uint8_t> rgb(160 * 160 * 3);
    // Three bytes per pixel, 76,800 in all. The whole picture is one red, so the exact place where
    // the colour is sampled makes no difference.
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      rgb[i] = 200;
      rgb[i + 1] = 20;
      rgb[i + 2] = 30;
    }
    jpeg = dir / "a.jpg";
    imaging::fixtures::write(jpeg, imaging::fixtures::jpeg(160, 160, rgb));
    db::execute(w.conn(), "INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
                {jpeg.native()});
  }
  // The recording refresher captures this fixture, so it must be removed before the object goes
  // away.
  ~FaceDecisions() override { set_catalog_refresher({}); }

  void sql(const std::string& script) { h.app.db->writer()->exec_script(script); }
  // "7" and "9" stand for the subjects P7 and P9, whose row ids are 1 and 2. Other text goes into
  // the SQL as it is, which lets a test pass "NULL" for a face without a match. The result is the
  // highest id, that of the row just added.
  std::int64_t face(const std::string& source, const std::string& subject = "7") {
    const std::string id = subject == "7" ? "1" : subject == "9" ? "2" : subject;
    sql(fmt::format("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                    "embedding, matched_subject_id, match_confidence, match_source) VALUES "
                    "(1, 0.4, 0.1, 0.2, 0.2, zeroblob(8), {}, 0.6, '{}')",
                    id, source));
    return count("SELECT MAX(id) FROM face_detections");
  }
  void photo_subject(std::int64_t subject, const std::string& source) {
    sql(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (1, {}, "
                    "'{}')",
                    subject, source));
  }
  // Gives each row as "subject:source", such as "1:manual". Sorting by subject keeps comparisons
  // with a fixed list stable.
  std::vector<std::string> photo_subjects() {
    auto w = h.app.db->writer();
    return db::query_list(
        w.conn(), "SELECT subject_id || ':' || source FROM photo_subjects ORDER BY subject_id", {},
        [](const db::Row& r) { return r.get<std::string>(0); });
  }
  std::string source_of(std::int64_t id) {
    auto w = h.app.db->writer();
    return db::query_scalar<std::string>(
        w.conn(), "SELECT match_source FROM face_detections WHERE id = ?1", {id});
  }
  // Adds an embedding for subject 1 that is tied to a face only by the text in its path column,
  // for example "alternate:detection_id=5".
  void alternate(std::int64_t detection) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES "
                "(1, zeroblob(8), ?1)",
                {fmt::format("alternate:detection_id={}", detection)});
  }
  // Swaps in a refresher that only notes the paths it is given, so a test can see which photos
  // were handed over.
  void record_refreshes() {
    set_catalog_refresher([this](AppState&, const std::vector<std::string>& paths) {
      refreshed.insert(refreshed.end(), paths.begin(), paths.end());
      return std::optional<std::string>{};
    });
  }

  fs::path jpeg;
  std::vector<std::string> refreshed;
};

TEST_F(FaceDecisions, MissingFaceAndMissingCandidateChangeNothing) {
  const std::int64_t unmatched = face("unmatched", "NULL");
  // The same arguments serve all three commands. The subject exists, so the unknown face is the
  // only thing left to complain about.
  for (const char* name :
       {"processing_confirm_face", "processing_reject_face", "processing_reassign_face"})
    EXPECT_EQ(err(name, {{"detectionId", 999999}, {"subjectId", 1}}), "detection 999999 not found")
        << name;
  EXPECT_EQ(err("processing_confirm_face", {{"detectionId", unmatched}}),
            "detection has no candidate match");
  EXPECT_EQ(source_of(unmatched), "unmatched");
  EXPECT_TRUE(photo_subjects().empty());
}

TEST_F(FaceDecisions, ConfirmSamplesTheShirtStampsAndKeepsAHandSetRow) {
  if (!exif::exiftool_path()) GTEST_SKIP() << "ExifTool is not installed";
  record_refreshes();
  const std::int64_t f = face("auto");
  EXPECT_TRUE(ok("processing_confirm_face", {{"detectionId", f}}).is_null());
  EXPECT_EQ(source_of(f), "confirmed");
  // The 0.5 is the job's cascade_high_threshold from the fixture, recorded on the face at
  // confirmation. The comparison runs in SQL and yields 1 when it holds.
  EXPECT_EQ(count("SELECT confirmed_threshold = 0.5 FROM face_detections WHERE id = ?1", {f}), 1);
  EXPECT_EQ(photo_subjects(), std::vector<std::string>{"1:auto_approved"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples WHERE category_id = 1 AND "
                  "source = 'confirmed' AND face_detection_id = ?1",
                  {f}),
            1);
  EXPECT_EQ(refreshed, std::vector<std::string>{jpeg.string()});

  // Twice: a second sample, still one row; a hand-set row stays hand-set.
  sql("UPDATE photo_subjects SET source = 'manual'");
  EXPECT_TRUE(ok("processing_confirm_face", {{"detectionId", f}}).is_null());
  EXPECT_EQ(photo_subjects(), std::vector<std::string>{"1:manual"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples"), 2);
}

TEST_F(FaceDecisions, ConfirmOfAJerseyOnlyMatchStampsWithoutASample) {
  if (!exif::exiftool_path()) GTEST_SKIP() << "ExifTool is not installed";
  record_refreshes();
  // The photo and the box are the same as in the test before; only the match source differs, so
  // the missing colour sample follows from that.
  const std::int64_t f = face("ocr_only");
  EXPECT_TRUE(ok("processing_confirm_face", {{"detectionId", f}}).is_null());
  EXPECT_EQ(photo_subjects(), std::vector<std::string>{"1:auto_approved"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples"), 0);
  EXPECT_EQ(refreshed, std::vector<std::string>{jpeg.string()});
}

TEST_F(FaceDecisions, ConfirmOfAMissingPhotoStillAnswers) {
  const std::int64_t f = face("auto");
  // With the file gone there are no pixels to sample, yet the decision is still stored and the
  // command succeeds.
  fs::remove(jpeg);
  EXPECT_TRUE(ok("processing_confirm_face", {{"detectionId", f}}).is_null());
  EXPECT_EQ(source_of(f), "confirmed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples"), 0);
}

TEST_F(FaceDecisions, RejectKeepsTheSubjectWhileAnotherAcceptedFaceShowsIt) {
  // An empty other_source means that the photo has no second face. row_source is how the subject
  // was linked to the photo before the rejection, and after is what should remain of that link.
  struct Case {
    const char* name;
    std::string other_source; // the photo's other face of subject 7, if any
    std::string row_source;
    std::vector<std::string> after;
  };
  // A confirmed twin keeps the link, while twins marked auto or ocr_only do not. A manual link
  // stays even when no face is left.
  const std::vector<Case> cases = {
      {"confirmed twin keeps it", "confirmed", "auto_approved", {"1:auto_approved"}},
      {"auto twin does not count", "auto", "auto_approved", {}},
      {"ocr twin does not count", "ocr_only", "aws_auto_approved", {}},
      {"last face removes automatic row", "", "auto_approved", {}},
      {"manual row always stays", "", "manual", {"1:manual"}},
  };
  for (const Case& c : cases) {
    // The cases share one database, so rows left by one would change the counts of the next.
    sql("DELETE FROM face_detections; DELETE FROM photo_subjects; DELETE FROM face_embeddings;");
    const std::int64_t f = face("auto_approved");
    if (!c.other_source.empty()) face(c.other_source);
    photo_subject(1, c.row_source);
    alternate(f);
    // A decoy for a different face: with f = 1 its text ends in 10 and begins with the whole text
    // for 1. Matching by prefix would delete it as well.
    alternate(f * 10);
    EXPECT_TRUE(ok("processing_reject_face", {{"detectionId", f}}).is_null()) << c.name;
    EXPECT_EQ(source_of(f), "rejected") << c.name;
    EXPECT_EQ(photo_subjects(), c.after) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings WHERE source_image_path = ?1",
                    {fmt::format("alternate:detection_id={}", f * 10)}),
              1)
        << c.name;
    // Together with the check above, a total of one means that the decoy survived and the rejected
    // face's own embedding is gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 1) << c.name;
  }
}

TEST_F(FaceDecisions, ReassignMovesTheFaceAndKeepsASubjectStillShown) {
  const std::int64_t f = face("auto_approved");
  // The returned id is dropped because the row follows directly after f; the last step reaches it
  // as f + 1.
  face("auto_approved"); // a second face of subject 7 in the same photo
  photo_subject(1, "auto_approved");
  alternate(f);
  EXPECT_TRUE(ok("processing_reassign_face", {{"detectionId", f}, {"subjectId", 2}}).is_null());
  EXPECT_EQ(source_of(f), "reassigned");
  // Subject 1 keeps its link through the second face, and subject 2 gains one.
  EXPECT_EQ(photo_subjects(), (std::vector<std::string>{"1:auto_approved", "2:auto_approved"}));
  // The embedding taken from this face belonged to subject 1, so it goes when the face moves to
  // someone else.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 0);
  // The face has a new subject but keeps the 0.6 confidence of its original match.
  EXPECT_EQ(count("SELECT match_confidence = 0.6 AND matched_subject_id = 2 FROM "
                  "face_detections WHERE id = ?1",
                  {f}),
            1);

  // Moving the second face too leaves subject 7 with no face: it goes.
  EXPECT_TRUE(ok("processing_reassign_face", {{"detectionId", f + 1}, {"subjectId", 2}}).is_null());
  EXPECT_EQ(photo_subjects(), std::vector<std::string>{"2:auto_approved"});
}

TEST_F(FaceDecisions, ReassignToAMissingSubjectLeavesEverythingAsItWas) {
  const std::int64_t f = face("auto_approved");
  photo_subject(1, "auto_approved");
  alternate(f);
  // Only the presence of an error is checked, not its wording. The checks below cover the face's
  // source and subject, the photo link and the embedding, so a reassignment that stopped halfway
  // would show.
  EXPECT_FALSE(err("processing_reassign_face", {{"detectionId", f}, {"subjectId", 4242}}).empty());
  EXPECT_EQ(source_of(f), "auto_approved");
  EXPECT_EQ(photo_subjects(), std::vector<std::string>{"1:auto_approved"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 1);
  EXPECT_EQ(count("SELECT matched_subject_id FROM face_detections WHERE id = ?1", {f}), 1);
}

} // namespace
} // namespace lumora::decisions_test
