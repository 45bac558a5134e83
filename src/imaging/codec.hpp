#pragma once
// Shared pieces of the codec files: per-decode limits and the float layouts
// that only exist between a high-dynamic-range codec and the tone mapper.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "imaging/decode.hpp"

namespace lumora::imaging::detail {

struct DecodeLimits {
  std::uint64_t max_width;
  std::uint64_t max_height;
  std::uint64_t max_alloc;
};

inline constexpr DecodeLimits kGenericLimits{40000, 40000, 1073741824};
// What a decode without dimension ceilings may still allocate.
inline constexpr DecodeLimits kDefaultLimits{UINT32_MAX, UINT32_MAX, 512u << 20};

// Counts what one decode allocates and refuses, before allocating, what would
// pass the ceilings. All arithmetic is 64-bit and checked.
class DecodeBudget {
public:
  explicit DecodeBudget(DecodeLimits limits) : limits_(limits) {}
  void check_dimensions(std::uint64_t width, std::uint64_t height) const;
  // Checks the dimensions and reserves width × height × bytes_per_pixel.
  void reserve_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);
  void reserve(std::uint64_t bytes);
  std::uint64_t remaining() const { return limits_.max_alloc - used_; }

private:
  DecodeLimits limits_;
  std::uint64_t used_ = 0;
};

// Linear RGB or RGBA floats (channels 3 or 4), as HDR codecs produce them.
struct FloatImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<float> samples;
};

using CodecResult = std::variant<DecodedImage, FloatImage>;
using Bytes = std::span<const std::uint8_t>;

enum class Format { Png, Jpeg, Gif, WebP, Tiff, Bmp, Ico, Hdr, Exr, Pnm, Tga, Unknown };

Format sniff_format(Bytes head);
Format format_of_extension(const std::string& ext);
CodecResult decode_format(Format format, Bytes data, DecodeBudget& budget);

DecodedImage decode_jpeg(Bytes data, DecodeBudget& budget);
struct StoredSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// min_long_side 0 decodes in full; otherwise at the smallest DCT scale whose
// longer side still reaches it. stored, when given, receives the full size.
DecodedImage decode_jpeg_scaled(Bytes data, DecodeBudget& budget, std::uint32_t min_long_side,
                                StoredSize* stored);
DecodedImage decode_png(Bytes data, DecodeBudget& budget);
DecodedImage decode_gif(Bytes data, DecodeBudget& budget);
DecodedImage decode_webp(Bytes data, DecodeBudget& budget);
DecodedImage decode_tiff(Bytes data, DecodeBudget& budget);
DecodedImage decode_bmp(Bytes data, DecodeBudget& budget);
DecodedImage decode_ico(Bytes data, DecodeBudget& budget);
DecodedImage decode_tga(Bytes data, DecodeBudget& budget);
DecodedImage decode_pnm(Bytes data, DecodeBudget& budget);
FloatImage decode_hdr(Bytes data, DecodeBudget& budget);
FloatImage decode_exr(Bytes data, DecodeBudget& budget);

// The whole HEIC path: decoded, and upright.
DecodedImage decode_heif_upright(const std::filesystem::path& path);
// The same over the file's bytes; path only names the file in error texts.
DecodedImage decode_heif_upright(Bytes bytes, const std::filesystem::path& path);
// The orientation decode_heif_upright applies: the primary image's own
// rotation and mirror when it has them, else its EXIF orientation.
std::uint32_t heif_upright_orientation(Bytes bytes);

// Float to RGB 8-bit with the white point at the 99.5th percentile of brightness.
DecodedImage tone_map_float_image(const FloatImage& image);

// A DecodedImage of the layout with its sample storage sized (budget already reserved).
DecodedImage make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout);

} // namespace lumora::imaging::detail
