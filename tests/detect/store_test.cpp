// The storage of one photo's result, over outputs the test writes itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect_fixture.hpp"
#include "face/local/embedding.hpp"
#include "processing/detect.hpp"

namespace lumora::detect_test {
namespace {

using processing::DetectRunSettings;
using processing::PhotoCounts;

// Vectors on the same axis have a dot product of 1 and those on different axes 0, so a face either
// matches a reference fully or not at all. The axis must be below kEmbeddingDims, as the index is
// not checked.
std::vector<float> unit(std::size_t axis) {
  std::vector<float> v(face::kEmbeddingDims, 0.0f);
  v[axis] = 1.0f;
  return v;
}

// A square face with a fixed focus value, so the tests vary position, size, score and identity and
// nothing else. Axis 0 is the player's identity in this fixture.
face::FaceRecord face_at(double x, double y, double side, double score, std::size_t axis) {
  face::FaceRecord f;
  f.x = x, f.y = y, f.w = side, f.h = side, f.score = score, f.focus = 100.0;
  f.embedding = unit(axis);
  return f;
}

class StorePhoto : public testing::CommandDbTest {
protected:
  // No command is registered, since the tests call store_photo_result directly. The references are
  // made in memory, and both sides of the comparison start out equal; a test that wants them to
  // differ replaces them.
  StorePhoto() : CommandDbTest([](CommandTable&) {}), lib(*h.app.db) {
    player = lib.subject("Ada", lib.team);
    job_id = lib.job("Cup");
    photo_path = (dir / "photo.jpg").string();
    photo_id = lib.photo(job_id, photo_path);
    run.job_id = job_id;
    run.match.primary_references = {{1, player, unit(0)}};
    run.match.headshot_references = run.match.primary_references;
    run.match.compare_headshots = true;
    run.match.jersey_boost = true;
    // Number 7 leads to the player through this index, which is how a read number can name
    // somebody without a matching face.
    run.wearers = processing::index_jersey_wearers(
        std::vector<processing::JerseyWearer>{{player, "7", std::nullopt, lib.team}});
  }

  // The condition is pasted into the SQL, so values must be written as literals. The photo is not
  // filtered on, because the fixture has a single one.
  std::int64_t rows(const std::string& where) {
    return count("SELECT COUNT(*) FROM face_detections WHERE " + where);
  }

  Library lib;
  std::int64_t player = 0, job_id = 0, photo_id = 0;
  std::string photo_path;
  DetectRunSettings run;
};

// A large read in the middle of the photo, the number player 7 wears.
const face::DetectRead kSeven{"7", 0.9f, 0.4, 0.4, 0.1, 0.1};

TEST_F(StorePhoto, GatesDecisionsAndSuggestionsMakeTheRowsAndCounts) {
  struct Case {
    std::string name;
    std::vector<face::FaceRecord> faces;
    std::vector<face::DetectRead> reads;
    float min_bbox_fraction;
    bool rejected;
    PhotoCounts counts;
    std::string status;
    std::int64_t ocr_rows;
  };
  // The counts are filled by position and follow the member order of PhotoCounts. In the second
  // case the face lies on the player's axis and would match, but its score of 0.5 fails the gate.
  // In the size case the sides give areas of 0.04, 0.028 and 0.02, which is 1, 0.7 and 0.5 of the
  // largest: the last is under 0.6 and is still among the 3 counted. Axes 1 to 3 match no
  // reference, so all three stay unmatched.
  const Case cases[] = {
      {"nothing found: scanned, not matched", {}, {}, 0, false, {}, "unmatched", 0},
      {"the only face fails the quality gate; its number names the player",
       {face_at(0.1, 0.1, 0.1, 0.5, 0)},
       {kSeven},
       0,
       false,
       {0, 0, 1, 0, 1, 1},
       "unmatched", // a suggestion names nobody until it is approved
       1},
      {"an auto-approved face owns the photo: no suggestion",
       {face_at(0.1, 0.1, 0.1, 0.9, 0)},
       {kSeven},
       0,
       false,
       {1, 1, 0, 0, 0, 0},
       "matched",
       0},
      {"a face under 0.6 of the largest is kept and counted like the others",
       {face_at(0.1, 0.1, 0.2, 0.9, 1), face_at(0.5, 0.1, std::sqrt(0.7) * 0.2, 0.9, 2),
        face_at(0.1, 0.5, std::sqrt(0.5) * 0.2, 0.9, 3)},
       {},
       0.6f,
       false,
       {3, 0, 0, 3, 0, 0},
       "unmatched",
       0},
      {"a subject rejected on the photo is not approved",
       {face_at(0.1, 0.1, 0.1, 0.9, 0)},
       {},
       0,
       true,
       {1, 0, 0, 1, 0, 0},
       "unmatched",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rejection left by one case would stop the approval expected in another, so the tags are
    // cleared before this case sets its own.
    lib.insert("DELETE FROM photo_iptc_tags");
    lib.insert("DELETE FROM photo_subjects"); // the status follows this case's names alone
    if (c.rejected)
      lib.insert("INSERT INTO photo_iptc_tags (file_path, tag_kind, subject_id) VALUES (?1, "
                 "'rejected_subject', ?2)",
                 {photo_path, player});
    run.min_bbox_fraction = c.min_bbox_fraction;
    // The cases are const, so each run gets its own copy of the faces and reads.
    face::LocalDetectOutput output{c.faces, c.reads};
    const PhotoCounts got =
        processing::store_photo_result(h.app, run, photo_id, photo_path, output);
    EXPECT_EQ(got.faces, c.counts.faces);
    EXPECT_EQ(got.auto_approved, c.counts.auto_approved);
    EXPECT_EQ(got.review, c.counts.review);
    EXPECT_EQ(got.unmatched, c.counts.unmatched);
    EXPECT_EQ(got.suggestions, c.counts.suggestions);
    EXPECT_EQ(got.candidate_rows, c.counts.candidate_rows);
    // The loop does not delete face_detections, so this also checks that storing replaces the
    // photo's earlier rows: the size case leaves 3 and the next must end with 1.
    EXPECT_EQ(rows("match_source <> 'ocr_only'"), static_cast<std::int64_t>(c.counts.faces));
    // A suggestion has no face behind it. Its row names the player and the number read, and holds
    // an empty blob for the embedding, not NULL.
    EXPECT_EQ(rows("match_source = 'ocr_only' AND matched_subject_id = " + std::to_string(player) +
                   " AND ocr_number = '7' AND length(embedding) = 0 AND embedding IS NOT NULL"),
              c.ocr_rows);
    // One comparison row for each stored face. A suggestion gets none: the second case has one
    // candidate row and expects 0 here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM match_shadow_log WHERE photo_id = ?1", {photo_id}),
              static_cast<std::int64_t>(c.counts.faces));
    // The cases share one photo, so these rows would add to the next case's count.
    lib.insert("DELETE FROM match_shadow_log");
    // Even a photo without any face gets its processed_at time, which tells a scanned photo from
    // one still waiting.
    EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE id = ?1 AND status = ?2 AND "
                    "processed_at IS NOT NULL",
                    {photo_id, c.status}),
              1);
  }
}

TEST_F(StorePhoto, ComparisonRowsAgreeOnlyWhenBothSidesNameTheSameSubject) {
  // Both sides unmatched: they agree on nobody.
  face::LocalDetectOutput output{{face_at(0.1, 0.1, 0.1, 0.9, 5)}, {}};
  // Axis 5 is far from the reference on axis 0 for both sides.
  processing::store_photo_result(h.app, run, photo_id, photo_path, output);
  EXPECT_EQ(count("SELECT agree FROM match_shadow_log"), 1);
  lib.insert("DELETE FROM match_shadow_log");

  // The headshot side names the player; the full side, with only an
  // alternate of someone else, names nobody.
  const std::int64_t other = lib.subject("Bo", lib.team);
  run.match.primary_references = {{2, other, unit(9)}};
  run.match.headshot_references = {{1, player, unit(0)}};
  output.faces = {face_at(0.1, 0.1, 0.1, 0.9, 0)};
  processing::store_photo_result(h.app, run, photo_id, photo_path, output);
  // The old_ columns hold the headshot side: the player and embedding id 1 come from
  // headshot_references. One side naming somebody while the other names nobody counts as a
  // disagreement.
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_shadow_log WHERE old_subject_id = ?1 AND "
                  "old_embedding_id = 1 AND agree = 0",
                  {player}),
            1);
}

TEST_F(StorePhoto, WithoutReferencesV2NoComparisonRowsAreWritten) {
  run.match.compare_headshots = false;
  run.match.headshot_references.clear();
  face::LocalDetectOutput output{{face_at(0.1, 0.1, 0.1, 0.9, 0)}, {}};
  processing::store_photo_result(h.app, run, photo_id, photo_path, output);
  // The primary references still hold the player on axis 0, so matching goes on as before without
  // the headshot side.
  EXPECT_EQ(rows("match_source = 'auto_approved'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_shadow_log"), 0);
}

} // namespace
} // namespace lumora::detect_test
