/*
 * Re-runs face detection on the photo behind each stored reference of a subject and scores the
 * fresh embedding against the stored one. The reference rows and the listing that describes
 * alternates are read in one reader callback; files and the engine are touched only after it has
 * returned. References are then checked one at a time, and one that cannot be compared becomes a
 * row with a status and a message instead of ending the run. Only rows that got a score count
 * towards the subject's average.
 */
#include "processing/diagnose.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "db/detections.hpp"
#include "db/pool.hpp"
#include "db/record_json.hpp"
#include "face/cosine.hpp"
#include "face/local/embedding.hpp"
#include "face/local/pipeline.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora::processing {
namespace {

constexpr const char* kMissingPath = "No source_image_path stored — this embedding was added "
                                     "without a file reference (legacy data?).";
constexpr const char* kFileMissing = "Source file no longer exists on disk.";
constexpr const char* kNoFace = "AuraFace found no face in the source image this time.";
constexpr const char* kNoFaceAtBox =
    "AuraFace found no face where this reference was cut from the photo this time.";

// x and y are the corner with the smallest coordinates. The values must be in the same coordinates
// as the detected faces, or the overlap below means nothing.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// Shared area divided by the area the two boxes cover together, from 0 for boxes that are apart or
// only touch to 1 for equal ones. Boxes of 10 by 10 at x 0 and x 5 share 50 and cover 100 + 100 -
// 50 = 150, which gives 0.33.
double overlap(const Box& a, const face::FaceRecord& b) {
  const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  if (w <= 0 || h <= 0) return 0;
  const double both = w * h;
  return both / (a.w * a.h + b.w * b.h - both);
}

// Where an alternate reference came from: its photo and face box; none once
// that face is gone.
struct AlternateSource {
  std::string photo;
  Box box;
};

// Takes the row by value and hands it back, so the id and path filled in before the failure stay
// in the result.
DiagnoseRow fail(DiagnoseRow row, std::string status, std::string message) {
  row.status = std::move(status);
  row.error_message = std::move(message);
  return row;
}

// The checks run in a fixed order and the first that fails decides the status: stored path, photo
// on disk, stored bytes, engine, model version, then detection itself.
DiagnoseRow check_reference(const db::DiagnoseReferenceRow& ref, bool alternate,
                            const std::optional<AlternateSource>& source, face::LocalEngine* engine,
                            const std::string& no_engine_text) {
  DiagnoseRow row;
  row.embedding_id = ref.id;
  row.source_image_path = ref.source_image_path;
  if (!ref.source_image_path || ref.source_image_path->empty())
    return fail(std::move(row), "missing_path", kMissingPath);
  // An alternate's stored path names a detection, whose photo is the file.
  if (alternate && !source) return fail(std::move(row), "file_missing", kFileMissing);
  const std::string file = alternate ? source->photo : *ref.source_image_path;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(std::move(row), "file_missing", kFileMissing);

  std::vector<float> stored;
  try {
    stored = face::decode_embedding_blob(ref.embedding);
  } catch (const std::exception& e) {
    return fail(std::move(row), "error", fmt::format("stored embedding corrupt: {}", e.what()));
  }
  // Placed after the path, file and decoding checks so that those problems are still reported
  // without an engine. From here on the pointer is used freely.
  if (!engine) return fail(std::move(row), "error", no_engine_text);
  // Another recogniser's embedding never takes part in matching; comparing it
  // would read as a broken pipeline.
  if (ref.model_version != engine->model_version())
    return fail(std::move(row), "error",
                fmt::format("stored embedding was made by the recogniser {}, not by the loaded "
                            "{}; it is not used for matching and cannot be compared",
                            ref.model_version, engine->model_version()));

  face::LocalDetectOutput detected;
  try {
    detected = face::run_local_detect_on_file(*engine, file, false);
  } catch (const std::exception& e) {
    return fail(std::move(row), "error", fmt::format("re-detect failed: {}", e.what()));
  }
  if (detected.faces.empty()) return fail(std::move(row), "no_face", kNoFace);

  const face::FaceRecord* chosen = nullptr;
  if (alternate) {
    // Starting at 0 with a strict comparison means a face that does not touch the stored box is
    // never chosen, however high its detector score. Any positive overlap is enough, and the
    // largest wins.
    double best = 0;
    for (const face::FaceRecord& f : detected.faces) {
      const double o = overlap(source->box, f);
      if (o > best) best = o, chosen = &f;
    }
    if (!chosen) return fail(std::move(row), "no_face", kNoFaceAtBox);
  } else {
    // An ordinary reference has no stored box to go by, so the highest detector score decides. On
    // a tie the later face wins: scores 0.9, 0.8, 0.9 pick the third.
    for (const face::FaceRecord& f : detected.faces)
      if (!chosen || f.score >= chosen->score) chosen = &f;
  }
  row.status = "matched";
  row.self_match_score = face::cosine_similarity(stored, chosen->embedding);
  row.redetect_quality = chosen->score;
  return row;
}

} // namespace

json to_json(const DiagnoseRow& row) {
  json j;
  j["embedding_id"] = row.embedding_id;
  j["source_image_path"] = db::json_value(row.source_image_path);
  j["status"] = row.status;
  // Null rather than 0 when nothing was compared, because 0 is a possible cosine score.
  j["self_match_score"] = row.self_match_score ? json_float(*row.self_match_score) : json(nullptr);
  j["redetect_quality"] = db::json_value(row.redetect_quality);
  j["error_message"] = db::json_value(row.error_message);
  return j;
}

json to_json(const SubjectDiagnosis& d) {
  json j;
  j["subject_id"] = d.subject_id;
  // Counts failed rows too, so it can be larger than the number of scores behind the average.
  j["embedding_count"] = d.rows.size();
  j["avg_self_match"] = d.avg_self_match ? json_float(*d.avg_self_match) : json(nullptr);
  json rows = json::array();
  for (const DiagnoseRow& row : d.rows)
    rows.push_back(to_json(row));
  j["rows"] = std::move(rows);
  return j;
}

SubjectDiagnosis diagnose_subject(db::DbPool& pool, face::LocalEngine* engine,
                                  std::int64_t subject_id, const std::string& no_engine_text) {
  std::vector<db::DiagnoseReferenceRow> refs;
  std::map<std::int64_t, thumbs::SubjectReference> by_id;
  pool.with_reader([&](db::Connection& c) {
    refs = db::diagnose_reference_rows_collect(c, subject_id);
    for (thumbs::SubjectReference& ref : thumbs::list_subject_references(c, subject_id))
      by_id.emplace(ref.id, std::move(ref));
  });

  SubjectDiagnosis out;
  out.subject_id = subject_id;
  float sum = 0;
  int matched = 0;
  for (const db::DiagnoseReferenceRow& ref : refs) {
    const thumbs::SubjectReference* listed = nullptr;
    // A reference that the listing does not contain is checked as an ordinary one, by its stored
    // path.
    if (auto it = by_id.find(ref.id); it != by_id.end()) listed = &it->second;
    const bool alternate = listed && listed->alternate_detection_id.has_value();
    std::optional<AlternateSource> source;
    // The photo and all four box values are needed. If one is missing, source stays empty and the
    // alternate's row becomes "file_missing".
    if (alternate && listed->photo_path && listed->bbox_x && listed->bbox_y && listed->bbox_w &&
        listed->bbox_h)
      source =
          AlternateSource{*listed->photo_path,
                          {*listed->bbox_x, *listed->bbox_y, *listed->bbox_w, *listed->bbox_h}};
    DiagnoseRow row = check_reference(ref, alternate, source, engine, no_engine_text);
    if (row.self_match_score) {
      sum += *row.self_match_score;
      ++matched;
    }
    out.rows.push_back(std::move(row));
  }
  // Scores of 0.98 and 0.90 beside one "no_face" row average to 0.94, not 0.63. With no score at
  // all the average stays unset, which also avoids dividing by zero.
  if (matched > 0) out.avg_self_match = sum / static_cast<float>(matched);
  return out;
}

} // namespace lumora::processing
