#pragma once
// Cosine similarity of two face embeddings, the measure every match rests on.
#include <span>

namespace lumora::face {

// dot(a, b) / max(|a| × |b|, 1e-12) in 32-bit floats; 0 when the lengths
// differ or a is empty. One pass with four independent accumulators per sum,
// so the last bits may differ from a naive loop.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

} // namespace lumora::face
