#include "imaging/resize.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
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

// The horizontal taps padded with zero weights to one count for every output,
// so pairs of outputs share a loop. A zero tap adds ±0 to a sum that starts at
// +0 and so is never -0, which leaves it unchanged.
struct RowTaps {
  std::vector<std::uint32_t> first;
  std::uint32_t count = 0;
  std::vector<float> weights; // count per output
};

RowTaps padded(const Taps& t) {
  RowTaps r;
  r.first = t.first;
  r.count = *std::max_element(t.count.begin(), t.count.end());
  r.weights.assign(t.first.size() * r.count, 0.0f);
  for (std::size_t o = 0; o < t.first.size(); ++o)
    std::copy_n(t.weights.data() + t.offset[o], t.count[o], r.weights.data() + o * r.count);
  return r;
}

using Lanes = float __attribute__((vector_size(16)));

Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Pass {
  const std::uint8_t* src;
  std::size_t row; // source samples per row
  const Taps* vt;
  const RowTaps* ht;
  float* mid; // row samples, then zeros that padded taps may read
  std::uint8_t* out;
  std::uint32_t width, height;
};

// Byte q of a 32-bit word read from memory.
constexpr int byte_shift(int q) {
  return std::endian::native == std::endian::little ? 8 * q : 24 - 8 * q;
}

template <int kLanes> struct Vec;
template <> struct Vec<4> {
  using Words = std::uint32_t __attribute__((vector_size(16)));
  using Ints = std::int32_t __attribute__((vector_size(16)));
  using Floats = float __attribute__((vector_size(16)));
};
template <> struct Vec<8> {
  using Words = std::uint32_t __attribute__((vector_size(32)));
  using Ints = std::int32_t __attribute__((vector_size(32)));
  using Floats = float __attribute__((vector_size(32)));
};

template <typename I, typename F, typename W>
[[gnu::always_inline]] inline void add_tap(F& m, const W& words, int shift, float w) {
  m += w * __builtin_convertvector(__builtin_convertvector((words >> shift) & 0xffu, I), F);
}

// a, b, c, d hold bytes 0, 1, 2, 3 of kLanes words; stored in memory order.
template <int kLanes, typename F>
[[gnu::always_inline]] inline void store_interleaved(const F& a, const F& b, const F& c, const F& d,
                                                     float* out) {
  F o[4];
  if constexpr (kLanes == 8) {
    const F ab = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    const F cd = __builtin_shufflevector(c, d, 0, 8, 1, 9, 2, 10, 3, 11);
    const F ab2 = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    const F cd2 = __builtin_shufflevector(c, d, 4, 12, 5, 13, 6, 14, 7, 15);
    o[0] = __builtin_shufflevector(ab, cd, 0, 1, 8, 9, 2, 3, 10, 11);
    o[1] = __builtin_shufflevector(ab, cd, 4, 5, 12, 13, 6, 7, 14, 15);
    o[2] = __builtin_shufflevector(ab2, cd2, 0, 1, 8, 9, 2, 3, 10, 11);
    o[3] = __builtin_shufflevector(ab2, cd2, 4, 5, 12, 13, 6, 7, 14, 15);
  } else {
    static_assert(kLanes == 4);
    const F ab = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const F cd = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const F ab2 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const F cd2 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    o[0] = __builtin_shufflevector(ab, cd, 0, 1, 4, 5);
    o[1] = __builtin_shufflevector(ab, cd, 2, 3, 6, 7);
    o[2] = __builtin_shufflevector(ab2, cd2, 0, 1, 4, 5);
    o[3] = __builtin_shufflevector(ab2, cd2, 2, 3, 6, 7);
  }
  std::memcpy(out, o, sizeof o);
}

// Each output row is first combined from source rows into floats, then
// resampled along the row into bytes; only one float row is ever held. Every
// sample sums its taps in order from zero; blocks of samples (vertically) and
// the channels of two pixels (horizontally) side by side fill vector lanes.
template <int kLanes> [[gnu::always_inline]] inline void run_pass(const Pass& p) {
  using Words = typename Vec<kLanes>::Words;
  using Ints = typename Vec<kLanes>::Ints;
  using Floats = typename Vec<kLanes>::Floats;
  const std::size_t row = p.row;
  const std::uint32_t hcount = p.ht->count;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const float* vw = p.vt->weights.data() + p.vt->offset[y];
    const std::uint32_t taps = p.vt->count[y];
    const std::uint8_t* top = p.src + row * p.vt->first[y];
    // Samples are taken from whole words by shifting and masking, which vector
    // lanes do without shuffles, and put back in order once summed.
    constexpr std::size_t kBlock = 8 * kLanes;
    std::size_t i = 0;
    for (; i + kBlock <= row; i += kBlock) {
      Floats m0 = {}, m1 = {}, m2 = {}, m3 = {}, m4 = {}, m5 = {}, m6 = {}, m7 = {};
      for (std::uint32_t k = 0; k < taps; ++k) {
        const std::uint8_t* in = top + row * k + i;
        // Dozens of rows are read side by side, more than the hardware follows alone.
        __builtin_prefetch(in + 512);
        Words lo, hi;
        std::memcpy(&lo, in, sizeof lo);
        std::memcpy(&hi, in + sizeof lo, sizeof hi);
        const float wk = vw[k];
        add_tap<Ints, Floats>(m0, lo, byte_shift(0), wk);
        add_tap<Ints, Floats>(m1, lo, byte_shift(1), wk);
        add_tap<Ints, Floats>(m2, lo, byte_shift(2), wk);
        add_tap<Ints, Floats>(m3, lo, byte_shift(3), wk);
        add_tap<Ints, Floats>(m4, hi, byte_shift(0), wk);
        add_tap<Ints, Floats>(m5, hi, byte_shift(1), wk);
        add_tap<Ints, Floats>(m6, hi, byte_shift(2), wk);
        add_tap<Ints, Floats>(m7, hi, byte_shift(3), wk);
      }
      store_interleaved<kLanes>(m0, m1, m2, m3, p.mid + i);
      store_interleaved<kLanes>(m4, m5, m6, m7, p.mid + i + 4 * kLanes);
    }
    for (; i < row; ++i) {
      float m = 0.0f;
      for (std::uint32_t k = 0; k < taps; ++k)
        m += vw[k] * static_cast<float>(top[row * k + i]);
      p.mid[i] = m;
    }
    std::uint8_t* dst = p.out + std::size_t(p.width) * 3 * y;
    // Lane 3 of each pixel reads the next sample and is dropped.
    std::uint32_t x = 0;
    for (; x + 2 <= p.width; x += 2) {
      const float* w0 = p.ht->weights.data() + std::size_t(x) * hcount;
      const float* w1 = w0 + hcount;
      const float* s0 = p.mid + std::size_t(p.ht->first[x]) * 3;
      const float* s1 = p.mid + std::size_t(p.ht->first[x + 1]) * 3;
      Lanes a0 = {}, a1 = {};
      for (std::uint32_t k = 0; k < hcount; ++k) {
        a0 += w0[k] * load_lanes(s0 + k * 3);
        a1 += w1[k] * load_lanes(s1 + k * 3);
      }
      for (int c = 0; c < 3; ++c) {
        dst[x * 3 + c] = to_byte(a0[c]);
        dst[x * 3 + 3 + c] = to_byte(a1[c]);
      }
    }
    if (x < p.width) {
      const float* w0 = p.ht->weights.data() + std::size_t(x) * hcount;
      const float* s0 = p.mid + std::size_t(p.ht->first[x]) * 3;
      Lanes a0 = {};
      for (std::uint32_t k = 0; k < hcount; ++k)
        a0 += w0[k] * load_lanes(s0 + k * 3);
      for (int c = 0; c < 3; ++c)
        dst[x * 3 + c] = to_byte(a0[c]);
    }
  }
}

void run_pass_baseline(const Pass& p) { run_pass<4>(p); }

#if defined(__x86_64__) && defined(__GNUC__)
// Only AVX2, never FMA: a fused multiply-add rounds once and would change bytes.
[[gnu::target("avx2")]] void run_pass_avx2(const Pass& p) { run_pass<8>(p); }
bool has_avx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#endif

// One axis of the layout-generic pass: sums in float, rounds half up at the end.
template <typename T>
DecodedImage resample_any(const DecodedImage& image, const std::vector<T>& samples,
                          std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  const std::uint32_t sw = image.width;
  const std::size_t c = static_cast<std::size_t>(channels_of(image.layout));
  const bool alpha = has_alpha(image.layout);
  const std::size_t a = c - 1; // the alpha channel when there is one
  const Taps vt = taps_for(image.height, height, filter);
  const Taps ht = taps_for(sw, width, filter);
  DecodedImage out{width, height, image.layout, {}, {}};
  std::vector<T> dst(std::size_t(width) * height * c);
  const std::size_t row = std::size_t(sw) * c;
  std::vector<float> mid(row);
  std::vector<float> pix(c);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(mid.begin(), mid.end(), 0.0f);
    const float* vw = vt.weights.data() + vt.offset[y];
    for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
      const T* in = samples.data() + row * (vt.first[y] + k);
      const float w = vw[k];
      if (alpha) {
        for (std::size_t i = 0; i < row; i += c) {
          const float wa = w * (static_cast<float>(in[i + a]) / kMax);
          for (std::size_t ch = 0; ch < a; ++ch)
            mid[i + ch] += wa * static_cast<float>(in[i + ch]);
          mid[i + a] += w * static_cast<float>(in[i + a]);
        }
      } else {
        for (std::size_t i = 0; i < row; ++i)
          mid[i] += w * static_cast<float>(in[i]);
      }
    }
    T* o = dst.data() + std::size_t(width) * c * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::fill(pix.begin(), pix.end(), 0.0f);
      const float* hw = ht.weights.data() + ht.offset[x];
      const float* s = mid.data() + std::size_t(ht.first[x]) * c;
      for (std::uint32_t k = 0; k < ht.count[x]; ++k)
        for (std::size_t ch = 0; ch < c; ++ch)
          pix[ch] += hw[k] * s[k * c + ch];
      if (alpha) {
        const float av = std::clamp(pix[a], 0.0f, kMax);
        const float back = av > 0.0f ? kMax / av : 0.0f;
        for (std::size_t ch = 0; ch < a; ++ch)
          pix[ch] *= back;
        pix[a] = av;
      }
      for (std::size_t ch = 0; ch < c; ++ch)
        o[std::size_t(x) * c + ch] =
            static_cast<T>(static_cast<double>(std::clamp(pix[ch], 0.0f, kMax)) + 0.5);
    }
  }
  if constexpr (sizeof(T) == 1) {
    out.samples8 = std::move(dst);
  } else {
    out.samples16 = std::move(dst);
  }
  return out;
}

} // namespace

DecodedImage resample_image(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                            ResizeFilter filter) {
  if (image.width == width && image.height == height) return image;
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) {
    // Nothing to filter from, or nothing to fill: an empty canvas of the size.
    DecodedImage out{width, height, image.layout, {}, {}};
    const std::size_t n = std::size_t(width) * height * channels_of(image.layout);
    if (is_16_bit(image.layout)) {
      out.samples16.resize(n);
    } else {
      out.samples8.resize(n);
    }
    return out;
  }
  if (image.layout == PixelLayout::Rgb8) {
    Rgb8Image rgb =
        resample_rgb8(Rgb8Image{image.width, image.height, image.samples8}, width, height, filter);
    return DecodedImage{width, height, PixelLayout::Rgb8, std::move(rgb.pixels), {}};
  }
  if (is_16_bit(image.layout)) return resample_any(image, image.samples16, width, height, filter);
  return resample_any(image, image.samples8, width, height, filter);
}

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
  const Taps vt = taps_for(sh, height, filter);
  const RowTaps ht = padded(taps_for(sw, width, filter));
  const std::size_t row = std::size_t(sw) * 3;
  std::vector<float> mid(row + std::size_t(ht.count) * 3 + 1);
  Rgb8Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  const Pass pass{image.pixels.data(), row, &vt, &ht, mid.data(), out.pixels.data(), width, height};
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) {
    run_pass_avx2(pass);
    return out;
  }
#endif
  run_pass_baseline(pass);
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
