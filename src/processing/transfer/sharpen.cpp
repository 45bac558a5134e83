/*
 * Sharpens an image's brightness detail with an unsharp mask and maps sharpening levels to and
 * from their names. sharpen_for_output builds a luma plane, blurs it with a radius that follows
 * the image size, and adds the difference back to the colours where it exceeds the level's
 * threshold.
 */
#include "processing/transfer/sharpen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/text.hpp"

namespace lumora::processing::transfer {
namespace {

using imaging::DecodedImage;
using imaging::PixelLayout;

// The index is the level, so the order must match the cases in sharpen_settings.
constexpr std::array<std::string_view, 4> kNames = {"off", "low", "standard", "high"};

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Separable Gaussian over a float plane, border values repeated.
std::vector<float> blur_plane(const std::vector<float>& plane, std::size_t w, std::size_t h,
                              float sigma) {
  // Three sigmas to each side: 0.6 gives k = 2 and 5 taps, 4.0 gives k = 12 and 25 taps.
  const int k = std::max(static_cast<int>(std::ceil(3 * sigma)), 1);
  std::vector<float> taps(2 * std::size_t(k) + 1);
  float sum = 0;
  for (int i = -k; i <= k; ++i)
    sum += taps[std::size_t(i + k)] = std::exp(-float(i * i) / (2 * sigma * sigma));
  // Weights summing to 1 leave flat areas unchanged, so they show no difference to sharpen.
  for (float& t : taps)
    t /= sum;

  std::vector<float> across(plane.size());
  std::vector<float> line(w + 2 * std::size_t(k));
  for (std::size_t y = 0; y < h; ++y) {
    const float* row = plane.data() + y * w;
    // Padding by k on both sides lets the tap loop run without bounds checks; row[w - 1] needs w
    // to be at least 1.
    std::fill_n(line.begin(), k, row[0]);
    std::copy_n(row, w, line.begin() + k);
    std::fill_n(line.begin() + k + std::ptrdiff_t(w), k, row[w - 1]);
    float* o = across.data() + y * w;
    std::fill_n(o, w, 0.0f);
    for (std::size_t t = 0; t < taps.size(); ++t) {
      const float wt = taps[t];
      const float* in = line.data() + t;
      for (std::size_t x = 0; x < w; ++x)
        o[x] += wt * in[x];
    }
  }
  std::vector<float> out(plane.size(), 0.0f);
  for (std::size_t y = 0; y < h; ++y) {
    float* o = out.data() + y * w;
    for (int i = -k; i <= k; ++i) {
      const auto sy = std::clamp<std::int64_t>(std::int64_t(y) + i, 0, std::int64_t(h) - 1);
      const float wt = taps[std::size_t(i + k)];
      const float* in = across.data() + std::size_t(sy) * w;
      for (std::size_t x = 0; x < w; ++x)
        o[x] += wt * in[x];
    }
  }
  return out;
}

} // namespace

// Blank text means off, while an unknown word gives no value; " High " gives 3.
std::optional<SharpenLevel> sharpen_level_parse(std::string_view text) {
  const std::string_view t = trim_unicode_white_space(text);
  if (t.empty()) return 0;
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (ascii_equal_ignoring_case(t, kNames[i])) return static_cast<SharpenLevel>(i);
  return std::nullopt;
}

std::string_view sharpen_level_name(SharpenLevel level) {
  return kNames[std::min<std::size_t>(level, 3)];
}

SharpenSettings sharpen_settings(SharpenLevel level) {
  switch (level) {
  case 0: return {};
  case 1: return {0.5f, 4.0f};
  case 2: return {1.0f, 3.0f};
  default: return {1.5f, 2.0f};
  }
}

float sharpen_radius(std::uint32_t width, std::uint32_t height) {
  // The lower bound holds up to 750 pixels and the upper from 5000; 2048 gives about 1.64.
  return std::clamp(0.0008f * static_cast<float>(std::max(width, height)), 0.6f, 4.0f);
}

DecodedImage sharpen_for_output(DecodedImage image, SharpenLevel level) {
  // Returns before the layout conversion, so off leaves the image's layout and samples untouched.
  if (level == 0) return image;
  if (image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Rgba8) {
    imaging::Rgb8Image rgb = imaging::to_rgb8_plain(image);
    image = DecodedImage{rgb.width, rgb.height, PixelLayout::Rgb8, std::move(rgb.pixels), {}};
  }
  const std::size_t w = image.width, h = image.height, n = w * h;
  if (n == 0) return image;
  const std::size_t c = image.layout == PixelLayout::Rgba8 ? 4 : 3;
  const SharpenSettings s = sharpen_settings(level);
  std::uint8_t* px = image.samples8.data();
  std::vector<float> luma(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = px + i * c;
    luma[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  const std::vector<float> blurred =
      blur_plane(luma, w, h, sharpen_radius(image.width, image.height));
  for (std::size_t i = 0; i < n; ++i) {
    const float d = luma[i] - blurred[i];
    // Small differences, such as noise, are left alone.
    if (!(std::abs(d) > s.threshold)) continue;
    std::uint8_t* p = px + i * c;
    for (std::size_t k = 0; k < 3; ++k) {
      // All three channels shift by the same amount, and alpha is not touched. With amount 1 and
      // threshold 3, luma 120 over a blurred 110 adds 10 to each channel.
      const float v = std::round(float(p[k]) + s.amount * d);
      p[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  return image;
}

} // namespace lumora::processing::transfer
