// The tone curve: normalising its points, its stored text and its JSON form.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/args.hpp"
#include "core/text.hpp"
#include "edits/adjust_data.hpp"
#include "logging/log.hpp"

namespace lumora::processing::adjust {
namespace {

constexpr std::string_view kCurveTarget = "lumora_local_lib::processing::adjust::curve";

} // namespace

// Returns either no points or at least two, with x rising from 0 to 1 and y never falling. Given
// (0.5, 0.8) and (0.25, 0.4), the result is (0, 0.4), (0.25, 0.4), (0.5, 0.8), (1, 0.8).
std::vector<CurvePoint> curve_points_normalize(const std::vector<CurvePoint>& points) {
  std::vector<CurvePoint> kept;
  kept.reserve(points.size() + 2);
  for (const CurvePoint& p : points) {
    // NaN must go before the sort, whose comparison would have no consistent order with it.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
    // + 0.0f turns -0 into 0, so the stored text never says "-0.0000".
    kept.push_back({std::clamp(p[0], 0.0f, 1.0f) + 0.0f, std::clamp(p[1], 0.0f, 1.0f) + 0.0f});
  }
  // Stable, so points with the same x stay in the order given and the last of them wins below.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a[0] < b[0]; });
  std::vector<CurvePoint> out;
  out.reserve(kept.size() + 2);
  for (const CurvePoint& p : kept) {
    // Compared with the point that replaced the earlier one, so a run of close points shrinks to
    // its last.
    if (!out.empty() && std::abs(p[0] - out.back()[0]) < 0.0001f) {
      out.back() = p;
    } else {
      out.push_back(p);
    }
  }
  // A running maximum: outputs 0.6, 0.4, 0.7 become 0.6, 0.6, 0.7.
  float high = 0.0f;
  for (CurvePoint& p : out) {
    high = std::max(high, p[1]);
    p[1] = high;
  }
  if (out.empty()) return out;
  if (out.front()[0] > 0.0f) out.insert(out.begin(), CurvePoint{0.0f, out.front()[1]});
  if (out.back()[0] < 1.0f) out.push_back(CurvePoint{1.0f, out.back()[1]});
  return out;
}

// Active means some point lies more than 1/512, about half an 8-bit level, off the diagonal: (0.5,
// 0.501) alone differs by 0.001, but its added end (0, 0.501) makes it active.
bool curve_is_active(const std::vector<CurvePoint>& points) {
  const std::vector<CurvePoint> n = curve_points_normalize(points);
  if (n.size() < 2) return false;
  return std::any_of(n.begin(), n.end(),
                     [](const CurvePoint& p) { return std::abs(p[1] - p[0]) > 1.0f / 512.0f; });
}

std::string curve_points_text(const std::vector<CurvePoint>& points) {
  const std::vector<CurvePoint> n = curve_points_normalize(points);
  if (!curve_is_active(n)) return "";
  std::string out = "[";
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format("[{:.4f},{:.4f}]", n[i][0], n[i][1]);
  }
  out += ']';
  return out;
}

// Checks shape and number types, leaving range and order to curve_points_normalize.
std::vector<CurvePoint> curve_from_json(const json& value) {
  if (!value.is_array()) throw_invalid_type(value, "a sequence");
  std::vector<CurvePoint> points;
  points.reserve(value.size());
  for (const json& point : value) {
    if (!point.is_array()) throw_invalid_type(point, "an array of length 2");
    if (point.size() != 2)
      throw ArgTypeError(
          fmt::format("invalid length {}, expected an array of length 2", point.size()));
    CurvePoint p{};
    for (std::size_t i = 0; i < 2; ++i) {
      if (!point[i].is_number()) throw_invalid_type(point[i], "f32");
      p[i] = static_cast<float>(point[i].get<double>());
    }
    points.push_back(p);
  }
  return points;
}

std::vector<CurvePoint> curve_points_parse(std::string_view text) {
  // Blank text is the stored form of an inactive curve, so it returns without a warning.
  if (trim_unicode_white_space(text).empty()) return {};
  try {
    return curve_points_normalize(curve_from_json(json::parse(text)));
  } catch (const std::exception& e) {
    log::warn(kCurveTarget, "photo_adjustments.curve_points unparseable ({}); treating as identity",
              json_exception_text(e));
    return {};
  }
}

} // namespace lumora::processing::adjust
