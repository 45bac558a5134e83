/*
 * Turns an aligned face crop into a sharpness value and a unit-length embedding, and converts
 * embeddings to and from their stored bytes. For an embedding, the crop is packed into a tensor,
 * run through the caller's callback, checked for length and normalised. The byte conversions are
 * exact inverses of each other and do no normalising. Wrong sizes raise EmbeddingError before any
 * element is read.
 */
#include "face/local/embedding.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "face/local/aligner.hpp"

namespace lumora::face {

namespace {

void check_aligned_face(std::span<const std::uint8_t> face) {
  if (face.size() != kAlignedFaceBytes)
    throw EmbeddingError(fmt::format("aligned face buffer is {} bytes, expected {}", face.size(),
                                     kAlignedFaceBytes));
}

} // namespace

double focus_score(std::span<const std::uint8_t> face) {
  check_aligned_face(face);
  constexpr int n = kAlignedSide;
  std::vector<float> grey(std::size_t(n) * n);
  for (std::size_t p = 0; p < grey.size(); ++p)
    grey[p] = 0.299f * float(face[3 * p]) + 0.587f * float(face[3 * p + 1]) +
              0.114f * float(face[3 * p + 2]);
  double sum = 0, sum_sq = 0;
  // The outermost pixels lack a neighbour, so the loops cover the inner 110 × 110 = 12,100 pixels,
  // the same number that count holds.
  for (int i = 1; i < n - 1; ++i) {
    for (int j = 1; j < n - 1; ++j) {
      const float* g = &grey[std::size_t(i) * n + j];
      // Even shading cancels out: neighbours 10, 12, 11 and 11 around 11 give 44 - 44 = 0, so
      // edges and fine detail drive the score.
      const float laplacian = g[-n] + g[n] + g[-1] + g[1] - 4.0f * g[0];
      sum += laplacian;
      sum_sq += double(laplacian) * laplacian;
    }
  }
  constexpr double count = double(n - 2) * (n - 2);
  const double mean = sum / count;
  // Mean of squares minus squared mean; rounding can push it slightly below zero, hence the floor.
  // The result is rounded to 32-bit precision before it is returned as a double.
  return double(float(std::max(sum_sq / count - mean * mean, 0.0)));
}

FloatTensor recognizer_input(std::span<const std::uint8_t> face) {
  check_aligned_face(face);
  constexpr std::size_t plane = std::size_t(kAlignedSide) * kAlignedSide;
  FloatTensor tensor{{1, 3, kAlignedSide, kAlignedSide}, std::vector<float>(3 * plane)};
  // Interleaved pixels become planes: pixel p has red at p, green at 12,544 + p and blue at 25,088
  // + p. Byte 0 maps to -1 and 255 to 1; the divisor differs from the detector's 128.
  for (std::size_t p = 0; p < plane; ++p)
    for (std::size_t c = 0; c < 3; ++c)
      tensor.values[c * plane + p] = (float(face[3 * p + c]) - 127.5f) / 127.5f;
  return tensor;
}

std::vector<float> l2_normalize(std::vector<float> values) {
  float sum_sq = 0;
  for (float v : values)
    sum_sq += v * v;
  // For 3 and 4 the length is 5 and the result 0.6 and 0.8. The lower bound keeps an all-zero
  // input from dividing by zero.
  const float norm = std::max(std::sqrt(sum_sq), 1e-12f);
  for (float& v : values)
    v /= norm;
  return values;
}

std::vector<float> embed_aligned_face(std::span<const std::uint8_t> face,
                                      const RecognizerRun& run) {
  const FloatTensor input = recognizer_input(face);
  std::vector<std::vector<float>> outputs = run(input);
  if (outputs.empty()) throw EmbeddingError("recognizer returned no outputs");
  // Further outputs are ignored. The vector belongs to this call, so its buffer can be moved into
  // the result.
  std::vector<float>& raw = outputs.front();
  if (raw.size() != kEmbeddingDims)
    throw EmbeddingError(
        fmt::format("recognizer returned {} elements, expected {}", raw.size(), kEmbeddingDims));
  return l2_normalize(std::move(raw));
}

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> values) {
  if (values.size() != kEmbeddingDims)
    throw EmbeddingError(
        fmt::format("embedding has {} dims, expected {}", values.size(), kEmbeddingDims));
  std::vector<std::uint8_t> blob(kEmbeddingBlobBytes);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(values[i]);
    // Shifting fixes the byte order whatever the host's: 1.0f has the bits 0x3F800000 and is
    // stored as 00 00 80 3F.
    for (std::size_t k = 0; k < 4; ++k)
      blob[4 * i + k] = std::uint8_t(bits >> (8 * k));
  }
  return blob;
}

std::vector<float> decode_embedding_blob(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kEmbeddingBlobBytes)
    throw EmbeddingError(
        fmt::format("embedding BLOB is {} bytes, expected {}", bytes.size(), kEmbeddingBlobBytes));
  std::vector<float> values(kEmbeddingDims);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    // The byte is widened to unsigned before the shift; otherwise it would be promoted to int, and
    // a shift by 24 could reach the sign bit.
    for (std::size_t k = 0; k < 4; ++k)
      bits |= std::uint32_t(bytes[4 * i + k]) << (8 * k);
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

} // namespace lumora::face
