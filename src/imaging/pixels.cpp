// Layout conversions, orientation and tone mapping: the pixel maths that the
// system fixes exactly.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "imaging/codec.hpp"

namespace lumora::imaging {

int channels_of(PixelLayout layout) {
  switch (layout) {
  case PixelLayout::Grey8:
  case PixelLayout::Grey16: return 1;
  case PixelLayout::GreyAlpha8:
  case PixelLayout::GreyAlpha16: return 2;
  case PixelLayout::Rgb8:
  case PixelLayout::Rgb16: return 3;
  case PixelLayout::Rgba8:
  case PixelLayout::Rgba16: return 4;
  }
  return 3;
}

bool is_16_bit(PixelLayout layout) {
  return layout == PixelLayout::Grey16 || layout == PixelLayout::GreyAlpha16 ||
         layout == PixelLayout::Rgb16 || layout == PixelLayout::Rgba16;
}

bool has_alpha(PixelLayout layout) { return channels_of(layout) % 2 == 0; }

namespace {

template <typename T>
std::vector<T> reorient(const std::vector<T>& src, std::size_t w, std::size_t h, int channels,
                        std::uint32_t orientation, std::size_t dw, std::size_t dh) {
  std::vector<T> dst(src.size());
  const std::size_t c = static_cast<std::size_t>(channels);
  for (std::size_t y = 0; y < dh; ++y) {
    for (std::size_t x = 0; x < dw; ++x) {
      std::size_t sx = x, sy = y;
      switch (orientation) {
      case 2: sx = w - 1 - x; break;
      case 3: sx = w - 1 - x, sy = h - 1 - y; break;
      case 4: sy = h - 1 - y; break;
      case 5: sx = y, sy = x; break;
      case 6: sx = y, sy = h - 1 - x; break;
      case 7: sx = w - 1 - y, sy = h - 1 - x; break;
      case 8: sx = w - 1 - y, sy = x; break;
      default: break;
      }
      std::copy_n(src.data() + (sy * w + sx) * c, c, dst.data() + (y * dw + x) * c);
    }
  }
  return dst;
}

std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

// RGBA 8-bit (alpha 255 where the layout has none) of any layout.
std::vector<std::uint8_t> rgba8_samples(const DecodedImage& img) {
  const std::size_t n = std::size_t(img.width) * img.height;
  const int c = channels_of(img.layout);
  const bool wide = is_16_bit(img.layout);
  auto at = [&](std::size_t i) -> std::uint8_t {
    return wide ? to8(img.samples16[i]) : img.samples8[i];
  };
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t p = 0; p < n; ++p) {
    std::size_t s = p * c;
    std::uint8_t* d = out.data() + p * 4;
    if (c <= 2) {
      d[0] = d[1] = d[2] = at(s);
      d[3] = c == 2 ? at(s + 1) : 255;
    } else {
      d[0] = at(s), d[1] = at(s + 1), d[2] = at(s + 2);
      d[3] = c == 4 ? at(s + 3) : 255;
    }
  }
  return out;
}

Rgb8Image to_rgb8(const DecodedImage& img, bool over_white) {
  // Opaque 8-bit RGB is already the answer, with or without compositing.
  if (img.layout == PixelLayout::Rgb8) return Rgb8Image{img.width, img.height, img.samples8};
  Rgb8Image out{img.width, img.height, {}};
  std::vector<std::uint8_t> rgba = rgba8_samples(img);
  const std::size_t n = std::size_t(img.width) * img.height;
  out.pixels.resize(n * 3);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint8_t* s = rgba.data() + p * 4;
    std::uint8_t* d = out.pixels.data() + p * 3;
    unsigned a = s[3];
    for (int k = 0; k < 3; ++k) {
      d[k] = !over_white || a == 255
                 ? s[k]
                 : static_cast<std::uint8_t>((a * s[k] + (255 - a) * 255 + 127) / 255);
    }
  }
  return out;
}

// Float to byte the way a saturating cast does it: NaN and negatives give 0.
std::uint8_t saturate_byte(float x) {
  if (!(x >= 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<std::uint8_t>(x);
}

} // namespace

DecodedImage apply_exif_orientation(DecodedImage image, std::uint32_t orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const bool swap = orientation >= 5;
  const std::size_t w = image.width, h = image.height;
  const std::size_t dw = swap ? h : w, dh = swap ? w : h;
  const int c = channels_of(image.layout);
  if (is_16_bit(image.layout)) {
    image.samples16 = reorient(image.samples16, w, h, c, orientation, dw, dh);
  } else {
    image.samples8 = reorient(image.samples8, w, h, c, orientation, dw, dh);
  }
  image.width = static_cast<std::uint32_t>(dw);
  image.height = static_cast<std::uint32_t>(dh);
  return image;
}

Rgb8Image to_rgb8_over_white(const DecodedImage& image) { return to_rgb8(image, true); }

Rgb8Image to_rgb8_over_white(DecodedImage&& image) {
  if (image.layout != PixelLayout::Rgb8 ||
      image.samples8.size() != std::size_t(image.width) * image.height * 3)
    return to_rgb8(image, true);
  return Rgb8Image{image.width, image.height, std::move(image.samples8)};
}

Rgb8Image to_rgb8_plain(const DecodedImage& image) { return to_rgb8(image, false); }

DecodedImage to_rgba8(DecodedImage image) {
  if (image.layout == PixelLayout::Rgba8) return image;
  std::vector<std::uint8_t> rgba = rgba8_samples(image);
  return DecodedImage{image.width, image.height, PixelLayout::Rgba8, std::move(rgba), {}};
}

namespace detail {

void DecodeBudget::check_dimensions(std::uint64_t width, std::uint64_t height) const {
  if (width > limits_.max_width || height > limits_.max_height) {
    throw DecodeError(fmt::format("image dimensions {}x{} are over the decode limit of {}x{}",
                                  width, height, limits_.max_width, limits_.max_height));
  }
}

void DecodeBudget::reserve_pixels(std::uint64_t width, std::uint64_t height,
                                  std::uint64_t bytes_per_pixel) {
  check_dimensions(width, height);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(width, height, &bytes) ||
      __builtin_mul_overflow(bytes, bytes_per_pixel, &bytes)) {
    bytes = std::numeric_limits<std::uint64_t>::max();
  }
  reserve(bytes);
}

void DecodeBudget::reserve(std::uint64_t bytes) {
  if (bytes > limits_.max_alloc - used_) {
    throw DecodeError(fmt::format("image decode needs more than the memory limit of {} bytes",
                                  limits_.max_alloc));
  }
  used_ += bytes;
}

DecodedImage make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  DecodedImage img{width, height, layout, {}, {}};
  std::size_t n = std::size_t(width) * height * channels_of(layout);
  if (is_16_bit(layout)) {
    img.samples16.resize(n);
  } else {
    img.samples8.resize(n);
  }
  return img;
}

DecodedImage tone_map_float_image(const FloatImage& image) {
  const std::size_t n = std::size_t(image.width) * image.height;
  const std::size_t c = static_cast<std::size_t>(image.channels);
  auto alpha_of = [&](std::size_t p) { return c == 4 ? image.samples[p * 4 + 3] : 1.0f; };

  const std::size_t stride = std::max<std::size_t>(1, n / 200000);
  std::vector<float> kept;
  kept.reserve(n / stride + 1);
  for (std::size_t p = 0; p < n; p += stride) {
    const float* s = image.samples.data() + p * c;
    // fmax ignores a NaN operand, as the white-point rule asks.
    float m = std::fmax(std::fmax(s[0], s[1]), s[2]);
    if (std::isfinite(m)) kept.push_back(m);
  }
  std::sort(kept.begin(), kept.end());
  float white = 1.0f;
  if (!kept.empty()) {
    auto i = static_cast<std::size_t>(static_cast<float>(kept.size()) * 0.995f);
    white = i < kept.size() ? kept[i] : 1.0f;
  }
  const float f = white > 1.0f ? 1.0f / white : 1.0f;

  DecodedImage out = make_image(image.width, image.height, PixelLayout::Rgb8);
  for (std::size_t p = 0; p < n; ++p) {
    const float* s = image.samples.data() + p * c;
    float a = std::clamp(alpha_of(p), 0.0f, 1.0f);
    for (std::size_t k = 0; k < 3; ++k) {
      float v = std::isfinite(s[k]) ? s[k] : 0.0f;
      float linear = std::clamp(f * (v * a + (1.0f / f) * (1.0f - a)), 0.0f, 1.0f);
      float e =
          linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 0.41666666f) - 0.055f;
      out.samples8[p * 3 + k] = saturate_byte(e * 255.0f + 0.5f);
    }
  }
  return out;
}

} // namespace detail
} // namespace lumora::imaging
