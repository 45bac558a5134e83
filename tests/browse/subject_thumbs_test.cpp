// Subject and reference thumbnails, and the start-up backfill of reference thumbnails.
#include <fmt/format.h>
#include <sys/stat.h>

#include "fixture.hpp"
#include "images.hpp"
#include "imaging/decode.hpp"
#include "log_capture.hpp"
#include "platform/paths.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora::browse_test {
namespace {

namespace fx = imaging::fixtures;
using namespace lumora::thumbs;

TEST(SubjectThumbs, FitsWithin256) {
  // Sizes already inside 256 are kept. 6000x4000 gives 256 by 170.67, rounded to 171. The long
  // side may end below 256: for 1000x3000 the width 85.33 becomes 85, and 85 * 3 = 255.
  struct Case {
    std::uint32_t w, h, ew, eh;
  } cases[] = {{6000, 4000, 256, 171}, {4000, 6000, 171, 256}, {1000, 3000, 85, 255},
               {300, 200, 256, 171},   {200, 150, 200, 150},   {256, 100, 256, 100}};
  for (const Case& c : cases) {
    Size s = fit_256_size(c.w, c.h);
    EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(SubjectThumbs, CutsTheFaceWithAMarginShiftedInsideTheLeftAndTopEdges) {
  struct Case {
    // The face box as fractions of the photo; the crop expected for it is in pixels.
    double x, y, w, h;
    // In the first case the face is 400x450 pixels at (1800, 1200). The crop is 1.3 times that,
    // 520x585, and starts 15 percent of the face earlier: 1800 - 60 = 1740 and 1200 - 67.5 =
    // 1132.5, cut to 1132. In the last case the height is 3000 - 2632.5 = 367.5, cut to 367: the
    // fraction is dropped after the subtraction, not before.
    std::uint32_t left, top, width, height;
  } cases[] = {
      {0.45, 0.40, 0.10, 0.15, 1740, 1132, 520, 585},
      {0.0, 0.40, 0.10, 0.15, 0, 1132, 520, 585},     // shifted, not shrunk
      {0.95, 0.90, 0.10, 0.15, 3740, 2632, 260, 367}, // cut at the right and bottom
  };
  for (const Case& c : cases) {
    Crop got = face_crop(4000, 3000, c.x, c.y, c.w, c.h);
    EXPECT_EQ(got.left, c.left) << c.x;
    EXPECT_EQ(got.top, c.top) << c.x;
    EXPECT_EQ(got.width, c.width) << c.x;
    EXPECT_EQ(got.height, c.height) << c.x;
  }
  // The first crop above scaled down: 520 * 256 / 585 = 227.56, rounded to 228.
  Size s = fit_256_size(520, 585);
  EXPECT_EQ(s.width, 228u);
  EXPECT_EQ(s.height, 256u);
}

TEST(SubjectThumbs, AlternateDetectionIdsParseOnlyAsSignedDecimals) {
  // One sign is allowed and at least one digit is needed. Text without the prefix gives no id,
  // which is how an ordinary image path is told from an alternate reference.
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;
  } cases[] = {{"alternate:detection_id=42", 42},
               {"alternate:detection_id=-7", -7},
               {"alternate:detection_id=+5", 5},
               {"alternate:detection_id=", std::nullopt},
               {"alternate:detection_id=ab", std::nullopt},
               {"alternate:detection_id=-", std::nullopt},
               {"alternate:detection_id=+-5", std::nullopt},
               {"/photos/a.jpg", std::nullopt}};
  for (const Case& c : cases)
    EXPECT_EQ(parse_alternate_detection_id(c.text), c.id) << c.text;
}

class SubjectThumbsDb : public CacheTest {
protected:
  // The organization comes first because the subject and the job refer to it. The helpers below
  // rely on subject 7 and job 3.
  SubjectThumbsDb() {
    app.db->writer()->exec_script(
        "INSERT INTO organizations (id, name) VALUES (1, 'Club');"
        "INSERT INTO subjects (id, organization_id, external_id, display_name) VALUES "
        "(7, 1, 'P1', 'Ann');"
        "INSERT INTO jobs (id, organization_id, external_id, name) VALUES (3, 1, 'J', 'Job');");
  }
  fs::path jpeg(const std::string& name, JpegShape shape) {
    fs::path p = home.path() / "photos" / name;
    write_jpeg(p, shape);
    return p;
  }
  // Adds a reference of subject 7 and returns its id. The source is a photo's path or an alternate
  // detection text, and the creation time is the caller's because the listing is sorted by it.
  std::int64_t embedding(const std::string& source, const std::string& created) {
    auto w = app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO face_embeddings (subject_id, embedding, model_version, "
                "source_image_path, quality_score, created_at) VALUES (7, zeroblob(2048), 'm', ?1, "
                "0.5, ?2)",
                {source, created});
    // Read while w is still held, so no other insert through the writer can come between.
    return w.conn().last_insert_rowid();
  }
  // Uses one id for both the photo and its detection. The box is the one from the first face_crop
  // case, so a 4000x3000 photo gives a crop of 520x585.
  void detection(std::int64_t id, const fs::path& photo) {
    auto w = app.db->writer();
    db::execute(w.conn(), "INSERT INTO job_photos (id, job_id, file_path) VALUES (?1, 3, ?2)",
                {id, photo.string()});
    db::execute(w.conn(),
                "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                "embedding) VALUES (?1, ?1, 0.45, 0.40, 0.10, 0.15, zeroblob(2048))",
                {id});
  }
};

TEST_F(SubjectThumbsDb, SubjectThumbnailIsWrittenAndRecorded) {
  fs::path src = jpeg("head.jpg", {600, 400});
  auto made = write_subject_thumbnail(*app.db, 7, src);
  ASSERT_TRUE(made);
  // The file is named after the subject's id, so a new thumbnail for the same subject takes the
  // same path.
  EXPECT_EQ(*made, (*platform::data_dir() / "thumbnails/7.jpg").string());
  auto img = imaging::open_image_any(*made);
  EXPECT_EQ(img.width, 256u);
  EXPECT_EQ(img.height, 171u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE thumbnail_path IS NOT NULL"), 1);

  fs::path gif = home.path() / "photos/portrait.gif";
  testing::write_file(gif, "GIF89a");
  // The refused portrait must leave the earlier thumbnail path in the row, which the query below
  // checks.
  EXPECT_FALSE(write_subject_thumbnail(*app.db, 7, gif));
  auto w = app.db->writer();
  EXPECT_EQ(db::query_scalar<std::string>(w.conn(), "SELECT thumbnail_path FROM subjects"), *made);
}

TEST_F(SubjectThumbsDb, TransparencyBecomesWhite) {
  fs::path png = home.path() / "photos/clear.png";
  fs::create_directories(png.parent_path());
  // Every pixel is fully transparent black. If the alpha were merely dropped, the JPEG would come
  // out black.
  fx::write(png, fx::png(8, 8, 4, 8, Bytes(8 * 8 * 4, 0)));
  auto thumb = write_ref_thumbnail_from_file(11, png);
  ASSERT_TRUE(thumb);
  auto img = imaging::to_rgb8_plain(imaging::open_image_any(*thumb));
  // The margin below 255 allows for JPEG loss.
  EXPECT_GE(img.pixels[0], 250);
  EXPECT_GE(img.pixels[1], 250);
}

TEST_F(SubjectThumbsDb, AlternateReferencesAreCutFromTheirDetectionsPhoto) {
  fs::path photo = jpeg("match.jpg", {4000, 3000});
  detection(42, photo);
  // The three creation times decide the order expected in the list, whatever order the rows were
  // inserted in.
  std::int64_t alt = embedding("alternate:detection_id=42", "2030-01-02 00:00:00");
  std::int64_t orphan = embedding("alternate:detection_id=99", "2030-01-01 00:00:00");
  embedding("alternate:detection_id=", "2029-01-01 00:00:00");

  std::vector<SubjectReference> refs;
  {
    // The writer is held only for this block and is free again before the thumbnails are made.
    auto w = app.db->writer();
    refs = list_subject_references(w.conn(), 7);
  }
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].id, alt); // newest first
  EXPECT_EQ(refs[0].photo_path, photo.string());
  EXPECT_DOUBLE_EQ(*refs[0].bbox_w, 0.10);
  EXPECT_EQ(refs[1].id, orphan);
  // The id 99 parses, but no such detection exists, so the reference is listed without a photo.
  EXPECT_FALSE(refs[1].photo_path);
  // With no digits after the prefix the text counts as an ordinary path, not as an alternate.
  EXPECT_FALSE(refs[2].alternate_detection_id);

  auto thumb = ensure_ref_thumbnail(refs[0]);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(*thumb, ref_thumb_path(alt).string());
  auto img = imaging::open_image_any(*thumb);
  // The face crop of 520x585 scaled to fit 256; the whole 4000x3000 photo would have given a
  // landscape picture.
  EXPECT_EQ(img.width, 228u);
  EXPECT_EQ(img.height, 256u);
  struct stat first {};
  ::stat(thumb->c_str(), &first);
  EXPECT_EQ(ensure_ref_thumbnail(refs[0]), thumb); // only checked the second time
  struct stat second {};
  ::stat(thumb->c_str(), &second);
  // The same inode shows that the file was not replaced by a new one, even if the time stamps were
  // too coarse to tell.
  EXPECT_EQ(first.st_ino, second.st_ino);

  EXPECT_FALSE(ensure_ref_thumbnail(refs[1])); // detection 99 is gone
  EXPECT_FALSE(ensure_ref_thumbnail(refs[2])); // an ordinary path that is not a photo
}

TEST_F(SubjectThumbsDb, BackfillMakesTheMissingOnesAndCountsTheRest) {
  testing::LogCapture logs;
  fs::path a = jpeg("a.jpg", {300, 300});
  fs::path b = jpeg("b.jpg", {300, 300});
  fs::path c = jpeg("c.jpg", {300, 300});
  embedding(a.string(), "2030-01-01");
  embedding(b.string(), "2030-01-02");
  embedding(c.string(), "2030-01-03");
  // Removed after its row is in place, which leaves a reference whose photo is missing.
  fs::remove(c);
  backfill_ref_thumbs(app, {});
  EXPECT_TRUE(logs.contains("ref-thumb backfill: 2 cached, 1 source-missing")) << logs.text();
  // The inner function returns the counts that the outer one logs. The two thumbnails made above
  // are not counted again, while the missing source is reported on each run.
  auto again = backfill_ref_thumbs_work(*app.db);
  EXPECT_EQ(again.cached, 0u);
  EXPECT_EQ(again.source_missing, 1u);
}

TEST_F(SubjectThumbsDb, BackfillStopsWhenTheFolderCannotBeMade) {
  testing::LogCapture logs;
  embedding(jpeg("a.jpg", {300, 300}).string(), "2030-01-01");
  fs::create_directories(*platform::data_dir());
  // A plain file holding the folder's name makes creating the folder fail.
  testing::write_file(*platform::data_dir() / "ref_thumbs", "in the way");
  // The failure must end in the log: an exception escaping from here would fail the test.
  backfill_ref_thumbs(app, {});
  EXPECT_TRUE(logs.contains(fmt::format("ref-thumb backfill failed: creating ref thumb dir {}: ",
                                        (*platform::data_dir() / "ref_thumbs").string())))
      << logs.text();
}

TEST_F(SubjectThumbsDb, NoReferencesLogNothing) {
  testing::LogCapture logs;
  // With no reference rows there is nothing to report, so not even a line with zero counts is
  // wanted.
  backfill_ref_thumbs(app, {});
  EXPECT_EQ(logs.text().find("ref-thumb backfill"), std::string::npos);
}

} // namespace
} // namespace lumora::browse_test
