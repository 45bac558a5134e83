/*
 * Decodes stored embeddings once into plain vectors, then ranks subjects for a face by their best
 * reference. Decoding is separate from scoring, so one decoded list can serve many faces.
 */
#include "processing/face_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "face/cosine.hpp"
#include "face/local/embedding.hpp"

namespace lumora::processing {

// All or nothing: one corrupt row throws and the caller gets no partial list. Output order follows
// the input rows.
std::vector<DecodedReference> decode_references(const std::vector<db::EmbeddingRow>& rows) {
  std::vector<DecodedReference> out;
  out.reserve(rows.size());
  for (const db::EmbeddingRow& row : rows) {
    try {
      out.push_back({row.id, row.subject_id, face::decode_embedding_blob(row.embedding)});
    } catch (const face::EmbeddingError& e) {
      throw std::runtime_error(fmt::format("embedding {} for subject {} is corrupt: {}", row.id,
                                           row.subject_id, e.what()));
    }
  }
  return out;
}

// With references scoring 0.4 and 0.7 for one subject and 0.5 for another, a top_k of 1 returns
// the first subject at 0.7.
std::vector<SubjectBest> best_subjects(std::span<const float> face,
                                       const std::vector<DecodedReference>& refs,
                                       std::size_t top_k) {
  std::unordered_map<std::int64_t, std::size_t> slot;
  std::vector<SubjectBest> best;
  for (const DecodedReference& ref : refs) {
    const float score = face::cosine_similarity(face, ref.values);
    // Maps a subject to its index in best. An index stays valid when the vector grows, which a
    // pointer would not.
    auto [it, fresh] = slot.try_emplace(ref.subject_id, best.size());
    if (fresh) {
      best.push_back({ref.subject_id, ref.id, score});
    } else if (score > best[it->second].score || std::isnan(best[it->second].score)) {
      // The NaN test is needed because no score compares greater than NaN; without it a degenerate
      // first reference would hide the subject's good ones.
      best[it->second] = {ref.subject_id, ref.id, score};
    }
  }
  // NaN has no place in an ordering; it goes last.
  auto key = [](float s) { return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s; };
  const std::size_t keep = std::min(top_k, best.size());
  // Equal scores come out in no guaranteed order.
  std::partial_sort(
      best.begin(), best.begin() + static_cast<std::ptrdiff_t>(keep), best.end(),
      [&](const SubjectBest& a, const SubjectBest& b) { return key(a.score) > key(b.score); });
  best.resize(keep);
  return best;
}

} // namespace lumora::processing
