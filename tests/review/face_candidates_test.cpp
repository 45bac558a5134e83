// Inspecting a stored face against the references, and the self-check of a
// subject's references with and without the engine.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "face/cosine.hpp"
#include "face/local/embedding.hpp"
#include "face/local/pipeline.hpp"
#include "headshot_fixture.hpp"
#include "processing/engine_state.hpp"

namespace lumora::review_test {
namespace {

// Checks two commands that compare stored embeddings. Inspection ranks the reference embeddings
// against one detected face, and diagnosis goes through a subject's references and tests each
// against the face found again in its source image. The inspection tests use made-up unit vectors
// whose cosines are known beforehand, so the expected scores can be read off the test. The
// diagnosis fixture builds on the inspection one and runs first without the engine, then with it
// on an image with two faces.
constexpr const char* kVersion = "adaface_ir101_ft_v5";

// A unit vector at angle a (radians) from axis 0 towards axis 1.
db::Blob at_angle(double a) {
  // Only two components are set, and cos² + sin² = 1 keeps the length at one. For a cosine of 0.5
  // the angle is about 1.047, which gives (0.5, 0.866, 0, ...). A face stored with cosine 1.0 is
  // axis 0 itself, so a reference made with cosine c scores c against it.
  std::vector<float> v(face::kEmbeddingDims, 0.0f);
  v[0] = static_cast<float>(std::cos(a));
  v[1] = static_cast<float>(std::sin(a));
  return face::embedding_to_blob(v);
}
// The embedding whose cosine with axis 0 is c.
db::Blob with_cosine(double c) { return at_angle(std::acos(c)); }

class Inspect : public HeadshotTest {
protected:
  Inspect() {
    // Order matters here: the job stores the organization's id and the photo stores the job's.
    org = insert("INSERT INTO organizations (name) VALUES ('Club')");
    job = insert("INSERT INTO jobs (external_id, name, organization_id) VALUES ('J', 'G', ?1)",
                 {org});
    photo = insert("INSERT INTO job_photos (job_id, file_path) VALUES (?1, '/shoot/a.jpg')", {job});
  }
  std::int64_t person(const std::string& name, bool staff = false) {
    // The external id is the name behind "X-", so a test can tell the two fields apart in an
    // answer.
    return insert("INSERT INTO subjects (external_id, display_name, organization_id, is_staff) "
                  "VALUES ('X-' || ?1, ?1, ?2, ?3)",
                  {name, org, std::int64_t{staff}});
  }
  std::int64_t reference(std::int64_t subject, const db::Blob& blob,
                         const std::string& version = kVersion,
                         const json& source = "/heads/x.png") {
    // A null source is stored as NULL. The returned id is the embedding_id the commands report.
    return insert("INSERT INTO face_embeddings (subject_id, embedding, model_version, "
                  "source_image_path) VALUES (?1, ?2, ?3, ?4)",
                  {subject, blob, version,
                   source.is_null() ? std::optional<std::string>() : source.get<std::string>()});
  }
  std::int64_t detection(const db::Blob& blob, std::optional<std::int64_t> matched,
                         std::optional<std::string> version, double x = 0.1) {
    // A confidence is stored only together with a match. Its 0.61 equals none of the cosines the
    // tests use, so a stored score cannot be confused with a computed one.
    return insert(
        "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
        "embedding, matched_subject_id, match_confidence, model_version) VALUES (?1, "
        "?2, 0.1, 0.2, 0.2, ?3, ?4, ?5, ?6)",
        {photo, x, blob, matched, matched ? std::optional<double>(0.61) : std::nullopt, version});
  }
  json inspect(std::int64_t id, const json& top_k = nullptr) {
    json args = {{"detectionId", id}};
    // Left out when null, so the command's own default applies.
    if (!top_k.is_null()) args["topK"] = top_k;
    return ok("processing_inspect_detection", args);
  }
  // Keeps the order of the candidates, so comparing the list also checks the ranking.
  std::vector<std::string> names(const json& r) {
    std::vector<std::string> out;
    for (const json& c : r["candidates"])
      out.push_back(c["subject_display_name"]);
    return out;
  }

  std::int64_t org = 0, job = 0, photo = 0;
};

TEST_F(Inspect, ListsTheBestReferencePerSubjectOfTheFacesVersion) {
  const std::int64_t ann = person("Ann"), bo = person("Bo"), coach = person("Coach", true);
  const std::int64_t other = person("Other");
  // Ann has three references and must appear once, with the 0.9 one. Coach at 0.8 and Bo at 0.7
  // follow, whatever the order of insertion.
  reference(ann, with_cosine(0.5));
  const std::int64_t ann_best = reference(ann, with_cosine(0.9));
  reference(ann, with_cosine(0.2));
  const std::int64_t bo_ref = reference(bo, with_cosine(0.7));
  reference(coach, with_cosine(0.8));
  reference(other, with_cosine(1.0), "adaface_ir101_ft_v2"); // another recogniser's
  reference(other, db::Blob(10, 0), "adaface_ir101_ft_v2");  // corrupt, but not comparable

  const std::int64_t face = detection(with_cosine(1.0), bo, kVersion);
  const json r = inspect(face);
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"detection_id", "original_match_subject_id",
                                                  "original_match_score", "candidates"}));
  EXPECT_EQ(r["original_match_subject_id"], bo);
  // This is the confidence stored with the face, not the 0.7 that Bo's reference scores now.
  EXPECT_EQ(r["original_match_score"], 0.61);
  EXPECT_EQ(names(r), (std::vector<std::string>{"Ann", "Coach", "Bo"}));
  const json& first = r["candidates"][0];
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"rank", "subject_id", "subject_external_id",
                                                      "subject_display_name", "embedding_id",
                                                      "score", "is_staff", "is_original_match"}));
  EXPECT_EQ(first["rank"], 1);
  EXPECT_EQ(first["subject_external_id"], "X-Ann");
  EXPECT_EQ(first["embedding_id"], ann_best);
  // The vectors are stored as floats, so the score comes back only close to 0.9.
  EXPECT_NEAR(first["score"].get<double>(), 0.9, 1e-5);
  EXPECT_FALSE(first["is_original_match"]);
  EXPECT_TRUE(r["candidates"][1]["is_staff"]);
  EXPECT_EQ(r["candidates"][2]["embedding_id"], bo_ref);
  EXPECT_TRUE(r["candidates"][2]["is_original_match"]);

  // Zero is a valid limit and gives an empty list. A limit of two keeps the head of the same
  // ranking.
  EXPECT_EQ(inspect(face, 0)["candidates"], json::array());
  EXPECT_EQ(names(inspect(face, 2)), (std::vector<std::string>{"Ann", "Coach"}));
  EXPECT_NE(err("processing_inspect_detection", {{"detectionId", face}, {"topK", -1}}), "");
  EXPECT_NE(err("processing_inspect_detection", {{"detectionId", face}, {"topK", 1.5}}), "");

  // Without a version of its own and without an engine, every reference counts;
  // then the corrupt one fails the inspection.
  const std::int64_t unversioned = detection(with_cosine(1.0), std::nullopt, std::nullopt);
  EXPECT_EQ(err("processing_inspect_detection", {{"detectionId", unversioned}}).find("embedding "),
            0u);
  {
    auto w = h.app.db->writer();
    // The sound embeddings are 2048 bytes long, so the length picks out just the corrupt row. The
    // block ends the writer's use before the next command runs.
    db::execute(w.conn(), "DELETE FROM face_embeddings WHERE length(embedding) = 10");
  }
  const json all = inspect(unversioned);
  // Other's reference has cosine 1.0 and now beats Ann's 0.9, because its different version no
  // longer rules it out.
  EXPECT_EQ(names(all).front(), "Other");
  // A face that was never matched reports null for both fields, and no candidate may then be
  // marked as the original match.
  EXPECT_TRUE(all["original_match_subject_id"].is_null());
  EXPECT_TRUE(all["original_match_score"].is_null());
  for (const json& c : all["candidates"])
    EXPECT_FALSE(c["is_original_match"]);
}

TEST_F(Inspect, BadBlobsAndGoneSubjectsAreReported) {
  const std::int64_t ann = person("Ann");
  // One byte short of a whole embedding, which is 512 floats of 4 bytes, or 2048 bytes. Unlike the
  // corrupt reference in the test above, this one has the face's version, so it is read and stops
  // the inspection.
  const std::int64_t corrupt = reference(ann, db::Blob(2047, 0));
  const std::int64_t face = detection(with_cosine(1.0), std::nullopt, kVersion);
  EXPECT_EQ(err("processing_inspect_detection", {{"detectionId", face}}),
            "embedding " + std::to_string(corrupt) + " for subject " + std::to_string(ann) +
                " is corrupt: embedding BLOB is 2047 bytes, expected 2048");

  // The corrupt reference is still stored, yet the message names no reference: the face's own
  // embedding is checked first.
  const std::int64_t short_face = detection(db::Blob(2047, 0), std::nullopt, kVersion);
  EXPECT_EQ(err("processing_inspect_detection", {{"detectionId", short_face}}),
            "embedding BLOB is 2047 bytes, expected 2048");
  EXPECT_EQ(err("processing_inspect_detection", {{"detectionId", 9999}}), "Query returned no rows");

  // A reference whose subject row is gone (as an older database may hold).
  {
    auto w = h.app.db->writer();
    // Removes the corrupt reference, which would otherwise stop the inspection below as well.
    db::execute(w.conn(), "DELETE FROM face_embeddings");
    // Subject 777 has no row, so the insert would be refused with foreign keys enforced. The
    // setting belongs to the connection and SQLite ignores a change to it inside a transaction, so
    // it is switched on the same connection outside one and switched back at once.
    db::execute(w.conn(), "PRAGMA foreign_keys = OFF");
    db::execute(w.conn(),
                "INSERT INTO face_embeddings (subject_id, embedding, model_version) "
                "VALUES (777, ?1, ?2)",
                {with_cosine(0.4), std::string(kVersion)});
    db::execute(w.conn(), "PRAGMA foreign_keys = ON");
  }
  const json r = inspect(face);
  // The orphaned reference is still ranked, with placeholders where the subject's name and
  // external id would stand.
  ASSERT_EQ(r["candidates"].size(), 1u);
  EXPECT_EQ(r["candidates"][0]["subject_id"], 777);
  EXPECT_EQ(r["candidates"][0]["subject_display_name"], "(deleted)");
  EXPECT_EQ(r["candidates"][0]["subject_external_id"], "—");
  EXPECT_FALSE(r["candidates"][0]["is_staff"]);
}

// --- Diagnosis ----------------------------------------------------------------

class Diagnose : public Inspect {
protected:
  json diagnose(std::int64_t subject) {
    return ok("processing_diagnose_subject", {{"subjectId", subject}});
  }
  // Keeps the order of the rows, so one comparison checks which reference got which status.
  static std::vector<std::string> statuses(const json& r) {
    std::vector<std::string> out;
    for (const json& row : r["rows"])
      out.push_back(row["status"]);
    return out;
  }
};

TEST_F(Diagnose, WithoutTheEngineEverySoundReferenceIsAnError) {
  // The file has to exist, so that the rows using it get past the check for a missing source and
  // reach the later ones.
  write_headshot_png(home / "head.png", {});
  const std::string head = (home / "head.png").string();
  const std::int64_t ann = person("Ann");
  struct Case {
    json source;
    db::Blob blob;
    std::string status;
    std::string message;
  };
  // Taken from the application itself, so the test follows the wording that the current engine
  // state produces.
  const std::string unavailable = processing::engine_unavailable_text(h.app);
  // The rows also fix the order of the checks. The same 2047-byte blob gives missing_path in the
  // first row and a corruption error in the fifth, so the source is judged before the blob. That
  // fifth row does not mention the engine, so the blob is judged before the engine is needed.
  const std::vector<Case> cases = {
      {"", db::Blob(2047, 0), "missing_path",
       "No source_image_path stored — this embedding was added without a file reference (legacy "
       "data?)."},
      {nullptr, with_cosine(1), "missing_path", ""},
      {(home / "gone.png").string(), with_cosine(1), "file_missing",
       "Source file no longer exists on disk."},
      {"alternate:detection_id=4040", with_cosine(1), "file_missing",
       "Source file no longer exists on disk."},
      {head, db::Blob(2047, 0), "error",
       "stored embedding corrupt: embedding BLOB is 2047 bytes, expected 2048"},
      {head, with_cosine(1), "error", unavailable},
      {head, with_cosine(0.5), "error", unavailable},
  };
  // The references are inserted in the order of the cases, and the loop below relies on the rows
  // coming back in that order.
  for (const Case& c : cases)
    reference(ann, c.blob, kVersion, c.source);
  const json r = diagnose(ann);
  EXPECT_EQ(keys_of(r),
            (std::vector<std::string>{"subject_id", "embedding_count", "avg_self_match", "rows"}));
  EXPECT_EQ(r["embedding_count"], cases.size());
  // No row got as far as a score, so there is nothing to average. The result is null and not zero,
  // though all seven references are counted.
  EXPECT_TRUE(r["avg_self_match"].is_null());
  ASSERT_EQ(r["rows"].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& row = r["rows"][i];
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"embedding_id", "source_image_path", "status",
                                        "self_match_score", "redetect_quality", "error_message"}));
    EXPECT_EQ(row["source_image_path"], cases[i].source) << i;
    EXPECT_EQ(row["status"], cases[i].status) << i;
    if (!cases[i].message.empty()) {
      EXPECT_EQ(row["error_message"], cases[i].message) << i;
    }
    EXPECT_TRUE(row["self_match_score"].is_null());
  }
  // A subject that does not exist gets an empty report, not an error.
  EXPECT_EQ(diagnose(4242), json::parse(R"({"subject_id":4242,"embedding_count":0,)"
                                        R"("avg_self_match":null,"rows":[]})"));
}

TEST_F(Diagnose, EachReferenceMeetsItsOwnFace) {
  load_engine();
  // References must carry the loaded model's version to be compared, so it is read from the engine
  // and not written out here.
  const std::string version(h.app.engine->model_version());
  // Two faces; the alternate was cut from the weaker one.
  const fs::path shot = home / "two.png";
  detect_test::write_png(shot, detect_test::astronaut_with_faces({{8, 8}, {20, 14}}));
  const auto detected = face::run_local_detect_on_file(*h.app.engine, shot, true);
  ASSERT_EQ(detected.faces.size(), 2u);
  // Picks the face with the higher detection score; on a tie the second one wins. With exactly two
  // faces, 1 - strong is then the index of the other.
  std::size_t strong = 0;
  for (std::size_t i = 0; i < 2; ++i)
    if (detected.faces[i].score >= detected.faces[strong].score) strong = i;
  const face::FaceRecord& best = detected.faces[strong];
  const face::FaceRecord& weak = detected.faces[1 - strong];
  // The two faces must be clearly different. If they were nearly alike, a reference compared with
  // the wrong face would still score close to 1, and the orthogonal part computed below would
  // shrink to almost nothing.
  ASSERT_LT(face::cosine_similarity(best.embedding, weak.embedding), 0.99f);

  const std::int64_t job_photo =
      insert("INSERT INTO job_photos (job_id, file_path) VALUES (?1, ?2)", {job, shot.string()});
  // The box is that of the weaker face, but the stored embedding is a single byte. The alternate
  // can therefore only match if its face is found again in the photo by this box.
  const std::int64_t weak_face = insert(
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) VALUES "
      "(?1, ?2, ?3, ?4, ?5, x'00')",
      {job_photo, weak.x, weak.y, weak.w, weak.h});

  // A stored embedding at cosine 0.9 from the best face's fresh one.
  std::vector<float> tilted(face::kEmbeddingDims, 0.0f);
  std::vector<float> other = weak.embedding; // made orthogonal to the best face below
  // Read once before the loop changes other. Subtracting this share of the best face leaves a
  // vector orthogonal to it, which holds because the embeddings have unit length.
  const float along = face::cosine_similarity(other, best.embedding);
  float length = 0;
  for (std::size_t i = 0; i < other.size(); ++i) {
    other[i] -= along * best.embedding[i];
    length += other[i] * other[i];
  }
  // The remainder is scaled to length one first. The squares of the weights then add up to 0.81 +
  // 0.19 = 1, so the sum is again a unit vector and its cosine with the best face is exactly the
  // first weight, 0.9.
  for (std::size_t i = 0; i < tilted.size(); ++i)
    tilted[i] = 0.9f * best.embedding[i] + std::sqrt(0.19f) * other[i] / std::sqrt(length);

  const std::int64_t ann = person("Ann");
  reference(ann, face::embedding_to_blob(best.embedding), version, shot.string());
  reference(ann, face::embedding_to_blob(tilted), version, shot.string());
  // The source names a detection and not a file. Its score of 1.0 below shows that it was compared
  // with the weaker face, not with the strongest one in the picture.
  reference(ann, face::embedding_to_blob(weak.embedding), version,
            "alternate:detection_id=" + std::to_string(weak_face));
  // The same embedding and image as the first reference, so only the version can be the cause of
  // the error.
  reference(ann, face::embedding_to_blob(best.embedding), "adaface_ir101_ft_v2", shot.string());

  const json r = diagnose(ann);
  EXPECT_EQ(statuses(r), (std::vector<std::string>{"matched", "matched", "matched", "error"}));
  const json& rows = r["rows"];
  EXPECT_NEAR(rows[0]["self_match_score"].get<double>(), 1.0, 1e-5);
  EXPECT_NEAR(rows[1]["self_match_score"].get<double>(), 0.9, 1e-5);
  EXPECT_NEAR(rows[2]["self_match_score"].get<double>(), 1.0, 1e-5);
  // The quality is the detector's score for the face that was compared, so rows on the same image
  // can differ.
  EXPECT_NEAR(rows[0]["redetect_quality"].get<double>(), best.score, 1e-9);
  EXPECT_NEAR(rows[2]["redetect_quality"].get<double>(), weak.score, 1e-9);
  EXPECT_TRUE(rows[0]["error_message"].is_null());
  EXPECT_NE(rows[3]["error_message"].get<std::string>().find("adaface_ir101_ft_v2"),
            std::string::npos);
  // The error row is left out of the mean: 2.9 / 3 is about 0.967, while counting it as zero would
  // give 0.725.
  EXPECT_NEAR(r["avg_self_match"].get<double>(), (1.0 + 0.9 + 1.0) / 3, 1e-5);

  // Only the two headshot-like references: the mean of 1.0 and 0.9.
  const std::int64_t bo = person("Bo");
  reference(bo, face::embedding_to_blob(best.embedding), version, shot.string());
  reference(bo, face::embedding_to_blob(tilted), version, shot.string());
  // Bo's references share the image with Ann's, but the mean takes in only the references of the
  // subject asked for.
  EXPECT_NEAR(diagnose(bo)["avg_self_match"].get<double>(), 0.95, 1e-5);
}

} // namespace
} // namespace lumora::review_test
