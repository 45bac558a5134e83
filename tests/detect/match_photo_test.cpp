/*
 * Runs the processing_match_photo command over small painted pictures and checks the JSON it
 * answers or the error text it gives. The fixture registers the photo-job commands, then
 * use_engine() installs an engine built on blob models and roster() stores two subjects whose
 * references come from one painted headshot. A test then paints a photo, sets tag rows or settings
 * in the database, and calls the command through match() or err(). The engine has to be installed
 * before roster(), which uses it to compute the reference.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect_fixture.hpp"
#include "processing/engine_state.hpp"

namespace lumora::detect_test {
namespace {

using testing::CommandDbTest;

// Scores 1.05 − 1.5 · 50 / 255 ≈ 0.756 on the blob detector.
constexpr std::uint8_t kWeakFaceColour[3] = {255, 0, 110};

class MatchPhoto : public CommandDbTest {
protected:
  MatchPhoto()
      : CommandDbTest([](CommandTable& t) { processing::register_job_photos(t); }), lib(*h.app.db) {
  }

  // The engine is built from the models folder, so the fixture keeps that folder as a member for
  // the rest of the test.
  void use_engine() {
    models = blob_models();
    h.app.engine = blob_engine(*models);
  }

  // Ada's reference is the face painted at (13, 6); Bob, on the staff, has the same one.
  void roster() {
    // Both subjects get the same blob, so face similarity cannot tell them apart. The staff flag
    // is what keeps Bob out of the results.
    ada = lib.subject("Ada", lib.team);
    bob = lib.subject("Bob", lib.team);
    lib.insert("UPDATE subjects SET is_staff = 1 WHERE id = ?1", {bob});
    const fs::path headshot = dir / "headshot.png";
    write_png(headshot, astronaut_with_faces({{13, 6}}));
    const db::Blob blob = reference_of(*h.app.engine, headshot);
    ada_ref = lib.reference(ada, blob);
    lib.reference(bob, blob);
  }

  // Faces at (13, 6) and (13, 20); the second one painted in the weak colour.
  fs::path strong_and_weak() {
    imaging::Rgb8Image image = astronaut_with_faces({{13, 6}, {13, 20}});
    // Heights are scaled to a picture 960 pixels wide, where 16 * 32 = 512 lies between the rows
    // of the two faces, 6 and 20. The lower face alone changes colour.
    const double scale = 960.0 / image.width;
    for (std::size_t y = 0; y < image.height; ++y)
      for (std::size_t x = 0; x < image.width; ++x) {
        std::uint8_t* p = &image.pixels[(y * image.width + x) * 3];
        // Exact equality finds the painted pixels because the picture is still in memory, as it
        // was drawn. The background is left alone unless it has that very colour.
        if (y * scale > 16 * 32 && std::equal(p, p + 3, kFaceColour))
          std::copy_n(kWeakFaceColour, 3, p);
      }
    const fs::path photo = dir / "two.png";
    write_png(photo, image);
    return photo;
  }

  json match(const fs::path& photo, const std::vector<std::int64_t>& ids) {
    return ok("processing_match_photo", {{"filePath", photo.string()}, {"subjectIds", ids}});
  }

  // SQLite's total_changes() counts the rows a connection has inserted, updated or deleted since
  // it was opened. Two equal readings show that no row changed through that connection in between.
  std::int64_t changes() { return count("SELECT total_changes()"); }

  Library lib;
  std::unique_ptr<testing::ModelsFolder> models;
  std::int64_t ada = 0, bob = 0, ada_ref = 0;
};

TEST_F(MatchPhoto, GatedFacesLeaveTheirIndexAndStaffAreNeverCandidates) {
  use_engine();
  roster();
  const fs::path photo = strong_and_weak();
  // 0.8 lies above the weak face's score of about 0.756, so that face is gated. The later 0.7 lies
  // below it and lets the face through.
  lib.setting("detection_quality_threshold", "0.8");
  lib.insert("INSERT INTO photo_iptc_tags (file_path, tag_kind, subject_id) VALUES (?1, "
             "'tagwise_subject', ?2)",
             {photo.string(), ada});
  // Read after the settings and tag are stored, as those writes would move the counter too.
  const std::int64_t before = changes();

  const json r = match(photo, {ada, bob});
  EXPECT_EQ(changes(), before) << "matching one photo wrote to the database";
  EXPECT_EQ(r["file_path"], photo.string());
  EXPECT_EQ(r["faces_detected"], 2);
  EXPECT_EQ(r["faces_scored"], 1);
  // Two ids were sent, but Bob is on the staff and does not count towards the roster.
  EXPECT_EQ(r["roster_size"], 1);
  ASSERT_EQ(r["candidates"].size(), 1u);
  const json& c = r["candidates"][0];
  // The strong face is in the upper half of the photo, so its position tells which of the two was
  // kept.
  EXPECT_LT(c["bbox_y"].get<double>(), 0.5) << "the weak face was kept";
  EXPECT_EQ(c["matched_subject_id"], ada);
  EXPECT_EQ(c["match_source"], "auto_approved");
  EXPECT_EQ(c["already_tagged"], true);
  EXPECT_EQ(c["rejected"], false);
  EXPECT_GT(c["match_confidence"].get<double>(), 0.99);

  // The weak face, below the default threshold no more, takes its own index.
  lib.setting("detection_quality_threshold", "0.7");
  const json both = match(photo, {ada, bob});
  ASSERT_EQ(both["candidates"].size(), 2u);
  std::vector<std::uint64_t> indexes;
  for (const json& face : both["candidates"]) {
    indexes.push_back(face["face_index"].get<std::uint64_t>());
    EXPECT_NE(face["matched_subject_id"], bob);
  }
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{0, 1}));
  // The detector may list the faces in either order. If the weak one comes first, the strong one
  // has index 1, and the earlier answer with a single candidate must have carried 1 as well, not a
  // renumbered 0.
  const std::uint64_t strong_index = both["candidates"][0]["bbox_y"].get<double>() < 0.5 ? 0 : 1;
  EXPECT_EQ(c["face_index"], strong_index);
}

TEST_F(MatchPhoto, RejectedOnThisPhotoKeepsTheSubjectAndSaysSo) {
  use_engine();
  roster();
  const fs::path photo = dir / "one.png";
  write_png(photo, astronaut_with_faces({{13, 6}}));
  lib.insert("INSERT INTO photo_iptc_tags (file_path, tag_kind, subject_id) VALUES (?1, "
             "'rejected_subject', ?2)",
             {photo.string(), ada});
  // Copied out, because the answer is a temporary; a reference into it would dangle after this
  // statement.
  const json c = match(photo, {ada})["candidates"][0];
  EXPECT_EQ(c["match_source"], "rejected");
  EXPECT_EQ(c["rejected"], true);
  EXPECT_EQ(c["matched_subject_id"], ada);
  EXPECT_EQ(c["already_tagged"], false);
}

TEST_F(MatchPhoto, NoSubjectsLeavesEveryFaceUnmatched) {
  use_engine();
  roster();
  const fs::path photo = dir / "one.png";
  write_png(photo, astronaut_with_faces({{13, 6}}));
  // The stored references stay unused because no subject id is sent. The face is still detected
  // and listed, with null for subject and confidence.
  const json r = match(photo, {});
  EXPECT_EQ(r["roster_size"], 0);
  ASSERT_EQ(r["candidates"].size(), 1u);
  EXPECT_EQ(r["candidates"][0]["match_source"], "unmatched");
  EXPECT_TRUE(r["candidates"][0]["matched_subject_id"].is_null());
  EXPECT_TRUE(r["candidates"][0]["match_confidence"].is_null());
}

TEST_F(MatchPhoto, FailuresAnswerThePersonsText) {
  const fs::path photo = dir / "one.png";
  // The photo has not been written yet, and the answer is still about the engine: that check comes
  // before the file is opened.
  EXPECT_EQ(
      err("processing_match_photo", {{"filePath", photo.string()}, {"subjectIds", json::array()}}),
      processing::engine_unavailable_text(h.app));
  h.app.engine_error = "no face detector model in /models";
  EXPECT_EQ(
      err("processing_match_photo", {{"filePath", photo.string()}, {"subjectIds", json::array()}}),
      processing::engine_unavailable_text(h.app));

  use_engine();
  roster();
  write_png(photo, astronaut_with_faces({{13, 6}}));
  // Ada also has a good reference from roster(). One corrupt blob among her references is enough
  // to fail the whole call, and the text names the row by its id.
  const std::int64_t bad = lib.reference(ada, db::Blob{1, 2, 3});
  EXPECT_EQ(err("processing_match_photo", {{"filePath", photo.string()}, {"subjectIds", {ada}}}),
            "embedding " + std::to_string(bad) + " for subject " + std::to_string(ada) +
                " is corrupt: embedding BLOB is 3 bytes, expected 2048");
  // The empty id list keeps Ada's corrupt reference out of this call, so the missing file is what
  // fails.
  EXPECT_EQ(err("processing_match_photo",
                {{"filePath", (dir / "missing.png").string()}, {"subjectIds", json::array()}}),
            "local detect failed for " + (dir / "missing.png").string() +
                ": No such file or directory");
  err("processing_match_photo", {{"filePath", photo.string()}, {"subjectIds", nullptr}});
}

} // namespace
} // namespace lumora::detect_test
