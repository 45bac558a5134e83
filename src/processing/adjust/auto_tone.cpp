/*
 * Derives slider values from pixel statistics. auto_tone fills one luma histogram and a mean
 * saturation in a single pass, then sets every slider from percentiles or bin shares of that
 * histogram. white_balance_at averages linear light over a square patch and passes the means to
 * white_balance_of_means, which solves the pipeline's temperature and tint gains backwards.
 * Nothing is kept between calls and the image is not changed.
 */
#include "processing/adjust/auto_tone.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "core/error.hpp"

namespace lumora::processing::adjust {
namespace {

constexpr const char* kNotGrey = "Pick a mid-grey that isn't black or blown out";

float srgb_decode(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Keeps a reference to the bins, so it must not outlive them; n has to be their sum.
struct Percentiles {
  const std::array<std::uint32_t, 256>& bins;
  std::uint32_t n;
  unsigned at(float p) const {
    // A target of zero would be met by bin 0 even when that bin is empty. With 500 pixels and p =
    // 0.001 the product is 0.5, so the target becomes 1 and the first filled bin is returned.
    const auto target = static_cast<std::uint32_t>(std::max(static_cast<float>(n) * p, 1.0f));
    std::uint64_t sum = 0;
    for (unsigned i = 0; i < 256; ++i) {
      sum += bins[i];
      if (sum >= target) return i;
    }
    return 255;
  }
};

} // namespace

AdjustInput auto_tone(const imaging::Rgb8Image& image) {
  std::array<std::uint32_t, 256> bins{};
  double saturation_sum = 0;
  std::uint64_t saturation_count = 0;
  const std::size_t pixels = std::size_t(image.width) * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t r = image.pixels[3 * i], g = image.pixels[3 * i + 1],
                       b = image.pixels[3 * i + 2];
    const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    ++bins[std::min(static_cast<unsigned>(std::round(luma)), 255u)];
    const std::uint8_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // Black pixels have no defined saturation and would divide by zero, so they stay out of both
    // the sum and the count.
    if (hi > 0) {
      saturation_sum += static_cast<float>(hi - lo) / static_cast<float>(hi);
      ++saturation_count;
    }
  }
  std::uint32_t n = 0;
  for (std::uint32_t c : bins)
    n += c;
  AdjustInput out;
  if (n == 0) return out;

  const Percentiles pct{bins, n};
  const unsigned lo = pct.at(0.001f), hi = pct.at(0.995f), p99 = pct.at(0.99f), mid = pct.at(0.5f);
  // Black level 20 gives -300 * 20 / 255 = -23.5; from level 34 on the result stays at -40.
  if (lo > 8) out.blacks = std::max(-300.0f * static_cast<float>(lo) / 255.0f, -40.0f);
  if (hi < 245)
    out.whites = std::clamp(300.0f * (1.0f - static_cast<float>(hi) / 255.0f), 0.0f, 40.0f);
  if (mid > 0) {
    // Stops that bring the median's linear light to 0.147. A median of 90 decodes to about 0.102
    // and asks for +0.53.
    const float to_mid =
        std::log2(0.14731899f / std::max(srgb_decode(static_cast<float>(mid) / 255.0f), 0.0001f));
    const float to_top = std::log2(
        0.827571f /
        std::max(srgb_decode(std::max(static_cast<float>(p99) / 255.0f, 0.004f)), 0.0001f));
    // The smaller wish wins, so bright areas hold back the lift. With a median of 90 (+0.53) and a
    // 99th percentile of 240 (-0.07), exposure becomes -0.07.
    out.exposure = std::clamp(std::min(to_mid, to_top), -1.0f, 1.0f);
  }
  const unsigned span = hi > lo ? hi - lo : 0;
  // A span of 150 levels gives 60 * 50 / 200 = 15.
  if (span < 200) out.contrast = std::clamp(60.0f * (200.0f - span) / 200.0f, 0.0f, 40.0f);

  std::uint64_t top = 0, bottom = 0;
  for (unsigned i = 248; i < 256; ++i)
    top += bins[i];
  for (unsigned i = 0; i < 8; ++i)
    bottom += bins[i];
  const float fh = static_cast<float>(top) / static_cast<float>(n);
  const float fs = static_cast<float>(bottom) / static_cast<float>(n);
  // Two percent of the pixels in the top eight bins gives -12; the limit of -40 is reached near
  // 6.7 percent.
  if (fh > 0.005f) out.highlights = std::max(-600.0f * fh, -40.0f);
  if (fs > 0.005f) out.shadows = std::min(600.0f * fs, 40.0f);
  if (saturation_count > 0) {
    const auto s = static_cast<float>(saturation_sum / static_cast<double>(saturation_count));
    if (s < 0.35f) out.vibrance = std::clamp(120.0f * (0.35f - s), 0.0f, 25.0f);
  }
  return out;
}

unsigned white_balance_radius(unsigned width, unsigned height) {
  return std::max(std::min(width, height) / 150u, 2u);
}

std::optional<WhiteBalance> white_balance_of_means(double r_mean, double g_mean, double b_mean) {
  if (r_mean > 0.98 || g_mean > 0.98 || b_mean > 0.98) return std::nullopt;
  if (std::max({r_mean, g_mean, b_mean}) < 0.005) return std::nullopt;
  const auto r = static_cast<float>(r_mean), g = static_cast<float>(g_mean),
             b = static_cast<float>(b_mean);
  // Green alone gives red and blue nothing to balance: no temperature exists.
  if (r + b <= 0) return std::nullopt;
  // Solves (1 + 0.2t) * r = (1 - 0.2t) * b, the red and blue gains of tone_table. For r = 0.30 and
  // b = 0.25, t is -0.45 and both come to about 0.273.
  const float t = std::clamp((b - r) / (0.2f * (r + b)), -1.0f, 1.0f);
  // Red and blue are averaged because they still differ when t was clamped. The level is above
  // zero since r + b is, which keeps the next divisor positive.
  const float level = ((1 + 0.2f * t) * r + (1 - 0.2f * t) * b) / 2;
  const float tau = std::clamp((g - level) / (0.15f * g + 0.05f * level), -1.0f, 1.0f);
  return WhiteBalance{100 * t, 100 * tau};
}

WhiteBalance white_balance_at(const imaging::Rgb8Image& image, float x, float y) {
  const unsigned w = image.width, h = image.height;
  if (w == 0 || h == 0) throw CommandError("empty image");
  // A fraction of 1.0 lands on size and is pulled back to the last pixel. size - 1 relies on the
  // check for an empty image above.
  const auto clamp_to = [](float v, unsigned size) {
    const auto i = static_cast<std::int64_t>(v); // truncates toward zero
    return static_cast<unsigned>(std::clamp<std::int64_t>(i, 0, size - 1));
  };
  const unsigned cx = clamp_to(x * static_cast<float>(w), w);
  const unsigned cy = clamp_to(y * static_cast<float>(h), h);
  const unsigned r = white_balance_radius(w, h);
  // The subtraction is unsigned, hence the test first. At a border the patch is cut off, and count
  // below uses the size that is left.
  const unsigned x0 = cx > r ? cx - r : 0, x1 = std::min(cx + r, w - 1);
  const unsigned y0 = cy > r ? cy - r : 0, y1 = std::min(cy + r, h - 1);
  std::array<double, 3> sum{};
  for (unsigned row = y0; row <= y1; ++row)
    for (unsigned col = x0; col <= x1; ++col)
      for (unsigned c = 0; c < 3; ++c)
        sum[c] += srgb_decode(image.pixels[(std::size_t(row) * w + col) * 3 + c] / 255.0f);
  const double count = double(x1 - x0 + 1) * double(y1 - y0 + 1);
  auto balance = white_balance_of_means(sum[0] / count, sum[1] / count, sum[2] / count);
  if (!balance) throw CommandError(kNotGrey);
  return *balance;
}

} // namespace lumora::processing::adjust
