// The adjustment pipeline over 8-bit sRGB: local contrast, tone tables, colour.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/helper_threads.hpp"
#include "processing/adjust/adjust.hpp"

namespace lumora::processing::adjust {
namespace {

using imaging::DecodedImage;
using imaging::PixelLayout;
using imaging::Rgb8Image;

constexpr float kMoved = 0.0005f;

// A NaN slider is neutral, like one at zero.
bool moved(float v) { return std::abs(v) > kMoved; }
// Maps -100..100 to -1..1. NaN needs its own test because std::clamp would hand it through.
double unit(float v) { return std::isnan(v) ? 0.0 : std::clamp(double(v) / 100.0, -1.0, 1.0); }

// Round half away from zero of a value already known to be 0..1, to a byte.
std::uint8_t byte_of(float v) {
  return static_cast<std::uint8_t>(std::min(v * 255.0f + 0.5f, 255.0f));
}

bool tone_active(const AdjustInput& a) {
  return moved(a.temp) || moved(a.tint) || moved(a.exposure) || moved(a.contrast) ||
         moved(a.highlights) || moved(a.shadows) || moved(a.whites) || moved(a.blacks) ||
         curve_is_active(a.curve);
}

// Adds back, or takes away, the difference between a pixel's luma and its blurred luma, with
// clarity using the coarse plane and texture the fine one. It has to run before the tone tables,
// as the blurred planes describe pixels that have not been toned.
void local_contrast(Rgb8Image& rgb, const AdjustInput& adjust, const BlurBase* given) {
  const std::size_t n = std::size_t(rgb.width) * rgb.height;
  BlurBase own;
  const BlurBase* base = given;
  // Planes of another size would be read at wrong places or past their end, so they are rebuilt
  // from this image.
  if (base == nullptr || base->width != rgb.width || base->height != rgb.height ||
      base->coarse.size() != n || base->fine.size() != n) {
    own = blur_base_build(rgb);
    base = &own;
  }
  const float a = static_cast<float>(1.25 * unit(adjust.clarity));
  const float b = static_cast<float>(unit(adjust.texture));
  const std::uint8_t* coarse = base->coarse.data();
  const std::uint8_t* fine = base->fine.data();
  std::uint8_t* px = rgb.pixels.data();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = px + i * 3;
    const float r = p[0] / 255.0f, g = p[1] / 255.0f, bl = p[2] / 255.0f;
    const float m = 0.2126f * r + 0.7152f * g + 0.0722f * bl;
    // The weight is 1 at mid-grey and falls to 0 at black and white, which leaves the ends of the
    // range alone.
    const float w = 4.0f * m * (1.0f - m);
    const float c = coarse[i] / 255.0f, t = fine[i] / 255.0f;
    // With clarity 50, m = 0.5 and c = 0.4 the luma rises by 0.625 * 0.1 to 0.5625. The floor of
    // -1 stops at the blurred value itself; going lower would turn the detail inside out.
    const float o = std::clamp(
        m + std::max(a * w, -1.0f) * (m - c) + std::max(b * w, -1.0f) * (m - t), 0.0f, 1.0f);
    float out[3];
    if (m > 1.0f / 255.0f) {
      // One common factor keeps the ratio between the channels, except where a channel is cut at
      // 1.
      const float k = o / m;
      out[0] = std::min(r * k, 1.0f), out[1] = std::min(g * k, 1.0f),
      out[2] = std::min(bl * k, 1.0f);
    } else {
      // Near black a ratio would blow up: every channel moves by the same step.
      const float d = o - m;
      out[0] = std::clamp(r + d, 0.0f, 1.0f), out[1] = std::clamp(g + d, 0.0f, 1.0f),
      out[2] = std::clamp(bl + d, 0.0f, 1.0f);
    }
    p[0] = byte_of(out[0]), p[1] = byte_of(out[1]), p[2] = byte_of(out[2]);
  }
}

// Monotone cubic (Fritsch-Butland tangents) through normalised points, 256 samples.
std::array<double, 256> sample_curve(const std::vector<CurvePoint>& pts) {
  // Needs at least two points, as n - 1 segments are sized and d[n - 2] is read. The points must
  // be in rising x order.
  const std::size_t n = pts.size();
  std::vector<double> h(n - 1), d(n - 1), m(n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The lower limit keeps the slope finite when two points share an x.
    h[i] = std::max(double(pts[i + 1][0]) - pts[i][0], 0.000001);
    d[i] = (double(pts[i + 1][1]) - pts[i][1]) / h[i];
  }
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) {
    // A peak, a dip or a flat neighbour gets a level tangent, so the curve does not overshoot its
    // points. It also keeps zero slopes out of the divisions below.
    if (d[k - 1] * d[k] <= 0) {
      m[k] = 0;
    } else {
      // A weighted harmonic mean that leans to the flatter side: equal widths with slopes 0.5 and
      // 1.5 give 0.75, not 1.
      m[k] = (3 * h[k - 1] + 3 * h[k]) /
             ((h[k - 1] + 2 * h[k]) / d[k - 1] + (2 * h[k - 1] + h[k]) / d[k]);
    }
  }
  std::array<double, 256> table{};
  std::size_t seg = 0;
  for (int j = 0; j < 256; ++j) {
    const double t = j / 255.0;
    // t rises with j, so the segment moves forward and is never searched from the start. The last
    // segment also serves every t beyond it.
    while (seg + 2 < n && double(pts[seg + 1][0]) < t)
      ++seg;
    const double xa = pts[seg][0], xb = pts[seg + 1][0];
    const double ya = pts[seg][1], yb = pts[seg + 1][1];
    const double span = xb - xa;
    // Before the first and after the last point s stays at 0 or 1, which holds the end values
    // level.
    const double s = span > 0 ? std::clamp((t - xa) / span, 0.0, 1.0) : 0.0;
    const double s2 = s * s, s3 = s2 * s;
    const double v = (2 * s3 - 3 * s2 + 1) * ya + (s3 - 2 * s2 + s) * span * m[seg] +
                     (3 * s2 - 2 * s3) * yb + (s3 - s2) * span * m[seg + 1];
    table[std::size_t(j)] = std::clamp(v, 0.0, 1.0);
  }
  return table;
}

double srgb_to_linear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double linear_to_srgb(double l) {
  return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 0.41666666) - 0.055;
}

using ToneTable = std::array<std::array<std::uint8_t, 256>, 3>;

// Folds every tone slider and the curve into one lookup per channel, so that apply_tone does no
// arithmetic. The order matters: gains act on linear light, then the region sliders, contrast and
// the curve act in turn on the encoded value.
ToneTable tone_table(const AdjustInput& adjust) {
  const double t = unit(adjust.temp), g = unit(adjust.tint);
  // Temperature 100 gives red 1.2 and blue 0.8; tint 100 gives green 0.85 and the other two 1.05.
  // white_balance_of_means inverts these formulas, so the factors in both places must change
  // together.
  const double gains[3] = {(1 + 0.2 * t) * (1 + 0.05 * g), 1 - 0.15 * g,
                           (1 - 0.2 * t) * (1 + 0.05 * g)};
  const double ev =
      std::isnan(adjust.exposure) ? 0.0 : std::clamp(double(adjust.exposure), -5.0, 5.0);
  const double gain = std::exp2(ev);
  const double hl = 0.25 * unit(adjust.highlights), sh = 0.25 * unit(adjust.shadows);
  const double wh = 0.15 * unit(adjust.whites), bk = 0.15 * unit(adjust.blacks);
  const double c = unit(adjust.contrast);
  const std::vector<CurvePoint> pts = curve_points_normalize(adjust.curve);
  const bool curve = curve_is_active(pts);
  std::array<double, 256> k{};
  if (curve) k = sample_curve(pts);

  ToneTable table{};
  for (std::size_t ch = 0; ch < 3; ++ch) {
    std::uint8_t high = 0;
    for (int i = 0; i < 256; ++i) {
      // Gains can push the light above 1. It is left there until the curve or the final clamp, so
      // negative highlights or whites can still bring it back.
      const double l = std::max(gain * gains[ch] * srgb_to_linear(i / 255.0), 0.0);
      const double u = linear_to_srgb(l);
      const double inv = 1 - u;
      // Higher powers keep a slider nearer its end of the range. At u = 0.5 highlights 100 adds
      // 0.0625 and whites 100 adds 0.009; at u = 1 they add 0.25 and 0.15.
      double f = u + hl * u * u + sh * inv * inv + wh * u * u * u * u + bk * inv * inv * inv * inv;
      // The added term is zero at 0, 0.5 and 1, so those values stay put. Contrast 100 lifts 0.75
      // by 0.084 and lowers 0.25 by the same amount.
      if (std::abs(c) >= 0.0005) f = f + 0.9 * c * f * (1 - f) * (2 * f - 1);
      if (curve) {
        const double pos = std::clamp(f, 0.0, 1.0) * 255.0;
        const auto at = static_cast<std::size_t>(std::floor(pos));
        // Interpolates between two curve samples. Position 255 has no right neighbour and takes
        // the last sample directly.
        f = at > 254 ? k[255] : (1 - (pos - at)) * k[at] + (pos - at) * k[at + 1];
      }
      const auto entry = static_cast<std::uint8_t>(
          std::min(std::floor(std::clamp(f, 0.0, 1.0) * 255 + 0.5), 255.0));
      // Tables never fall, so no setting can invert tones.
      high = std::max(high, entry);
      table[ch][std::size_t(i)] = high;
    }
  }
  return table;
}

void apply_tone(std::uint8_t* px, std::size_t count, const ToneTable& table) {
  for (std::uint8_t* p = px; p != px + count * 3; p += 3)
    p[0] = table[0][p[0]], p[1] = table[1][p[1]], p[2] = table[2][p[2]];
}

void colour(std::uint8_t* pixels, std::size_t count, const AdjustInput& adjust) {
  const float p = static_cast<float>(unit(adjust.vibrance));
  const float q = static_cast<float>(unit(adjust.saturation));
  for (std::size_t i = 0; i < count * 3; i += 3) {
    std::uint8_t* px = pixels + i;
    const float r = px[0] / 255.0f, g = px[1] / 255.0f, b = px[2] / 255.0f;
    const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
    const float s = hi > 0.0f ? (hi - lo) / hi : 0.0f;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float f = (1 + q) * (1 + p * (1 - s));
    px[0] = byte_of(std::clamp(y + (r - y) * f, 0.0f, 1.0f));
    px[1] = byte_of(std::clamp(y + (g - y) * f, 0.0f, 1.0f));
    px[2] = byte_of(std::clamp(y + (b - y) * f, 0.0f, 1.0f));
  }
}

// Counts per byte value of R, G, B and luma, in two banks for even and odd
// pixels: a run of one colour would otherwise wait on a single counter at
// every pixel. Counts of parts of an image add up to the whole's.
struct HistogramCounts {
  using Counts = std::array<std::uint32_t, 256>;
  // Indexed by bank, then channel (red, green, blue, luma), then byte value.
  std::array<std::array<Counts, 4>, 2> banks{};

  std::uint64_t at(std::size_t channel, std::size_t v) const {
    return std::uint64_t(banks[0][channel][v]) + banks[1][channel][v];
  }
  void add(const HistogramCounts& other) {
    for (std::size_t b = 0; b < 2; ++b)
      for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t v = 0; v < 256; ++v)
          banks[b][c][v] += other.banks[b][c][v];
  }
};

void count_pixels(const std::uint8_t* px, std::size_t n, HistogramCounts& into) {
  // The luma weights times every byte value: the same float products the
  // formula makes per pixel, looked up instead of multiplied.
  static const auto weighted = [] {
    std::array<std::array<float, 256>, 3> w{};
    for (int v = 0; v < 256; ++v) {
      w[0][std::size_t(v)] = 0.2126f * v;
      w[1][std::size_t(v)] = 0.7152f * v;
      w[2][std::size_t(v)] = 0.0722f * v;
    }
    return w;
  }();
  auto count = [&](std::array<HistogramCounts::Counts, 4>& bank, const std::uint8_t* p) {
    bank[0][p[0]]++, bank[1][p[1]]++, bank[2][p[2]]++;
    const float y = weighted[0][p[0]] + weighted[1][p[1]] + weighted[2][p[2]];
    bank[3][static_cast<std::size_t>(std::min(y + 0.5f, 255.0f))]++;
  };
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    count(into.banks[0], px + i * 3);
    count(into.banks[1], px + i * 3 + 3);
  }
  // An odd pixel count leaves one pixel over, and it goes to the first bank.
  if (i < n) count(into.banks[0], px + i * 3);
}

AdjustHistogram histogram_of(const HistogramCounts& counts, std::size_t n) {
  AdjustHistogram h;
  // The order must match the channel order of the banks.
  std::array<std::array<std::uint32_t, 64>*, 4> bins{&h.r, &h.g, &h.b, &h.luma};
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t v = 0; v < 256; ++v)
      (*bins[c])[v / 4] += static_cast<std::uint32_t>(counts.at(c, v));
  h.total = static_cast<std::uint32_t>(n);
  if (n > 0) {
    for (std::size_t c = 0; c < 3; ++c) {
      h.clip_lo[c] = static_cast<float>(double(counts.at(c, 0) + counts.at(c, 1)) / double(n));
      h.clip_hi[c] = static_cast<float>(double(counts.at(c, 254) + counts.at(c, 255)) / double(n));
    }
  }
  return h;
}

} // namespace

bool adjustments_active(const AdjustInput& a) {
  return tone_active(a) || moved(a.vibrance) || moved(a.saturation) || moved(a.clarity) ||
         moved(a.texture);
}

DecodedImage apply_adjustments(DecodedImage image, const AdjustInput& adjust,
                               const BlurBase* blur) {
  if (!adjustments_active(adjust)) return image;
  Rgb8Image rgb = imaging::to_rgb8_over_white(std::move(image));
  // The stages run in a fixed order, each on the bytes the one before it wrote. adjusted_histogram
  // repeats the last two for its runs, so a change of order here has to be made there as well.
  if (moved(adjust.clarity) || moved(adjust.texture)) local_contrast(rgb, adjust, blur);
  const std::size_t n = std::size_t(rgb.width) * rgb.height;
  if (tone_active(adjust)) apply_tone(rgb.pixels.data(), n, tone_table(adjust));
  if (moved(adjust.vibrance) || moved(adjust.saturation)) colour(rgb.pixels.data(), n, adjust);
  return DecodedImage{rgb.width, rgb.height, PixelLayout::Rgb8, std::move(rgb.pixels), {}};
}

AdjustHistogram adjust_histogram_compute(const Rgb8Image& image) {
  const std::size_t n = std::size_t(image.width) * image.height;
  HistogramCounts counts;
  count_pixels(image.pixels.data(), n, counts);
  return histogram_of(counts, n);
}

AdjustHistogram adjusted_histogram(const Rgb8Image& image, const AdjustInput& adjust,
                                   unsigned helpers, const std::function<void()>& before) {
  const std::size_t n = std::size_t(image.width) * image.height;
  // A buffer whose size does not match width and height also takes this path, because the runs
  // below copy straight from it with memcpy.
  if (moved(adjust.clarity) || moved(adjust.texture) || image.pixels.size() != n * 3) {
    if (before) before();
    return adjust_histogram_compute(imaging::to_rgb8_over_white(apply_adjustments(
        DecodedImage{image.width, image.height, PixelLayout::Rgb8, image.pixels, {}}, adjust)));
  }
  const bool tone = tone_active(adjust);
  const bool colours = moved(adjust.vibrance) || moved(adjust.saturation);
  // Built before the work is shared out; the helper threads just read it.
  const ToneTable table = tone ? tone_table(adjust) : ToneTable{};
  // A cache-sized run of pixels at a time is copied, adjusted as
  // apply_adjustments would and counted while it is still in the cache.
  constexpr std::size_t kRun = 16 * 1024;
  // Handles pixels first to last - 1. run must hold kRun * 3 bytes and belong to this part alone,
  // since it is overwritten for every run.
  const auto part = [&](std::size_t first, std::size_t last, std::vector<std::uint8_t>& run) {
    HistogramCounts counts;
    for (std::size_t i = first; i < last; i += kRun) {
      const std::size_t m = std::min(kRun, last - i);
      std::memcpy(run.data(), image.pixels.data() + i * 3, m * 3);
      if (tone) apply_tone(run.data(), m, table);
      if (colours) colour(run.data(), m, adjust);
      count_pixels(run.data(), m, counts);
    }
    return counts;
  };
  // Two parts for every thread that may count, each of a few runs of pixels at
  // least, so that the caller, once `before` is done, shares what is left.
  const std::size_t parts = std::clamp<std::size_t>(
      std::min<std::size_t>(2 * (std::size_t(helpers) + 1), n / (4 * kRun)), 1, 32);
  // Rounded up so that the parts cover all pixels. The last ones may reach beyond n, hence the
  // std::min at the call: 10 items in 4 parts give 0-3, 3-6, 6-9 and 9-10.
  const std::size_t step = (n + parts - 1) / parts;
  std::vector<HistogramCounts> counted(parts);
  // Every buffer is made here, so nothing a helper thread runs can throw.
  std::vector<std::vector<std::uint8_t>> runs(parts, std::vector<std::uint8_t>(kRun * 3));
  HelperThreads::shared().run_items(
      parts > 1 ? helpers : 0, parts,
      [&](std::size_t k) {
        // Part k writes to its own counts and its own buffer, so no lock is needed. The counts are
        // added up after run_items returns.
        counted[k] = part(std::min(n, k * step), std::min(n, (k + 1) * step), runs[k]);
      },
      before);
  HistogramCounts counts;
  for (const HistogramCounts& c : counted)
    counts.add(c);
  return histogram_of(counts, n);
}

} // namespace lumora::processing::adjust
