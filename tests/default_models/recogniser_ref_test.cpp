// The default recogniser as the install step made it, run through the engine's
// own runtime and session code, against an independent NumPy forward pass of
// the network it was converted from (scripts/models/recogniser_ref.py).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../engine/ort_helpers.hpp"
#include "face/local/runtime.hpp"
#include "face/local/session.hpp"
#include "platform/child_process.hpp"
#include "temp_home.hpp"
#include "test_models.hpp"

namespace lumora::face {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The converted network under test. kWeights holds the weights it was converted from, which only
// the reference script reads, so the two sides share no code for the forward pass.
const fs::path kModel = fs::path(LUMORA_DEFAULT_MODELS_DIR) / "facedesc128_v1.onnx";
const fs::path kWeights = fs::path(LUMORA_MODEL_PACKAGES_DIR) / "face-api" / "model";
constexpr std::size_t kDescriptor = 128;
constexpr std::size_t kEmbedding = 512;
// Three planes of 112 × 112, so 37,632 floats for one case.
constexpr std::size_t kInputValues = 3 * 112 * 112;
// float32 through the graph against float64 in the reference; seen: under 2e-7.
constexpr double kTolerance = 1e-5;

// Reads a headerless file of numbers in the machine's own byte order. A tail shorter than one T is
// dropped by the division: 8192 bytes give 1024 doubles, 8195 bytes as well.
template <class T> std::vector<T> read_values(const fs::path& path) {
  const std::string bytes = lumora::testing::read_file(path);
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

TEST(DefaultRecogniser, MatchesTheNumpyReferenceOfItsNetwork) {
  // A missing model or weights file fails the test instead of skipping it, with the remedy in the
  // message.
  for (const fs::path& needed : {kModel, kWeights / "face_recognition_model.bin"})
    ASSERT_TRUE(fs::exists(needed)) << needed.string()
                                    << " is missing: run scripts/install-deps, which makes the "
                                       "default models and unpacks their packages";

  lumora::testing::TempDir ref;
  // The script writes both files read below, so its exit status is checked before either is
  // opened.
  const platform::ChildResult made =
      platform::run_child("/usr/bin/python3", {LUMORA_RECOGNISER_REF, kWeights.string(),
                                               LUMORA_RECOGNISER_MEAN, ref.path().string()});
  ASSERT_EQ(made.exit_status, 0) << LUMORA_RECOGNISER_REF << " failed:\n" << made.err;
  const std::vector<float> inputs = read_values<float>(ref / "inputs.f32");
  const std::vector<double> expected = read_values<double>(ref / "expected.f64");
  // Each case has 512 expected values, so 1024 doubles make 2 cases, which need 75,264 input
  // floats. Both sizes are asserted here because the loop slices by offset without a bounds check.
  const std::size_t cases = expected.size() / kEmbedding;
  ASSERT_EQ(cases, 2u);
  ASSERT_EQ(inputs.size(), cases * kInputValues);

  // The library has to be loaded before a session can be built from it.
  load_onnx_runtime(lumora::testing::test_runtime_library());
  const auto session = build_cpu_session(kModel, "facedesc128_v1");
  for (std::size_t c = 0; c < cases; ++c) {
    SCOPED_TRACE("fixed input " + std::to_string(c) + " (0: a face, 1: noise)");
    const std::vector<float> input(inputs.begin() + c * kInputValues,
                                   inputs.begin() + (c + 1) * kInputValues);
    const auto outputs = session->run([&](Ort::Session& s) {
      return lumora::testing::run_model(s, input, {1, 3, 112, 112});
    });
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].name, "embedding");
    ASSERT_THAT(outputs[0].shape, ElementsAre(1, std::int64_t(kEmbedding)));
    const std::vector<float>& got = outputs[0].values;
    // Start of this case's row in the flat array: case 1 begins at value 512.
    const double* want = expected.data() + c * kEmbedding;

    double worst = 0, norm = 0;
    // Only the first 128 outputs carry the descriptor. They are held to the tolerance, while the
    // rest are checked apart for exact zeros.
    for (std::size_t i = 0; i < kDescriptor; ++i) {
      worst = std::max(worst, std::abs(double(got[i]) - want[i]));
      norm += want[i] * want[i];
    }
    EXPECT_LE(worst, kTolerance) << "largest difference over the 128 values";
    // A descriptor near zero would make the comparison say nothing.
    EXPECT_GT(std::sqrt(norm), 0.1);
    // Exact equality is meant here: padding is not computed by the network, so rounding gives it
    // no excuse to differ from zero.
    for (std::size_t i = kDescriptor; i < kEmbedding; ++i)
      ASSERT_EQ(got[i], 0.0f) << "padding value " << i;
  }
}

} // namespace
} // namespace lumora::face
