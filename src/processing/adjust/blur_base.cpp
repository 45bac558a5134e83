// The blurred luminance planes behind clarity and texture. They are blurred at
// a fixed working size and enlarged, so their cost hardly grows with the photo.
#include <algorithm>
#include <cmath>

#include "processing/adjust/adjust.hpp"

namespace lumora::processing::adjust {
namespace {

using Plane = std::vector<std::uint8_t>;

// Plain bilinear, pixel centres aligned, without widening the kernel when shrinking.
Plane resize_grey(const Plane& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                  std::uint32_t dh) {
  if (sw == dw && sh == dh) return src;
  // Two neighbouring source positions and the weight of the second one; b equals a at the far
  // edge.
  struct Tap {
    std::uint32_t a, b;
    float w;
  };
  auto taps = [](std::uint32_t from, std::uint32_t to) {
    std::vector<Tap> out(to);
    const float ratio = static_cast<float>(from) / static_cast<float>(to);
    for (std::uint32_t o = 0; o < to; ++o) {
      // Maps the centre of an output pixel into the source. From 4 to 2 pixels, output 0 lands at
      // 0.5, halfway between sources 0 and 1. The clamp repeats the border where the centre falls
      // outside.
      const float s = std::clamp((o + 0.5f) * ratio - 0.5f, 0.0f, float(from - 1));
      const auto a = static_cast<std::uint32_t>(s);
      out[o] = {a, std::min(a + 1, from - 1), s - static_cast<float>(a)};
    }
    return out;
  };
  const std::vector<Tap> xt = taps(sw, dw), yt = taps(sh, dh);
  Plane out(std::size_t(dw) * dh);
  std::vector<float> row(dw);
  for (std::uint32_t y = 0; y < dh; ++y) {
    const std::uint8_t* top = src.data() + std::size_t(sw) * yt[y].a;
    const std::uint8_t* bottom = src.data() + std::size_t(sw) * yt[y].b;
    const float wy = yt[y].w;
    std::uint8_t* o = out.data() + std::size_t(dw) * y;
    for (std::uint32_t x = 0; x < dw; ++x) {
      const Tap& t = xt[x];
      const float upper = top[t.a] + t.w * (float(top[t.b]) - top[t.a]);
      const float lower = bottom[t.a] + t.w * (float(bottom[t.b]) - bottom[t.a]);
      o[x] =
          static_cast<std::uint8_t>(std::clamp(upper + wy * (lower - upper), 0.0f, 255.0f) + 0.5f);
    }
  }
  return out;
}

// Box widths whose three passes approximate a Gaussian of sigma.
std::array<int, 3> boxes_for_gauss(double sigma) {
  // For sigma 6 the ideal width is 12.04, which becomes 11 with 13 as the next odd width. m_ideal
  // is 1.5 and rounds to 2, so the passes are 11, 11 and 13 wide.
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int wl = static_cast<int>(std::floor(ideal));
  // Widths must be odd so that a box has a centre pixel and the blur does not shift the image.
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double m_ideal =
      (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
  const long m = std::lround(m_ideal);
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i)
    out[std::size_t(i)] = i < m ? wl : wu;
  return out;
}

// One box of width 2r + 1 along rows, then along columns, border repeated,
// each rounded to bytes.
void box_pass(Plane& p, std::uint32_t w, std::uint32_t h, int r) {
  if (r <= 0) return;
  const std::uint32_t width = 2 * std::uint32_t(r) + 1;
  const std::uint32_t half = width / 2;
  // The row with r repeated pixels at both ends, plus one spare: after the last pixel the running
  // sum still reads line[w + 2r], and that sum is not used again.
  std::vector<std::uint8_t> line(w + 2 * std::size_t(r) + 1);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = p.data() + std::size_t(w) * y;
    std::fill_n(line.begin(), r, row[0]);
    std::copy_n(row, w, line.begin() + r);
    std::fill_n(line.begin() + r + w, r, row[w - 1]);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < width; ++i)
      sum += line[i];
    for (std::uint32_t x = 0; x < w; ++x) {
      // Writing in place is fine here because line holds a copy of the row. Adding half the width
      // rounds to nearest.
      row[x] = static_cast<std::uint8_t>((sum + half) / width);
      sum += line[x + width];
      sum -= line[x];
    }
  }
  // Columns: running sums over whole rows, so memory is read in order.
  std::vector<std::uint32_t> sums(w, 0);
  auto src_row = [&](std::int64_t y) {
    return p.data() + std::size_t(w) * std::size_t(std::clamp<std::int64_t>(y, 0, h - 1));
  };
  // A separate plane is needed, since rows that were already averaged must still be subtracted
  // from the sums in their old state.
  Plane out(p.size());
  for (std::int64_t k = -r; k <= r; ++k) {
    const std::uint8_t* s = src_row(k);
    for (std::uint32_t x = 0; x < w; ++x)
      sums[x] += s[x];
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* o = out.data() + std::size_t(w) * y;
    for (std::uint32_t x = 0; x < w; ++x)
      o[x] = static_cast<std::uint8_t>((sums[x] + half) / width);
    // Moves the window down by one row: the row below it enters and its topmost row leaves.
    // src_row clamps both, which repeats the border rows.
    const std::uint8_t* add = src_row(std::int64_t(y) + r + 1);
    const std::uint8_t* sub = src_row(std::int64_t(y) - r);
    for (std::uint32_t x = 0; x < w; ++x)
      sums[x] = sums[x] + add[x] - sub[x];
  }
  p = std::move(out);
}

void gauss_approx(Plane& p, std::uint32_t w, std::uint32_t h, double sigma) {
  for (int width : boxes_for_gauss(sigma))
    box_pass(p, w, h, (width - 1) / 2);
}

Plane blur_luma_scaled(const Plane& plane, std::uint32_t w, std::uint32_t h, double work_side,
                       double sigma_fraction) {
  // The resizing and border code needs at least one pixel, so an empty plane leaves here.
  if (plane.empty()) return plane;
  const double longest = std::max(w, h);
  if (work_side < longest) {
    auto side = [&](std::uint32_t s) {
      // Rounds to nearest but never below 1, so a very narrow image keeps a side. A 6000 by 4000
      // photo at work side 400 becomes 400 by 267.
      return std::max<std::uint32_t>(
          1, static_cast<std::uint32_t>(std::floor(work_side / longest * s + 0.5)));
    };
    const std::uint32_t sw = side(w), sh = side(h);
    Plane small = resize_grey(plane, w, h, sw, sh);
    // Sigma is a fraction of the longest side, so the blur covers the same share of a photo at any
    // size: 0.015 * 400 = 6 working pixels stands for 90 pixels of a 6000 pixel side.
    gauss_approx(small, sw, sh, sigma_fraction * work_side);
    return resize_grey(small, sw, sh, w, h);
  }
  Plane out = plane;
  // Below half a pixel the blur is skipped. With a longest side of 200 the fine plane has sigma
  // 0.4 and remains a plain copy of the luma.
  if (sigma_fraction * longest >= 0.5) gauss_approx(out, w, h, sigma_fraction * longest);
  return out;
}

} // namespace

BlurBase blur_base_build(const imaging::Rgb8Image& image) {
  const std::size_t n = std::size_t(image.width) * image.height;
  Plane luma(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = image.pixels.data() + i * 3;
    luma[i] = static_cast<std::uint8_t>(
        std::min(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2] + 0.5f, 255.0f));
  }
  BlurBase base;
  base.coarse = blur_luma_scaled(luma, image.width, image.height, 400, 0.015);
  base.fine = blur_luma_scaled(luma, image.width, image.height, 1600, 0.002);
  // The size travels with the planes so that local_contrast can tell whether they fit its image.
  base.width = image.width;
  base.height = image.height;
  return base;
}

} // namespace lumora::processing::adjust
