// Listing, choosing the main photo of, deleting and counting a subject's
// references through the dispatcher, with thumbnails in a temporary home.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"
#include "fixtures.hpp"
#include "processing/subject_thumbs.hpp"
#include "temp_home.hpp"

namespace lumora::decisions_test {
namespace {

namespace fs = std::filesystem;

// Exercises the commands that list, count and delete a subject's references and choose the main
// photo, checking both the JSON and the thumbnail files. The constructor writes a real JPEG and
// one detection on it, and reference() adds rows that point to that detection, to a lost one or to
// a plain file. Listing also creates the missing thumbnails of alternates whose photo can be read,
// and the deletion test relies on that. The files live under the temporary home.
class SubjectReferences : public lumora::testing::CommandDbTest {
protected:
  SubjectReferences() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {
    sql("INSERT INTO organizations (name) VALUES ('Club');"
        "INSERT INTO jobs (external_id, name, organization_id) VALUES ('J1', 'Final', 1);"
        "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
        "('P1', 'Ann', 1), ('P2', 'Ben', 1), ('P3', 'Cy', 1);");
    // The folder has to exist before the JPEG can be written into it.
    photo = home.path() / "job" / "a.jpg";
    fs::create_directories(photo.parent_path());
    imaging::fixtures::write(
        photo, imaging::fixtures::jpeg(64, 64, std::vector<std::uint8_t>(64 * 64 * 3, 90)));
    auto w = h.app.db->writer();
    db::execute(w.conn(), "INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
                {photo.native()});
    // The box covers the middle half of the picture, pixels 16 to 48 of 64 each way. As the first
    // detection it gets id 1, which the alternates below refer to.
    db::execute(w.conn(),
                "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                "embedding, match_source) VALUES (1, 0.25, 0.25, 0.5, 0.5, zeroblob(8), 'auto')");
  }

  void sql(const std::string& script) { h.app.db->writer()->exec_script(script); }
  // The quality is pasted in as SQL so that it can be NULL; the other values are bound. The
  // creation time is given by the caller because the listing sorts by it.
  std::int64_t reference(std::int64_t subject, const std::string& source, const std::string& when,
                         const std::string& quality = "NULL") {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                fmt::format("INSERT INTO face_embeddings (subject_id, embedding, "
                            "source_image_path, quality_score, created_at) VALUES (?1, "
                            "zeroblob(8), ?2, {}, ?3)",
                            quality),
                {subject, source, when});
    return w->last_insert_rowid();
  }

  testing::TempHome home;
  fs::path photo;
};

TEST_F(SubjectReferences, ListsNewestFirstWithTheDetectionOfAnAlternate) {
  const std::int64_t head = reference(1, "/gone/head.jpg", "2026-01-01 10:00:00", "0.875");
  // The sign is deliberate: "+1" must be read as detection 1.
  const std::int64_t alt = reference(1, "alternate:detection_id=+1", "2026-01-02 10:00:00");
  const std::int64_t lost = reference(1, "alternate:detection_id=77", "2026-01-03 10:00:00");
  // Twenty nines exceed the largest 64-bit signed integer, about 9.2 x 10^18. The row must still
  // be listed, with a null detection id.
  const std::int64_t odd =
      reference(1, "alternate:detection_id=99999999999999999999", "2026-01-04 10:00:00");

  const json list = ok("processing_list_subject_embeddings", {{"subjectId", 1}});
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> keys;
  // Collects the keys in the order they are iterated, so the comparison fixes the order of the
  // fields as well as their names.
  for (auto it = list[0].begin(); it != list[0].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "subject_id", "source_image_path", "quality_score",
                                      "created_at", "detection_id", "photo_path", "bbox_x",
                                      "bbox_y", "bbox_w", "bbox_h", "thumb_path"}));
  EXPECT_EQ(list[0]["id"], odd);
  EXPECT_TRUE(list[0]["detection_id"].is_null());
  EXPECT_EQ(list[1]["id"], lost);
  // The number is reported although no such detection exists; only the photo and thumbnail are
  // null.
  EXPECT_EQ(list[1]["detection_id"], 77);
  EXPECT_TRUE(list[1]["photo_path"].is_null());
  EXPECT_TRUE(list[1]["thumb_path"].is_null());
  EXPECT_EQ(list[2]["id"], alt);
  EXPECT_EQ(list[2]["detection_id"], 1);
  EXPECT_EQ(list[2]["photo_path"], photo.string());
  EXPECT_EQ(list[2]["bbox_w"], 0.5);
  EXPECT_EQ(list[2]["thumb_path"], thumbs::ref_thumb_path(alt).string());
  // Nothing before the listing made this file, so its presence shows that the listing did.
  EXPECT_TRUE(fs::exists(thumbs::ref_thumb_path(alt)));
  EXPECT_EQ(list[3]["id"], head);
  EXPECT_EQ(list[3]["quality_score"], 0.875);
  EXPECT_TRUE(list[3]["thumb_path"].is_null());

  EXPECT_EQ(ok("processing_list_subject_embeddings", {{"subjectId", 2}}), json::array());
  EXPECT_EQ(ok("processing_subject_embedding_count", {{"subjectId", 1}}), 4);
  EXPECT_EQ(ok("processing_subject_embedding_count", {{"subjectId", 2}}), 0);
  // Subjects without references are left out here, while the single count above answers 0 for
  // them.
  EXPECT_EQ(ok("processing_subject_embedding_counts"),
            json::parse(R"([{"subject_id":1,"count":4}])"));
}

TEST_F(SubjectReferences, MainPhotoFallsBackToTheCachedThumbnail) {
  const std::int64_t alt = reference(1, "alternate:detection_id=1", "2026-01-02 10:00:00");
  const std::int64_t gone = reference(1, "/gone/head.jpg", "2026-01-01 10:00:00");
  // The path depends on the subject, not on the chosen reference, so both successful calls below
  // return the same one.
  const std::string expected = thumbs::subject_thumbnail_path(1).string();

  EXPECT_EQ(ok("processing_set_subject_main_face", {{"subjectId", 1}, {"embeddingId", alt}}),
            expected);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE id = 1 AND thumbnail_path = ?1", {expected}),
            1);
  // The photo moved: the reference thumbnail made above stands in for it.
  fs::remove(expected);
  fs::rename(photo, photo.string() + ".moved");
  EXPECT_EQ(ok("processing_set_subject_main_face", {{"subjectId", 1}, {"embeddingId", alt}}),
            expected);
  EXPECT_TRUE(fs::exists(expected));

  // This reference's file never existed and no thumbnail of it was made, so neither source is
  // available.
  EXPECT_EQ(err("processing_set_subject_main_face", {{"subjectId", 1}, {"embeddingId", gone}}),
            "Source image is gone and no cached copy exists for this reference");
  // The reference exists but belongs to subject 1, so subject 2 may not use it.
  EXPECT_EQ(err("processing_set_subject_main_face", {{"subjectId", 2}, {"embeddingId", alt}}),
            "Reference not found for this subject");
}

TEST_F(SubjectReferences, DeleteRemovesTheRowAndItsThumbnailOnly) {
  const std::int64_t alt = reference(1, "alternate:detection_id=1", "2026-01-02 10:00:00");
  // Both references point to detection 1. Thumbnails are kept per reference id, so deleting one
  // must leave the other's file.
  const std::int64_t other = reference(1, "alternate:detection_id=1", "2026-01-03 10:00:00");
  // Called only for its side effect of making the two thumbnails.
  ok("processing_list_subject_embeddings", {{"subjectId", 1}});
  ASSERT_TRUE(fs::exists(thumbs::ref_thumb_path(alt)));
  EXPECT_TRUE(ok("processing_delete_subject_embedding", {{"embeddingId", alt}}).is_null());
  EXPECT_FALSE(fs::exists(thumbs::ref_thumb_path(alt)));
  EXPECT_TRUE(fs::exists(thumbs::ref_thumb_path(other)));
  // Deleting an id that does not exist succeeds with the same null answer, and the count below
  // shows that the other reference is still there.
  EXPECT_TRUE(ok("processing_delete_subject_embedding", {{"embeddingId", 424242}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 1);
}

} // namespace
} // namespace lumora::decisions_test
