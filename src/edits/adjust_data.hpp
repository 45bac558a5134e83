#pragma once
// A photo's adjustments as data: what the front end sends, recipes carry and
// the database stores, the tone curve's stored text, and what the pipeline
// hands back (the blur base it reuses, the histogram). The pixel work itself
// is processing's (processing/adjust/adjust.hpp).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::processing::adjust {

// [x, y]: input and output level as fractions 0..1 of full scale.
using CurvePoint = std::array<float, 2>;

// The adjustments as the front end sends them. Values outside the ranges are
// kept; the pipeline clamps each slider when it uses it.
struct AdjustInput {
  float temp = 0;       // -100..100, positive warms
  float tint = 0;       // -100..100, positive is magenta
  float exposure = 0;   // -5..5 stops
  float contrast = 0;   // -100..100
  float highlights = 0; // -100..100
  float shadows = 0;    // -100..100
  float whites = 0;     // -100..100
  float blacks = 0;     // -100..100
  float vibrance = 0;   // -100..100
  float saturation = 0; // -100..100
  float clarity = 0;    // -100..100
  float texture = 0;    // -100..100
  std::vector<CurvePoint> curve;

  // Read as command arguments and recipes are (core/record.hpp): the ten
  // older sliders are required; clarity, texture and curve, which came later,
  // may be absent.
  static constexpr std::array<std::string_view, 13> kFields = {
      "temp",   "tint",     "exposure",   "contrast", "highlights", "shadows", "whites",
      "blacks", "vibrance", "saturation", "clarity",  "texture",    "curve"};
  static AdjustInput from_arg(const json& value);
};

// The stored adjustments of one photo.
struct AdjustRecord : AdjustInput {
  std::string file_path;

  static constexpr std::array<std::string_view, 14> kFields = {
      "file_path", "temp",   "tint",     "exposure",   "contrast", "highlights", "shadows",
      "whites",    "blacks", "vibrance", "saturation", "clarity",  "texture",    "curve"};
  static AdjustRecord from_arg(const json& value);
};

// Luminance blurred at the clarity (coarse) and texture (fine) scales, kept
// by the preview so that moving a slider does not rebuild it.
struct BlurBase {
  std::vector<std::uint8_t> coarse;
  std::vector<std::uint8_t> fine;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AdjustHistogram {
  std::array<std::uint32_t, 64> r{}, g{}, b{}, luma{};
  std::array<float, 3> clip_lo{}; // fractions of pixels at 0 or 1 per channel
  std::array<float, 3> clip_hi{}; // fractions at 254 or 255
  std::uint32_t total = 0;
};

std::vector<CurvePoint> curve_points_normalize(const std::vector<CurvePoint>& points);
bool curve_is_active(const std::vector<CurvePoint>& points);
// The stored text: "" for an inactive curve, else [[0.0000,0.0000],...].
std::string curve_points_text(const std::vector<CurvePoint>& points);
// The stored text read back and normalised; a text that does not read is no
// curve, with a warning in the log.
std::vector<CurvePoint> curve_points_parse(std::string_view text);

// A curve from its JSON form, an array of [x, y] number pairs. Throws
// ArgTypeError (core/args.hpp) with the reader's text.
std::vector<CurvePoint> curve_from_json(const json& value);

// The JSON forms of results and recipes: snake_case keys in declaration order,
// the curve as [[x, y], ...], non-finite numbers as null.
json to_json(const AdjustInput& adjust);
json to_json(const AdjustRecord& record);
json to_json(const AdjustHistogram& histogram);

} // namespace lumora::processing::adjust
