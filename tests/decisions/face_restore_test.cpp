// Taking face decisions back: each decision command, then the restore with the
// state the page read just before it, leaves the faces, the photo's subjects
// and its status as they were.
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

// Runs a face decision, sends processing_restore_face_decisions the JSON captured beforehand, and
// compares the database with what it held at first. The constructor seeds one job with one photo
// and two subjects, and face() adds detections to that photo. before() builds the restore request
// and state() flattens the faces, subject rows and photo status into one string. Both read the
// live tables, so a test has to call them ahead of the decision it wants to undo. The last test
// sends requests that are refused and checks that state() has not moved.
class FaceRestore : public lumora::testing::CommandDbTest {
protected:
  FaceRestore() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {
    // Later SQL names these rows by literal id: 1 for the organization, category, job and photo, 1
    // for Ann and 2 for Ben. Inserting in another order would change which subject a case means.
    sql("INSERT INTO organizations (name) VALUES ('Club');"
        "INSERT INTO categories (organization_id, name) VALUES (1, 'Firsts');"
        "INSERT INTO jobs (external_id, name, organization_id, cascade_high_threshold, "
        "stamp_templates) VALUES ('J1', 'Final', 1, 0.5, '{\"version\":1,\"joiner\":\"; \","
        "\"fields\":[{\"target\":\"PersonInImage\",\"template\":\"{person_name}\","
        "\"enabled\":true}]}');"
        "INSERT INTO subjects (external_id, display_name, organization_id, category_id) VALUES "
        "('P7', 'Ann', 1, 1), ('P9', 'Ben', 1, 1);");
    // 160 x 160 pixels of three bytes make 76,800 bytes, all 90: a plain grey picture, but a real
    // JPEG on disk that metadata can be written to.
    std::vector<std::uint8_t> rgb(160 * 160 * 3, 90);
    jpeg = dir / "a.jpg";
    imaging::fixtures::write(jpeg, imaging::fixtures::jpeg(160, 160, rgb));
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO job_photos (job_id, file_path, status) VALUES (1, ?1, 'matched')",
                {jpeg.native()});
    // Stands in for the real refresher and only records the paths it is given, in call order. The
    // empty optional it returns carries no message.
    set_catalog_refresher([this](AppState&, const std::vector<std::string>& paths) {
      refreshed.insert(refreshed.end(), paths.begin(), paths.end());
      return std::optional<std::string>{};
    });
  }
  // The recording lambda holds this and is registered through a free function, outside the
  // fixture. Clearing it here keeps a later call from reaching a destroyed fixture.
  ~FaceRestore() override { set_catalog_refresher({}); }

  void sql(const std::string& script) { h.app.db->writer()->exec_script(script); }
  // The subject is pasted into the SQL unquoted, so the text "NULL" gives a face without a match,
  // while the source is quoted. The new row has the highest id, which is how its id is found.
  std::int64_t face(const std::string& source, const std::string& subject) {
    sql(fmt::format("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                    "embedding, matched_subject_id, match_confidence, match_source) VALUES "
                    "(1, 0.4, 0.1, 0.2, 0.2, zeroblob(8), {}, 0.6, '{}')",
                    subject, source));
    return count("SELECT MAX(id) FROM face_detections");
  }
  // What the page reads before a decision and sends back to undo it.
  json before(const std::vector<std::int64_t>& faces) {
    // The result of query_one is dereferenced unchecked, so each id passed in must belong to an
    // existing face.
    auto w = h.app.db->writer();
    json face_rows = json::array();
    for (std::int64_t id : faces)
      face_rows.push_back(*db::query_one(
          w.conn(), "SELECT matched_subject_id, match_source FROM face_detections WHERE id = ?1",
          {id}, [&](const db::Row& r) {
            // A missing match has to travel as JSON null, not as 0, for the restore to put NULL
            // back.
            const auto subject = r.get<std::optional<std::int64_t>>(0);
            return json{{"id", id},
                        {"match_source", r.get<std::string>(1)},
                        {"matched_subject_id", subject ? json(*subject) : json(nullptr)}};
          }));
    json rows = db::query_list(
        w.conn(), "SELECT subject_id, source, confidence FROM photo_subjects WHERE photo_id = 1",
        {}, [](const db::Row& r) {
          const auto confidence = r.get<std::optional<double>>(2);
          return json{{"photo_id", 1},
                      {"subject_id", r.get<std::int64_t>(0)},
                      {"source", r.get<std::string>(1)},
                      {"confidence", confidence ? json(*confidence) : json(nullptr)}};
        });
    // photoIds names the photo even when photoSubjects is empty, as it is when the photo had no
    // names before the decision.
    return {{"faces", face_rows}, {"photoIds", {1}}, {"photoSubjects", rows}};
  }
  // An auto-approved face of subject 1 with its row gives "1=1:auto_approved:1 | 1:auto_approved |
  // matched"; an unmatched face without rows gives "1=-:unmatched:1 |  | unmatched". The digit
  // after the source is 1 while confirmed_at is null, so the time of a confirmation never enters
  // the comparison. Both queries are ordered, so equal contents give equal text.
  std::string state() {
    auto w = h.app.db->writer();
    const auto faces = db::query_list(
        w.conn(),
        "SELECT id || '=' || COALESCE(matched_subject_id, '-') || ':' || match_source || ':' || "
        "(confirmed_at IS NULL) FROM face_detections ORDER BY id",
        {}, [](const db::Row& r) { return r.get<std::string>(0); });
    const auto rows = db::query_list(
        w.conn(), "SELECT subject_id || ':' || source FROM photo_subjects ORDER BY subject_id", {},
        [](const db::Row& r) { return r.get<std::string>(0); });
    std::string out;
    for (const auto& f : faces)
      out += f + " ";
    out += "|";
    for (const auto& r : rows)
      out += " " + r;
    return out + " | " +
           db::query_scalar<std::string>(w.conn(), "SELECT status FROM job_photos WHERE id = 1");
  }

  fs::path jpeg;
  std::vector<std::string> refreshed;
};

TEST_F(FaceRestore, EachDecisionIsTakenBackToWhatWasThere) {
  struct Case {
    const char* name;
    // The subject is SQL text for face(), which is why it can be "NULL".
    std::vector<std::pair<std::string, std::string>> faces; // source, subject
    std::vector<std::string> hand_rows;                     // subject:source set before
    std::string command;
    json args; // the first face is decided
  };
  // The last case decides the confirmed face of subject 2, as it is listed first. The auto face
  // and the manual row of subject 1 are bystanders that must come through both the decision and
  // the restore unchanged.
  const std::vector<Case> cases = {
      {"confirm of a face waiting for review", {{"auto", "1"}}, {}, "processing_confirm_face", {}},
      {"reject of an auto-approved face",
       {{"auto_approved", "1"}},
       {"1:auto_approved"},
       "processing_reject_face",
       {}},
      {"reassign of an unmatched face",
       {{"unmatched", "NULL"}},
       {},
       "processing_reassign_face",
       {{"subjectId", 2}}},
      {"reject beside a hand-set row",
       {{"confirmed", "2"}, {"auto", "1"}},
       {"2:auto_approved", "1:manual"},
       "processing_reject_face",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so leftovers of the previous one go first. Clearing the colour
    // samples also makes the zero count at the end speak for this case alone.
    sql("DELETE FROM face_detections; DELETE FROM photo_subjects; DELETE FROM "
        "category_color_samples;");
    std::vector<std::int64_t> ids;
    for (const auto& [source, subject] : c.faces)
      ids.push_back(face(source, subject));
    // Splits at the first colon: "2:auto_approved" becomes subject 2 with source auto_approved.
    for (const std::string& row : c.hand_rows)
      sql(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (1, {}, "
                      "'{}')",
                      row.substr(0, row.find(':')), row.substr(row.find(':') + 1)));
    // A photo is matched while it has names, else unmatched (faces were found in it).
    sql("UPDATE job_photos SET status = CASE WHEN EXISTS (SELECT 1 FROM photo_subjects WHERE "
        "photo_id = job_photos.id) THEN 'matched' ELSE 'unmatched' END");
    const std::string was = state();
    const json undo = before(ids);

    json args = c.args.is_null() ? json::object() : c.args;
    args["detectionId"] = ids.front();
    ok(c.command, args);
    // Without this, a decision that did nothing would let the later equality pass trivially. A
    // failure here ends the whole test, so the remaining cases do not run.
    ASSERT_NE(state(), was);

    const json r = ok("processing_restore_face_decisions", undo);
    // Counts faces put back, not faces sent: the last case sends two and still expects 1, because
    // only one had changed.
    EXPECT_EQ(r["faces"], 1);
    EXPECT_EQ(state(), was);
    EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples"), 0);
    // Nothing left to take back the second time.
    EXPECT_EQ(ok("processing_restore_face_decisions", undo), json({{"faces", 0}, {"photos", 0}}));
  }
}

TEST_F(FaceRestore, APhotoWithNamesAgainIsWrittenAgain) {
  if (!exif::exiftool_path()) GTEST_SKIP() << "ExifTool is not installed";
  const std::int64_t f = face("auto_approved", "1");
  sql("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (1, 1, 'auto_approved')");
  const json undo = before({f});
  ok("processing_reject_face", {{"detectionId", f}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects"), 0);
  // Drops whatever the rejection itself reported, so the list compared below holds only paths from
  // the restore.
  refreshed.clear();
  EXPECT_EQ(ok("processing_restore_face_decisions", undo), json({{"faces", 1}, {"photos", 1}}));
  // Compares the whole list, so a second refresh of the same file would fail too.
  EXPECT_EQ(refreshed, std::vector<std::string>{jpeg.string()});
}

TEST_F(FaceRestore, ABadRequestChangesNothing) {
  const std::int64_t f = face("auto", "1");
  ok("processing_confirm_face", {{"detectionId", f}});
  const std::string decided = state();
  // The first entry is valid and would turn the confirmed face back to auto; the second names no
  // face. An unchanged state() therefore shows that a failure on a later entry leaves nothing of
  // the earlier one applied.
  json undo = {{"faces",
                {{{"id", f}, {"match_source", "auto"}, {"matched_subject_id", 1}},
                 {{"id", 999}, {"match_source", "auto"}, {"matched_subject_id", 1}}}},
               {"photoIds", {1}},
               {"photoSubjects", json::array()}};
  EXPECT_EQ(err("processing_restore_face_decisions", undo), "detection 999 not found");
  EXPECT_EQ(state(), decided);

  undo["faces"] = {{{"id", f}, {"match_source", "maybe"}, {"matched_subject_id", 1}}};
  EXPECT_EQ(err("processing_restore_face_decisions", undo), "unknown match source 'maybe'");
  // With no faces left in the request, the refusal can only come from the subject row, whose photo
  // 2 is not in photoIds.
  undo["faces"] = json::array();
  undo["photoSubjects"] = {{{"photo_id", 2}, {"subject_id", 1}, {"source", "manual"}}};
  EXPECT_EQ(err("processing_restore_face_decisions", undo),
            "photo 2 is not among the photos to restore");
  EXPECT_EQ(state(), decided);
}

} // namespace
} // namespace lumora::decisions_test
