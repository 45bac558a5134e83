// Promoting reviewed faces to alternate references and the eligibility list,
// through the dispatcher, with embeddings made here.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"
#include "face/local/embedding.hpp"
#include "temp_home.hpp"

namespace lumora::decisions_test {
namespace {

// e0 plus half of e{k}, with a touch of e{extra} when given.
db::Blob near_e0(int k, int extra = -1) {
  // Two vectors with different k share only the first axis: their dot product is 1 and each
  // squared length is 1.25, a cosine of 0.8. k must not be 0, which would overwrite the leading 1.
  std::vector<float> v(face::kEmbeddingDims, 0.0f);
  v[0] = 1.0f;
  v[k] = 0.5f;
  // Against the vector with the same k but no extra, the cosine is about 0.99996: a near copy that
  // is still not byte for byte equal.
  if (extra >= 0) v[extra] = 0.01f;
  return face::embedding_to_blob(v);
}

// Seeds one subject and one photo row whose file is never created, then inserts faces and
// references directly and leaves the decisions to the commands. Embeddings differ by known
// amounts, so a test can choose between a distinct face and a near duplicate.
class ReferencePromotion : public lumora::testing::CommandDbTest {
protected:
  ReferencePromotion() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {
    h.app.db->writer()->exec_script(
        "INSERT INTO organizations (name) VALUES ('Club');"
        "INSERT INTO jobs (external_id, name, organization_id) VALUES ('J1', 'Final', 1);"
        "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
        "('P1', 'Ann', 1);"
        "INSERT INTO job_photos (job_id, file_path) VALUES (1, '/gone/a.jpg');");
  }

  // An unmatched face binds 0, which NULLIF turns into NULL; that works because 0 is not the id of
  // a subject here.
  std::int64_t face(const db::Blob& embedding, bool matched = true) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                "embedding, matched_subject_id, match_source) VALUES (1, 0.2, 0.2, 0.2, 0.2, ?1, "
                "NULLIF(?2, 0), 'auto')",
                {embedding, std::int64_t{matched ? 1 : 0}});
    return w->last_insert_rowid();
  }
  // Three alternates of subject 1, oldest first.
  std::vector<std::int64_t> fill_to_cap() {
    // The dates run from 1 to 3 January, so age order equals id order and refs[0] is the oldest.
    // The detection ids 1001 to 1003 in the paths keep these rows from passing for promotions of
    // the faces the tests make.
    std::vector<std::int64_t> ids;
    for (int k = 1; k <= 3; ++k) {
      auto w = h.app.db->writer();
      db::execute(w.conn(),
                  "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, "
                  "model_version, created_at) VALUES (1, ?1, ?2, 'adaface_ir101_ft_v2', ?3)",
                  {near_e0(k), fmt::format("alternate:detection_id={}", 1000 + k),
                   fmt::format("2026-01-0{} 10:00:00", k)});
      ids.push_back(w->last_insert_rowid());
    }
    return ids;
  }
  std::vector<std::int64_t> reference_ids() {
    auto w = h.app.db->writer();
    return db::query_list(w.conn(), "SELECT id FROM face_embeddings ORDER BY id", {},
                          [](const db::Row& r) { return r.get<std::int64_t>(0); });
  }
  json promote(std::int64_t id, bool evict) {
    return ok("processing_promote_face_as_reference", {{"detectionId", id}, {"autoEvict", evict}});
  }

  testing::TempHome home;
};

// Promoting twice returns the first reference's id and leaves one row, found by the detection id
// in its path. The three refusals cover a blob of 8 bytes that is no embedding, a face without a
// subject, and an id that does not exist.
TEST_F(ReferencePromotion, PromotesOnceAndRefusesFacesWithoutAnEmbedding) {
  const std::int64_t f = face(near_e0(4));
  const std::int64_t first = promote(f, false).get<std::int64_t>();
  EXPECT_EQ(promote(f, false), first);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings WHERE source_image_path = ?1 AND "
                  "model_version = 'adaface_ir101_ft_v2' AND quality_score IS NULL",
                  {fmt::format("alternate:detection_id={}", f)}),
            1);

  const std::int64_t jersey = face(db::Blob(8, 0));
  const std::int64_t unmatched = face(near_e0(5), false);
  EXPECT_EQ(err("processing_promote_face_as_reference", {{"detectionId", jersey}}),
            "No face to use as a reference: this match came from a jersey number.");
  EXPECT_EQ(err("processing_promote_face_as_reference", {{"detectionId", unmatched}}),
            fmt::format("detection {} has no matched subject", unmatched));
  EXPECT_EQ(err("processing_promote_face_as_reference", {{"detectionId", 999}}),
            "detection 999 not found");
}

TEST_F(ReferencePromotion, AtTheCapEvictsTheOldestOnlyWhenTheNewFaceIsAdmitted) {
  const std::vector<std::int64_t> refs = fill_to_cap();
  // Its cosine to each of the three alternates is 0.8, far enough to be admitted once there is
  // room.
  const std::int64_t fresh = face(near_e0(4));
  const std::int64_t duplicate = face(near_e0(3, 5)); // nearly the newest alternate

  EXPECT_EQ(
      err("processing_promote_face_as_reference", {{"detectionId", fresh}, {"autoEvict", false}}),
      "AT_REFERENCE_CAP");
  EXPECT_EQ(reference_ids(), refs);

  // Eviction is allowed here, yet the near copy is refused and the three references stay. Evicting
  // before the similarity check, without undoing it, would lose refs[0] for nothing.
  EXPECT_EQ(err("processing_promote_face_as_reference",
                {{"detectionId", duplicate}, {"autoEvict", true}}),
            "Already covered: this face is nearly identical to one of this person's references, "
            "so adding it wouldn't help matching.");
  EXPECT_EQ(reference_ids(), refs);

  // refs[0] gives way, and the new row sorts last because its id is higher than those that remain.
  const std::int64_t added = promote(fresh, true).get<std::int64_t>();
  EXPECT_EQ(reference_ids(), (std::vector<std::int64_t>{refs[1], refs[2], added}));
}

// Four ids in, four answers out, in the same order and with the repeated id answered twice. The
// unknown 999 gets a reason like an unmatched face, where promotion reports an error.
TEST_F(ReferencePromotion, EligibilityReportsEachFaceInOrder) {
  fill_to_cap();
  const std::int64_t fresh = face(near_e0(4));
  const std::int64_t unmatched = face(near_e0(5), false);
  const json got =
      ok("labs_reference_eligibility", {{"detectionIds", {fresh, unmatched, 999, fresh}}});
  const std::string cap = "Reference limit reached (3) for this subject — remove one in the "
                          "References panel before adding another.";
  const json expected = {
      {{"detection_id", fresh}, {"eligible", false}, {"reason", cap}},
      {{"detection_id", unmatched}, {"eligible", false}, {"reason", "No matched subject"}},
      {{"detection_id", 999}, {"eligible", false}, {"reason", "No matched subject"}},
      {{"detection_id", fresh}, {"eligible", false}, {"reason", cap}},
  };
  EXPECT_EQ(got, expected);

  // Id 1 is the first alternate made by fill_to_cap(), so two remain and there is room for one
  // more.
  h.app.db->writer()->exec_script("DELETE FROM face_embeddings WHERE id = 1");
  EXPECT_EQ(
      ok("labs_reference_eligibility", {{"detectionIds", {fresh}}}),
      json::parse(fmt::format(R"([{{"detection_id":{},"eligible":true,"reason":null}}])", fresh)));
  // This brings the subject back to three references, so the limit applies again; the reason
  // expected next shows that being a reference already takes precedence over it.
  promote(fresh, false);
  EXPECT_EQ(ok("labs_reference_eligibility", {{"detectionIds", {fresh}}})[0]["reason"],
            "Already a reference");
  EXPECT_EQ(ok("labs_reference_eligibility", {{"detectionIds", json::array()}}), json::array());
}

} // namespace
} // namespace lumora::decisions_test
