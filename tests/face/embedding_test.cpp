// Focus score, the recogniser's input and output, and the embedding BLOB.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face/local/aligner.hpp"
#include "face/local/embedding.hpp"

namespace lumora::face_embedding_test {
namespace {

using face::EmbeddingError;

// Follows an aligned face through the recognition steps: its focus score, the tensor handed to the
// recogniser, the normalised embedding and the bytes it is stored as. The recogniser is replaced
// by lambdas that return chosen outputs, so no model is needed and the tests can see whether it
// ran and with what input. Expected values are worked out by hand or with the same
// single-precision formula, which lets most comparisons be exact. Each step is also given input of
// the wrong size and must refuse it with an exact message.
constexpr int kSide = face::kAlignedSide;

std::vector<std::uint8_t> flat_face(std::uint8_t grey) {
  return std::vector<std::uint8_t>(face::kAlignedFaceBytes, grey);
}

// Writes one interleaved RGB pixel in place. row and col are not checked and must lie between 0
// and 111.
void set_pixel(std::vector<std::uint8_t>& face, int row, int col, std::uint8_t r, std::uint8_t g,
               std::uint8_t b) {
  std::uint8_t* p = &face[(std::size_t(row) * kSide + col) * 3];
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

template <class F> std::string error_of(F&& f) {
  // Other exception types pass through and fail the test, so only an EmbeddingError can satisfy an
  // expected message.
  try {
    f();
  } catch (const EmbeddingError& e) {
    return e.what();
  }
  return "";
}

// Grey of a white pixel, as the score forms it.
const float kWhite = 0.299f * 255.0f + 0.587f * 255.0f + 0.114f * 255.0f;

TEST(FocusScore, VarianceOfTheLaplacian) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> face;
    double expected;
  };
  std::vector<Case> cases;
  cases.push_back({"black", flat_face(0), 0});
  cases.push_back({"uniform grey", flat_face(128), 0});
  cases.push_back({"uniform white", flat_face(255), 0});
  {
    // −4g at the pixel, g at its four neighbours: Σ L = 0, Σ L² = 20 g².
    auto face = flat_face(0);
    set_pixel(face, 50, 60, 255, 255, 255);
    // The Laplacian covers the 110 * 110 = 12100 pixels that have four neighbours. For a white
    // pixel this gives 20 * 255 * 255 / 12100, about 107.5. The cast through float rounds the
    // expected value to single precision, as the exact comparison needs.
    const double g = kWhite;
    cases.push_back({"one bright interior pixel", face, double(float(20 * g * g / 12100))});
  }
  {
    // On the top row it is only the lower neighbour's "up": Σ L = g, Σ L² = g².
    auto face = flat_face(0);
    set_pixel(face, 0, 60, 255, 255, 255);
    // The mean is no longer zero, so its square has to come off: 65025 / 12100 less a tiny 0.0004,
    // about 5.37.
    const double g = kWhite, mean = g / 12100;
    cases.push_back(
        {"one bright pixel on the border row", face, double(float(g * g / 12100 - mean * mean))});
  }
  {
    // A corner's neighbours are border pixels too: it is never counted.
    auto face = flat_face(0);
    set_pixel(face, 0, 0, 255, 255, 255);
    cases.push_back({"one bright corner pixel", face, 0});
  }
  {
    // Every interior pixel differs from all four neighbours: |L| = 4g throughout.
    auto face = flat_face(0);
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j)
        if ((i + j) % 2) set_pixel(face, i, j, 255, 255, 255);
    // Black pixels give +4g and white ones -4g. The interior holds 6050 of each, so the mean is 0
    // and the variance is the full 16 g².
    const double g = kWhite;
    cases.push_back({"one-pixel checkerboard", face, double(float(16 * g * g))});
  }
  {
    // Only red, weighed 0.299.
    auto face = flat_face(0);
    set_pixel(face, 50, 60, 200, 0, 0);
    const double g = 0.299f * 200.0f;
    cases.push_back({"one red interior pixel", face, double(float(20 * g * g / 12100))});
  }
  for (const Case& c : cases)
    EXPECT_EQ(face::focus_score(c.face), c.expected) << c.name;

  // Sharper means higher: the checkerboard above a coarse 8-pixel one.
  auto coarse = flat_face(0);
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j)
      if ((i / 8 + j / 8) % 2) set_pixel(coarse, i, j, 255, 255, 255);
  EXPECT_GT(face::focus_score(coarse), 0);
  // Index 6 is the one-pixel checkerboard, so a case inserted before it would shift this
  // reference.
  EXPECT_LT(face::focus_score(coarse), face::focus_score(cases[6].face));
}

TEST(AlignedFace, WrongSizesAreRefused) {
  // One byte short, one byte long, empty, and the size of a face with four channels. A longer
  // buffer is refused too, not cut to length.
  const std::size_t sizes[] = {0, face::kAlignedFaceBytes - 1, face::kAlignedFaceBytes + 1,
                               112 * 112 * 4};
  for (std::size_t n : sizes) {
    const std::vector<std::uint8_t> face(n, 0);
    const std::string want =
        "aligned face buffer is " + std::to_string(n) + " bytes, expected 37632";
    EXPECT_EQ(error_of([&] { face::focus_score(face); }), want);
    EXPECT_EQ(error_of([&] { face::recognizer_input(face); }), want);
    // Set only inside the lambda, so it shows that the size is checked before the recogniser is
    // called.
    bool ran = false;
    EXPECT_EQ(error_of([&] {
                face::embed_aligned_face(face, [&](const face::FloatTensor&) {
                  ran = true;
                  return std::vector<std::vector<float>>{};
                });
              }),
              want);
    EXPECT_FALSE(ran) << "the recogniser ran on a " << n << "-byte face";
  }
}

TEST(RecognizerInput, RgbPlanesScaledToPlusMinusOne) {
  auto face = flat_face(0);
  set_pixel(face, 0, 0, 255, 0, 128);
  set_pixel(face, 5, 7, 10, 127, 200);
  set_pixel(face, 111, 111, 1, 2, 3);
  const face::FloatTensor t = face::recognizer_input(face);
  EXPECT_EQ(t.shape, (std::vector<std::int64_t>{1, 3, 112, 112}));
  ASSERT_EQ(t.values.size(), 3u * 112 * 112);
  auto scaled = [](float v) { return (v - 127.5f) / 127.5f; };
  struct Case {
    int row, col, channel;
    float expected;
  } cases[] = {
      {0, 0, 0, 1.0f},          {0, 0, 1, -1.0f},         {0, 0, 2, scaled(128)},
      {5, 7, 0, scaled(10)},    {5, 7, 1, scaled(127)},   {5, 7, 2, scaled(200)},
      {111, 111, 0, scaled(1)}, {111, 111, 1, scaled(2)}, {111, 111, 2, scaled(3)},
      {0, 1, 0, -1.0f},         {111, 110, 2, -1.0f},
  };
  // Values are stored plane by plane, not interleaved: channel 1 at row 5, column 7 is element
  // 12544 + 560 + 7 = 13111. Its byte 127 becomes -0.5 / 127.5, about -0.0039. The untouched
  // neighbours at -1 would reveal a pixel written to the wrong place.
  for (const Case& c : cases)
    EXPECT_EQ(t.values[std::size_t(c.channel) * 112 * 112 + std::size_t(c.row) * 112 + c.col],
              c.expected)
        << "row " << c.row << " column " << c.col << " channel " << c.channel;
}

// A recogniser output of 512 zeros with a few entries set. Each index must be below 512, and a
// repeated index keeps its last value.
std::vector<float> output_of(std::initializer_list<std::pair<std::size_t, float>> entries) {
  std::vector<float> v(face::kEmbeddingDims, 0);
  for (auto [k, value] : entries)
    v[k] = value;
  return v;
}

TEST(EmbedAlignedFace, FirstOutputNormalised) {
  // The tiny vector has length 5 * 2^-40, about 4.5e-12, and must still come out as 0.6 and 0.8,
  // so a lower bound on the divisor above that would break it. A zero vector must stay zero
  // instead of turning into NaN by 0 / 0.
  struct Case {
    const char* name;
    std::vector<std::vector<float>> outputs;
    std::vector<float> expected;
  } cases[] = {
      {"3-4-5", {output_of({{0, 3}, {511, -4}})}, output_of({{0, 0.6f}, {511, -0.8f}})},
      {"already unit", {output_of({{7, 1}})}, output_of({{7, 1}})},
      {"tiny but not zero",
       {output_of({{2, std::ldexp(3.0f, -40)}, {3, std::ldexp(4.0f, -40)}})},
       output_of({{2, 0.6f}, {3, 0.8f}})},
      {"all zeros stay zeros", {output_of({})}, output_of({})},
      {"later outputs ignored", {output_of({{1, 10}}), {1, 2, 3}}, output_of({{1, 1}})},
  };
  auto face = flat_face(90);
  // A red pixel on the grey face makes the three planes differ, so the tensor comparison below
  // would notice swapped channels.
  set_pixel(face, 3, 4, 255, 0, 0);
  for (const Case& c : cases) {
    face::FloatTensor seen;
    const auto got = face::embed_aligned_face(face, [&](const face::FloatTensor& input) {
      seen = input;
      return c.outputs;
    });
    EXPECT_EQ(got, c.expected) << c.name;
    // The run was handed the input tensor of this very face.
    const face::FloatTensor want = face::recognizer_input(face);
    EXPECT_EQ(seen.shape, want.shape) << c.name;
    EXPECT_EQ(seen.values, want.values) << c.name;
  }

  // A full vector comes out with length 1.
  std::vector<float> raw(face::kEmbeddingDims);
  for (std::size_t k = 0; k < raw.size(); ++k)
    raw[k] = std::sin(float(k)) * 37.0f;
  const auto unit = face::embed_aligned_face(
      face, [&](const face::FloatTensor&) { return std::vector<std::vector<float>>{raw}; });
  // Summed in double so that adding 512 squares does not use up the 1e-6 tolerance.
  double length = 0;
  for (float v : unit)
    length += double(v) * v;
  EXPECT_NEAR(std::sqrt(length), 1.0, 1e-6);
  EXPECT_FLOAT_EQ(unit[5] / unit[9], raw[5] / raw[9]);
}

TEST(EmbedAlignedFace, BadOutputsAreErrors) {
  // In the last case a valid second output follows an empty first one. The first alone is judged,
  // and there is no search for one that fits.
  struct Case {
    std::vector<std::vector<float>> outputs;
    const char* error;
  } cases[] = {
      {{}, "recognizer returned no outputs"},
      {{std::vector<float>(511, 1)}, "recognizer returned 511 elements, expected 512"},
      {{std::vector<float>(513, 1)}, "recognizer returned 513 elements, expected 512"},
      {{std::vector<float>{}, std::vector<float>(512, 1)},
       "recognizer returned 0 elements, expected 512"},
  };
  const auto face = flat_face(10);
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] {
                face::embed_aligned_face(face, [&](const face::FloatTensor&) { return c.outputs; });
              }),
              c.error);

  // The session's own failure reaches the caller as it was thrown.
  try {
    // The return type is spelled out because a body that only throws would be deduced as void.
    face::embed_aligned_face(face, [](const face::FloatTensor&) -> std::vector<std::vector<float>> {
      throw std::runtime_error("recognizer session.run");
    });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "recognizer session.run");
  }
}

TEST(EmbeddingBlob, LittleEndianSinglesInOrder) {
  std::vector<float> values(face::kEmbeddingDims, 0);
  values[0] = 1.0f;
  values[1] = -2.5f;
  values[2] = std::bit_cast<float>(0x01020304u);
  values[511] = 0.1f;
  const auto blob = face::embedding_to_blob(values);
  ASSERT_EQ(blob.size(), 2048u);
  // 1.0 is 0x3F800000, so its low byte comes first. The pattern 0x01020304 has four different
  // bytes and exposes any swap, and offset 2044 = 511 * 4 checks the last value.
  struct Case {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {0, {0x00, 0x00, 0x80, 0x3F}},    {4, {0x00, 0x00, 0x20, 0xC0}},
      {8, {0x04, 0x03, 0x02, 0x01}},    {12, {0x00, 0x00, 0x00, 0x00}},
      {2044, {0xCD, 0xCC, 0xCC, 0x3D}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::vector<std::uint8_t>(blob.begin() + c.offset, blob.begin() + c.offset + 4),
              c.bytes)
        << "offset " << c.offset;
}

TEST(EmbeddingBlob, RoundTripIsBitIdentical) {
  const float special[] = {
      0.0f,
      -0.0f,
      std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::infinity(),
      std::bit_cast<float>(0x7FC12345u), // a NaN with a payload
      std::bit_cast<float>(0xFFFFFFFFu),
  };
  std::vector<float> values(face::kEmbeddingDims);
  for (std::size_t k = 0; k < values.size(); ++k)
    values[k] = k < std::size(special) ? special[k] : std::cos(float(k)) / 23.0f;
  const auto back = face::decode_embedding_blob(face::embedding_to_blob(values));
  ASSERT_EQ(back.size(), values.size());
  // Bits are compared instead of values, because a NaN never equals itself and -0.0 equals 0.0.
  for (std::size_t k = 0; k < values.size(); ++k)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back[k]), std::bit_cast<std::uint32_t>(values[k]))
        << "value " << k;

  // Reading does not depend on how the bytes came to be.
  std::vector<std::uint8_t> blob(2048, 0);
  // The bytes are written by hand as 0xBF800000, which is -1.0. The round trip alone would still
  // pass if writing and reading shared the same wrong byte order.
  blob[2044] = 0x00;
  blob[2045] = 0x00;
  blob[2046] = 0x80;
  blob[2047] = 0xBF;
  EXPECT_EQ(face::decode_embedding_blob(blob)[511], -1.0f);
}

TEST(EmbeddingBlob, WrongSizesAreErrors) {
  // 2048 is the byte count of a valid BLOB, refused here as a number of dimensions.
  for (std::size_t n : {0u, 1u, 511u, 513u, 2048u}) {
    const std::vector<float> values(n, 0.5f);
    EXPECT_EQ(error_of([&] { face::embedding_to_blob(values); }),
              "embedding has " + std::to_string(n) + " dims, expected 512");
  }
  // 2047 and 2049 are not multiples of four, so dividing by four before the check would hide the
  // extra byte of 2049.
  for (std::size_t n : {0u, 4u, 2047u, 2049u, 4096u}) {
    const std::vector<std::uint8_t> bytes(n, 0);
    EXPECT_EQ(error_of([&] { face::decode_embedding_blob(bytes); }),
              "embedding BLOB is " + std::to_string(n) + " bytes, expected 2048");
  }
}

} // namespace
} // namespace lumora::face_embedding_test
