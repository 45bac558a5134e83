/*
 * Turns a detected face that already has a matched subject into an extra reference for that
 * subject, and tells beforehand which faces pass the checks. Both commands load the face through
 * the same helper, look for a reference already made from it and hand its embedding to the shared
 * admission check. Promotion stores the row under a source text built from the detection id, and
 * that text is how duplicates are found and alternates counted. The thumbnail is made last, once
 * the row is stored.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "db/query.hpp"
#include "face/local/embedding.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/detect/reference_admission.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora::processing {

std::string reference_model_version(const AppState& app) {
  return app.local_engine() ? std::string(app.engine->model_version())
                            : std::string("adaface_ir101_ft_v2");
}

namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";

// The subject is empty for a face that has not been matched to anyone, which both commands treat
// as a refusal.
struct FaceEmbedding {
  std::optional<std::int64_t> subject_id;
  db::Blob embedding;
};

// None for a missing row and for any failure of the read.
std::optional<FaceEmbedding> face_embedding(db::Connection& c, std::int64_t detection_id) {
  try {
    return db::query_one(
        c, "SELECT matched_subject_id, embedding FROM face_detections WHERE id = ?1",
        {detection_id}, [](const db::Row& r) {
          return FaceEmbedding{r.get<std::optional<std::int64_t>>(0), r.get<db::Blob>(1)};
        });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The text is both the duplicate key and the mark of an alternate: detection 42 gives
// "alternate:detection_id=42". The cap count, the eviction and the reference report select on the
// "alternate:" prefix, so a new prefix would hide the stored rows from them, and a new ending
// would let one face be promoted twice.
std::string alternate_source(std::int64_t detection_id) {
  return fmt::format("alternate:detection_id={}", detection_id);
}

// The reference already made from this face; an unreadable lookup counts as none.
std::optional<std::int64_t> existing_alternate(db::Connection& c, std::int64_t subject_id,
                                               std::int64_t detection_id) {
  try {
    return db::query_one(
        c, "SELECT id FROM face_embeddings WHERE subject_id = ?1 AND source_image_path = ?2",
        {subject_id, alternate_source(detection_id)},
        [](const db::Row& r) { return r.get<std::int64_t>(0); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Finds the subject of the row and picks the row out of that subject's full listing, since the
// thumbnail is made from a listed reference. A failure is swallowed because the reference itself
// is already stored.
void make_reference_thumbnail(db::DbPool& pool, std::int64_t embedding_id) {
  try {
    auto refs = pool.with_writer([&](db::Connection& c) {
      const auto subject =
          db::query_one(c, "SELECT subject_id FROM face_embeddings WHERE id = ?1", {embedding_id},
                        [](const db::Row& r) { return r.get<std::int64_t>(0); });
      return subject ? thumbs::list_subject_references(c, *subject)
                     : std::vector<thumbs::SubjectReference>{};
    });
    for (const auto& ref : refs)
      if (ref.id == embedding_id) thumbs::ensure_ref_thumbnail(ref);
  } catch (const std::exception&) {
    // The listing makes it later.
  }
}

json processing_promote_face_as_reference(AppState& app, const Args& args) {
  const auto detection_id = args.required<std::int64_t>("detectionId");
  const bool auto_evict = args.optional<bool>("autoEvict").value_or(false);
  const std::string model_version = reference_model_version(app);
  auto& pool = args.state(app.db, "pool");

  const std::int64_t id = pool.with_writer([&](db::Connection& c) -> std::int64_t {
    const auto face = face_embedding(c, detection_id);
    if (!face) throw CommandError(fmt::format("detection {} not found", detection_id));
    if (!face->subject_id)
      throw CommandError(fmt::format("detection {} has no matched subject", detection_id));
    const std::int64_t subject_id = *face->subject_id;
    // The length is checked before the blob reaches the comparison or the table, so a face without
    // a full embedding is refused here.
    if (face->embedding.size() != face::kEmbeddingBlobBytes)
      throw CommandError(std::string(kNoFaceReferenceText));
    // A repeated promotion returns the first id before the cap is looked at, so it neither evicts
    // nor fails on a full subject.
    if (auto existing = existing_alternate(c, subject_id, detection_id)) return *existing;

    std::int64_t alternates = 0;
    try {
      alternates = db::query_scalar<std::int64_t>(
          c,
          "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1 AND source_image_path LIKE "
          "'alternate:%'",
          {subject_id});
    } catch (const std::exception&) {
      alternates = 0;
    }
    const bool at_cap = alternates >= kMaxAlternateReferences;
    if (at_cap && !auto_evict) throw CommandError(reference_cap_error().what());

    // Eviction, admission and insert stand or fall together: a refused face
    // never costs the subject the reference evicted for it.
    return db::transaction(c, [&] {
      if (at_cap) {
        // One alternate goes and one comes, so the count does not grow. Scored rows go first, the
        // lowest leading, then unscored ones by age: with scores 0.4, 0.7 and NULL the 0.4 row is
        // deleted. Promotions from here are stored without a score and so outlast the scored ones.
        const auto weakest = db::query_one(
            c,
            "SELECT id FROM face_embeddings WHERE subject_id = ?1 AND source_image_path LIKE "
            "'alternate:%' ORDER BY quality_score ASC NULLS LAST, created_at ASC, id ASC LIMIT 1",
            {subject_id}, [](const db::Row& r) { return r.get<std::int64_t>(0); });
        if (weakest) {
          db::execute(c, "DELETE FROM face_embeddings WHERE id = ?1", {*weakest});
          log::info(kTarget,
                    "evicted alternate reference embedding {} for subject {} to free a slot",
                    *weakest, subject_id);
        }
      }
      // Runs after the eviction on the same connection, so the evicted row no longer counts among
      // the subject's references when the face is judged. A message means refusal.
      if (auto message = reference_check_message(c, subject_id, face->embedding, model_version))
        throw CommandError(*message);
      db::execute(c,
                  "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, "
                  "quality_score, model_version) VALUES (?1, ?2, ?3, NULL, ?4)",
                  {subject_id, face->embedding, alternate_source(detection_id), model_version});
      // Has to be read on this connection before any other insert, which would change the value.
      return c.last_insert_rowid();
    });
  });
  log::info(kTarget, "promoted detection {} as alternate reference embedding {}", detection_id, id);
  // Called once the outer with_writer has returned, because it takes the writer itself. An already
  // existing reference passes through here too.
  make_reference_thumbnail(pool, id);
  return id;
}

// Gives one entry for each id, in the order asked. The cap is not part of the answer; promotion
// applies it on its own.
json labs_reference_eligibility(AppState& app, const Args& args) {
  const auto ids = args.required<std::vector<std::int64_t>>("detectionIds");
  const std::string model_version = reference_model_version(app);
  return args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    json out = json::array();
    for (std::int64_t id : ids) {
      // Stays empty for as long as nothing speaks against the face; eligible is derived from that
      // alone.
      std::optional<std::string> reason;
      const auto face = face_embedding(c, id);
      if (!face || !face->subject_id) {
        reason = "No matched subject";
      } else if (existing_alternate(c, *face->subject_id, id)) {
        reason = "Already a reference";
      } else {
        // An exception becomes the reason of this one face, so the rest of the list still gets its
        // answers.
        try {
          reason = reference_check_message(c, *face->subject_id, face->embedding, model_version);
        } catch (const std::exception& e) {
          reason = e.what();
        }
      }
      json item;
      item["detection_id"] = id;
      item["eligible"] = !reason.has_value();
      item["reason"] = reason ? json(*reason) : json(nullptr);
      out.push_back(std::move(item));
    }
    return out;
  });
}

} // namespace

void register_reference_promotion(CommandTable& table) {
  table.add("processing_promote_face_as_reference", processing_promote_face_as_reference);
  table.add("labs_reference_eligibility", labs_reference_eligibility);
}

} // namespace lumora::processing
