/*
 * Checks the text form of floats, both from float_text directly and through json_float in a dumped
 * document. The tables pair a value with its exact text, and finite values are parsed back to show
 * that no precision is lost.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace lumora {
namespace {

TEST(FloatText, ShortestFormThatReadsBackExactly) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    const char* bare;
    const char* point_zero; // also what a json_float dumps as
  } cases[] = {
      {0.1f, "0.1", "0.1"},
      {0.85f, "0.85", "0.85"},
      {1.0f, "1", "1.0"},
      {-2.0f, "-2", "-2.0"},
      {0.0f, "0", "0.0"},
      {-0.0f, "-0", "-0.0"},
      {16777216.0f, "16777216", "16777216.0"},
      {1e30f, "1e+30", "1e+30"},
      {1.17549435e-38f, "1.1754944e-38", "1.1754944e-38"},
      {std::nanf(""), "null", "null"},
      {kInf, "null", "null"},
      {-kInf, "null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(c.value), c.bare);
    EXPECT_EQ(float_text(c.value, WholeFloat::kPointZero), c.point_zero);
    // NaN and the infinities are written as null, which strtof can't read back, so the round trip
    // is limited to finite values.
    if (std::isfinite(c.value)) {
      // The comparison is exact, but -0.0 equals 0.0, so the sign of a zero is checked by the text
      // alone.
      EXPECT_EQ(std::strtof(c.bare, nullptr), c.value) << c.bare;
    }
  }
}

TEST(JsonFloat, DumpsTheShortestFloatForm) {
  struct Case {
    float value;
    const char* dumped;
  } cases[] = {
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {2.5f, "2.5"},
      {1.0f, "1.0"},
      {0.123456789f, "0.12345679"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::nanf(""), "null"},
  };
  for (const auto& c : cases) {
    const json doc = {{"v", json_float(c.value)}};
    EXPECT_EQ(doc.dump(), std::string("{\"v\":") + c.dumped + "}");
  }
  // A plain float goes through double and keeps its binary noise.
  EXPECT_NE(json(0.1f).dump(), "0.1");
}

} // namespace
} // namespace lumora
