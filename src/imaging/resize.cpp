#include "imaging/resize.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace lumora::imaging {
namespace {

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) { return std::abs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f; }
float triangle(float x) { return std::abs(x) < 1.0f ? 1.0f - std::abs(x) : 0.0f; }

// The taps of every output position along one axis. Output pixel centres map
// to (o + 0.5) × ratio in the source; when shrinking, the kernel is widened by
// the ratio so every source pixel contributes. Weights are normalised to sum 1.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights; // count[o] weights of o, then those of o + 1, ...
  std::vector<std::size_t> offset;
};

Taps taps_for(std::uint32_t src, std::uint32_t dst, ResizeFilter filter) {
  const float support = filter == ResizeFilter::Lanczos3 ? 3.0f : 1.0f;
  auto kernel = filter == ResizeFilter::Lanczos3 ? lanczos3 : triangle;
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float src_support = support * sratio;
  Taps t;
  t.first.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  for (std::uint32_t o = 0; o < dst; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - src_support));
    const std::int64_t l = std::clamp<std::int64_t>(left, 0, std::int64_t(src) - 1);
    const auto right = static_cast<std::int64_t>(std::ceil(centre + src_support));
    const std::int64_t r = std::clamp<std::int64_t>(right, l + 1, src);
    const float in = centre - 0.5f;
    t.first[o] = static_cast<std::uint32_t>(l);
    t.count[o] = static_cast<std::uint32_t>(r - l);
    t.offset[o] = t.weights.size();
    float sum = 0.0f;
    for (std::int64_t i = l; i < r; ++i) {
      float w = kernel((static_cast<float>(i) - in) / sratio);
      t.weights.push_back(w);
      sum += w;
    }
    for (std::size_t k = t.offset[o]; k < t.weights.size(); ++k)
      t.weights[k] /= sum;
  }
  return t;
}

// std::round without the library call: a float plus 0.5 is exact in double.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(static_cast<double>(std::clamp(v, 0.0f, 255.0f)) + 0.5);
}

} // namespace

FitSize fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dim) {
  if (max_dim >= std::max(width, height)) return {width, height};
  const float f = std::min(static_cast<float>(max_dim) / static_cast<float>(width),
                           static_cast<float>(max_dim) / static_cast<float>(height));
  auto side = [&](std::uint32_t s) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(f * static_cast<float>(s)));
  };
  return {side(width), side(height)};
}

Rgb8Image resample_rgb8(const Rgb8Image& image, std::uint32_t width, std::uint32_t height,
                        ResizeFilter filter) {
  const std::uint32_t sw = image.width, sh = image.height;
  if (sw == width && sh == height) return image;
  // Each output row is first combined from source rows into floats, then
  // resampled along the row into bytes; only one float row is ever held.
  const Taps vt = taps_for(sh, height, filter);
  const Taps ht = taps_for(sw, width, filter);
  const std::size_t row = std::size_t(sw) * 3;
  std::vector<float> mid(row);
  Rgb8Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* vw = vt.weights.data() + vt.offset[y];
    const std::uint32_t taps = vt.count[y];
    const std::uint8_t* top = image.pixels.data() + row * vt.first[y];
    // Each sample sums its taps in order from zero; a fixed block of samples
    // side by side lets the compiler use vector lanes.
    constexpr std::size_t kBlock = 16;
    std::size_t i = 0;
    for (; i + kBlock <= row; i += kBlock) {
      float m[kBlock] = {};
      for (std::uint32_t k = 0; k < taps; ++k) {
        const std::uint8_t* in = top + row * k + i;
        const float wk = vw[k];
        for (std::size_t j = 0; j < kBlock; ++j)
          m[j] += wk * static_cast<float>(in[j]);
      }
      std::copy(m, m + kBlock, mid.data() + i);
    }
    for (; i < row; ++i) {
      float m = 0.0f;
      for (std::uint32_t k = 0; k < taps; ++k)
        m += vw[k] * static_cast<float>(top[row * k + i]);
      mid[i] = m;
    }
    std::uint8_t* dst = out.pixels.data() + std::size_t(width) * 3 * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = ht.weights.data() + ht.offset[x];
      const float* src = mid.data() + std::size_t(ht.first[x]) * 3;
      float r = 0, g = 0, b = 0;
      for (std::uint32_t k = 0; k < ht.count[x]; ++k) {
        r += w[k] * src[k * 3];
        g += w[k] * src[k * 3 + 1];
        b += w[k] * src[k * 3 + 2];
      }
      dst[x * 3] = to_byte(r);
      dst[x * 3 + 1] = to_byte(g);
      dst[x * 3 + 2] = to_byte(b);
    }
  }
  return out;
}

Rgb8Image resize_rgb8(const Rgb8Image& image, std::uint32_t max_dim, ResizeFilter filter) {
  const FitSize size = fit_size(image.width, image.height, max_dim);
  return resample_rgb8(image, size.width, size.height, filter);
}

std::optional<Rgb8Image> fit_to_max_dim(const DecodedImage& image, std::uint32_t max_dim) {
  if (max_dim >= std::max(image.width, image.height)) return std::nullopt;
  return resize_rgb8(to_rgb8_plain(image), max_dim,
                     max_dim <= 1024 ? ResizeFilter::Lanczos3 : ResizeFilter::Bilinear);
}

} // namespace lumora::imaging
