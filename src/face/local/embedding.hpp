#pragma once
// What is computed from an aligned 112 × 112 face: its focus score and its
// 512-value embedding, plus the one binary form in which embeddings are stored.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::face {

class EmbeddingError : public std::runtime_error {
public:
  explicit EmbeddingError(const std::string& text) : std::runtime_error(text) {}
};

inline constexpr std::size_t kEmbeddingDims = 512;
inline constexpr std::size_t kEmbeddingBlobBytes = kEmbeddingDims * 4;

// Variance of the 4-neighbour Laplacian of the grey face: 0 for a flat face,
// larger the sharper. Throws "aligned face buffer is {} bytes, expected {}"
// unless the face is 37,632 bytes.
double focus_score(std::span<const std::uint8_t> face);

struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// [1, 3, 112, 112]: R, G and B planes, each value (v − 127.5) / 127.5.
// Throws "aligned face buffer is {} bytes, expected {}" for any other size.
FloatTensor recognizer_input(std::span<const std::uint8_t> face);

// Runs the recogniser once under its session lock and returns each output's
// values as 32-bit floats, in output order. Its own failures are thrown with
// the texts of the session ("recognizer session.run", "extracting recognizer
// output tensor", the input conversion's) and reach the caller unchanged.
using RecognizerRun = std::function<std::vector<std::vector<float>>(const FloatTensor& input)>;

// Each value divided by max(Euclidean length, 1e-12); all zeros stay zeros.
std::vector<float> l2_normalize(std::vector<float> values);

// The face's 512 normalised values. Besides the run's own errors: "recognizer
// returned no outputs" and "recognizer returned {} elements, expected {}".
std::vector<float> embed_aligned_face(std::span<const std::uint8_t> face, const RecognizerRun& run);

// 2,048 bytes, value i as a little-endian IEEE-754 single at bytes 4i..4i + 3.
// Throws "embedding has {} dims, expected {}" unless there are 512 values.
std::vector<std::uint8_t> embedding_to_blob(std::span<const float> values);

// The 512 floats of a stored BLOB, bit for bit. Throws "embedding BLOB is {}
// bytes, expected {}" unless it is 2,048 bytes.
std::vector<float> decode_embedding_blob(std::span<const std::uint8_t> bytes);

} // namespace lumora::face
