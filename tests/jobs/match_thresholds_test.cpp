/*
 * Pins which texts parse_f32 accepts: decimal numbers and the names of infinity and NaN, without
 * surrounding space, hexadecimal or trailing text. A number too large for a float, such as 1e50,
 * becomes infinity.
 */
#include "processing/match_thresholds.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace lumora::processing {
namespace {

TEST(ParseF32, StandardDecimalTextOnly) {
  struct Case {
    const char* text;
    std::optional<float> value;
  } cases[] = {
      {"0.35", 0.35f},
      {"+1", 1.0f},
      {"-2.5e1", -25.0f},
      {".5", 0.5f},
      {"1.", 1.0f},
      {"1e50", INFINITY},
      {" 0.5", std::nullopt},
      {"0.5 ", std::nullopt},
      {"", std::nullopt},
      {"0x1p3", std::nullopt},
      {"+-1", std::nullopt},
      {"1,5", std::nullopt},
      {"abc", std::nullopt},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_f32(c.text), c.value) << c.text;
  // NaN is unequal to itself, so it cannot sit in the table above.
  auto nan = parse_f32("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_FALSE(parse_f32("nan(1)"));
}

} // namespace
} // namespace lumora::processing
