#pragma once
// Who else a stored face could be: its embedding scored against references by
// plain cosine similarity, best reference per subject, best subjects first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "db/detections.hpp"

namespace lumora::processing {

struct DecodedReference {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  std::vector<float> values;
};

// Throws std::runtime_error "embedding {id} for subject {subject} is corrupt:
// {decoder text}" for the first reference that does not decode.
std::vector<DecodedReference> decode_references(const std::vector<db::EmbeddingRow>& rows);

struct SubjectBest {
  std::int64_t subject_id = 0;
  std::int64_t embedding_id = 0; // the subject's best-scoring reference
  float score = 0;               // may be NaN for a degenerate reference
};

// One entry per subject (a later reference wins only with a strictly greater
// score), best first, at most top_k; scores that are not numbers sort last.
std::vector<SubjectBest> best_subjects(std::span<const float> face,
                                       const std::vector<DecodedReference>& refs,
                                       std::size_t top_k);

} // namespace lumora::processing
