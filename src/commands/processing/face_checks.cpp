// Who else a stored face could be, by its embedding alone, and the self-check
// of one subject's references.
#include <cmath>
#include <cstdint>
#include <string>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/args.hpp"
#include "core/json.hpp"
#include "db/detections.hpp"
#include "db/record_json.hpp"
#include "face/local/embedding.hpp"
#include "lib/app_state.hpp"
#include "processing/diagnose.hpp"
#include "processing/engine_state.hpp"
#include "processing/face_candidates.hpp"

namespace lumora::processing {
namespace {

// JSON has no NaN or infinity, so such a value is given to the page as null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Ranks the subjects closest to one stored face. The stored vector is compared again with the
// references, so the answer reflects the references as they are now, while the original match and
// its score come from the face's row.
json processing_inspect_detection(AppState& app, const Args& args) {
  const auto detection_id = args.required<std::int64_t>("detectionId");
  const auto top_k = args.optional<std::uint64_t>("topK").value_or(10);
  auto& pool = args.state(app.db, "pool");

  const db::DetectionEmbeddingRow face = pool.with_reader(
      [&](db::Connection& c) { return db::detection_embedding_row(c, detection_id); });
  const std::vector<float> values = face::decode_embedding_blob(face.embedding);

  // Only references of the face's own recogniser are comparable with it.
  std::optional<std::string> version = face.model_version;
  // A face stored without a version is taken to be of the loaded engine's version. With no engine
  // either, the version stays empty and the references of every version are compared.
  if (!version && app.local_engine()) version = std::string(app.engine->model_version());
  const auto refs = decode_references(pool.with_reader([&](db::Connection& c) {
    return version ? db::embedding_rows_collect_version(c, *version)
                   : db::embedding_rows_collect_every(c);
  }));
  const auto best = best_subjects(values, refs, top_k);

  // Filled in the order of best with one entry for each, even when the lookup fails, because the
  // loop below pairs the two lists by index.
  std::vector<std::optional<db::SubjectLabelRow>> labels;
  pool.with_reader([&](db::Connection& c) {
    for (const SubjectBest& b : best) {
      try {
        labels.push_back(db::subject_label_row(c, b.subject_id));
      } catch (const std::exception&) {
        labels.emplace_back(); // shown as a deleted subject
      }
    }
  });

  json candidates = json::array();
  for (std::size_t i = 0; i < best.size(); ++i) {
    const auto& label = labels[i];
    json c;
    // Ranks shown to the user start at 1, so index 0 becomes rank 1.
    c["rank"] = i + 1;
    c["subject_id"] = best[i].subject_id;
    c["subject_external_id"] = label ? db::json_value(label->external_id) : json("—");
    c["subject_display_name"] = label ? db::json_value(label->display_name) : json("(deleted)");
    c["embedding_id"] = best[i].embedding_id;
    c["score"] = std::isfinite(best[i].score) ? json_float(best[i].score) : json(nullptr);
    // A subject without a label counts as not staff.
    c["is_staff"] = label && label->is_staff;
    // An empty matched_subject_id equals no id, so a face that never had a match marks no
    // candidate as the original.
    c["is_original_match"] = face.matched_subject_id == best[i].subject_id;
    candidates.push_back(std::move(c));
  }
  json out;
  out["detection_id"] = detection_id;
  out["original_match_subject_id"] = db::json_value(face.matched_subject_id);
  // A missing confidence and one that is not finite both become null.
  out["original_match_score"] =
      face.match_confidence ? finite_or_null(*face.match_confidence) : json(nullptr);
  out["candidates"] = std::move(candidates);
  return out;
}

json processing_diagnose_subject(AppState& app, const Args& args) {
  const auto subject_id = args.required<std::int64_t>("subjectId");
  // May be null, and the diagnosis is still run then: it receives the reason the engine is
  // unavailable, or an empty text when there is one.
  face::LocalEngine* engine = app.local_engine();
  return to_json(diagnose_subject(args.state(app.db, "pool"), engine, subject_id,
                                  engine ? std::string() : engine_unavailable_text(app)));
}

} // namespace

void register_face_checks(CommandTable& table) {
  table.add("processing_inspect_detection", processing_inspect_detection);
  table.add("processing_diagnose_subject", processing_diagnose_subject);
}

} // namespace lumora::processing
