/*
 * Decides whether a face embedding may join a subject's references, through checks where the first
 * failure settles the verdict: blob size, free room, near-duplicate, then likeness to the
 * subject's prototype. Stored references are read for one model version only, so vectors of
 * different recognisers are not compared. reference_check_message runs the same gate and turns its
 * verdict into user text or a rethrown error.
 */
#include "processing/detect/reference_admission.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "db/detections.hpp"
#include "face/cosine.hpp"
#include "face/local/embedding.hpp"
#include "logging/log.hpp"
#include "processing/detect/decision.hpp"
#include "processing/match_thresholds.hpp"

namespace lumora::processing {

ReferenceVerdict admit_reference_embedding(db::Connection& conn, std::int64_t subject_id,
                                           std::span<const std::uint8_t> candidate,
                                           std::string_view model_version) {
  using Kind = ReferenceVerdict::Kind;
  // Also protects the decoding below. Rows stored for jersey-only suggestions have an empty blob
  // and are refused here.
  if (candidate.size() != face::kEmbeddingBlobBytes)
    return {Kind::Refused, std::string(kNoFaceReferenceText), nullptr};

  std::int64_t alternates = 0;
  try {
    alternates = db::subject_alternate_count(conn, subject_id);
  } catch (const std::exception&) {
    alternates = 0; // an unreadable count must not block the user
  }
  if (alternates >= kMaxAlternateReferences)
    return {Kind::Refused,
            fmt::format("Reference limit reached ({}) for this subject — remove one in the "
                        "References panel before adding another.",
                        kMaxAlternateReferences),
            nullptr};

  std::vector<ReferenceEmbedding> references;
  try {
    for (auto& [id, blob] :
         db::subject_reference_blobs_collect(conn, subject_id, std::string(model_version))) {
      // An absent or wrongly sized blob is skipped, so one bad row does not block the whole check.
      if (!blob || blob->size() != face::kEmbeddingBlobBytes) continue;
      references.push_back({id, subject_id, face::decode_embedding_blob(*blob)});
    }
  } catch (const std::exception& e) {
    // Keeping the exception itself lets reference_check_message rethrow it with its original type.
    return {Kind::DatabaseError, e.what(), std::current_exception()};
  }
  // With nothing to compare against, the candidate is accepted without any similarity test.
  if (references.empty()) return {Kind::Accept, {}, nullptr};

  const std::vector<float> vector = face::decode_embedding_blob(candidate);
  float best = 0;
  for (std::size_t i = 0; i < references.size(); ++i) {
    const float c = face::cosine_similarity(vector, references[i].vector);
    // Seeding from the first reference keeps the true maximum even when every similarity is
    // negative.
    if (i == 0 || c > best) best = c;
  }
  if (best >= kNearDuplicateSimilarity) {
    log::info(kDetectLogTarget,
              "reference gate: subject {} candidate is a near-duplicate (max "
              "sim {:.3f})",
              subject_id, best);
    return {Kind::Duplicate, {}, nullptr};
  }
  // All references carry the same subject id, so only the first prototype is used; an empty list
  // counts as similarity 0.
  const std::vector<ReferenceEmbedding> prototypes = build_subject_prototypes(references);
  const float sim =
      prototypes.empty() ? 0.0f : face::cosine_similarity(vector, prototypes.front().vector);
  const float poor = recogniser_thresholds(model_version).poor_reference;
  // A similarity equal to the threshold is accepted, while NaN fails the comparison and ends as an
  // outlier.
  if (sim >= poor) return {Kind::Accept, {}, nullptr};
  log::info(kDetectLogTarget,
            "reference gate: subject {} candidate is a poor reference (prototype sim {:.3f} < {})",
            subject_id, sim, poor);
  return {Kind::Outlier, {}, nullptr};
}

std::optional<std::string> reference_check_message(db::Connection& conn, std::int64_t subject_id,
                                                   std::span<const std::uint8_t> candidate,
                                                   std::string_view model_version) {
  ReferenceVerdict v = admit_reference_embedding(conn, subject_id, candidate, model_version);
  switch (v.kind) {
  case ReferenceVerdict::Kind::Accept: return std::nullopt;
  case ReferenceVerdict::Kind::Duplicate: return std::string(kDuplicateReferenceText);
  case ReferenceVerdict::Kind::Outlier: return std::string(kPoorReferenceText);
  // Refused is the one verdict with its own text, since it covers both a missing embedding and a
  // full list.
  case ReferenceVerdict::Kind::Refused: return v.text;
  case ReferenceVerdict::Kind::DatabaseError: std::rethrow_exception(v.error);
  }
  return std::nullopt;
}

ReferenceCapError reference_cap_error() { return ReferenceCapError(); }

} // namespace lumora::processing
