#pragma once
// Opening photo files into pixels: every decode of a photo goes through here.
// Failures throw DecodeError whose text is the whole message; callers add
// their own context in front.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::imaging {

class DecodeError : public std::runtime_error {
public:
  explicit DecodeError(const std::string& text) : std::runtime_error(text) {}
};

enum class PixelLayout { Grey8, GreyAlpha8, Rgb8, Rgba8, Grey16, GreyAlpha16, Rgb16, Rgba16 };

int channels_of(PixelLayout layout);
bool is_16_bit(PixelLayout layout);
bool has_alpha(PixelLayout layout);

// Interleaved samples, row-major, top row first, sRGB-encoded. 8-bit layouts
// keep their samples in samples8, 16-bit layouts in samples16; the other is empty.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  std::vector<std::uint8_t> samples8;
  std::vector<std::uint16_t> samples16;
};

// The exchange type of detection, thumbnails, colour sampling and edits:
// exactly 3 × width × height bytes, R, G, B, top row first, no alpha.
struct Rgb8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Any supported photo file; layered documents and HEIC/HEIF are chosen by
// extension, everything else by content first, then extension.
DecodedImage open_image_any(const std::filesystem::path& path);

// open_image_any plus the photo's EXIF orientation, so the pixels stand upright.
DecodedImage decode_image_upright(const std::filesystem::path& path);

// decode_image_upright over the photo file's bytes, already read whole: the
// path only chooses the decoder by extension and names the file in errors,
// so the file is read once.
DecodedImage decode_image_upright(std::span<const std::uint8_t> bytes,
                                  const std::filesystem::path& path);

// The generic path over bytes already in memory (embedded previews): the
// format comes from the content only.
DecodedImage decode_image_bytes(std::span<const std::uint8_t> bytes);

// A decode for a wanted size. A JPEG is decoded at the smallest DCT scale
// (n/8) whose longer side still reaches min_long_side: a fraction of the cost
// of a full decode, with pixels slightly different from a full decode shrunk
// afterwards. Every other format decodes as open_image_any does.
// full_width and full_height are the stored size of the image.
struct SizedDecode {
  DecodedImage image;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};
SizedDecode open_image_for_size(const std::filesystem::path& path, std::uint32_t min_long_side);
SizedDecode decode_image_bytes_for_size(std::span<const std::uint8_t> bytes,
                                        std::uint32_t min_long_side);

// EXIF Orientation of the primary image; 1 when absent or unreadable. Never fails.
std::uint32_t read_exif_orientation(const std::filesystem::path& path);
std::uint32_t read_exif_orientation(std::span<const std::uint8_t> bytes);

// The orientation (EXIF values) that decode_image_upright applies to the
// file's stored pixels; for a HEIC with its own rotation or mirror, the one
// those make. Tools that read the stored grid give boxes this maps upright.
std::uint32_t upright_orientation(std::span<const std::uint8_t> bytes,
                                  const std::filesystem::path& path);

// Orientations 2 to 8 transform the pixels; any other value leaves them unchanged.
DecodedImage apply_exif_orientation(DecodedImage image, std::uint32_t orientation);

// Alpha composited over white; 16-bit samples rounded to 8 bits.
Rgb8Image to_rgb8_over_white(const DecodedImage& image);
// The same; an 8-bit RGB image hands over its samples instead of being copied.
Rgb8Image to_rgb8_over_white(DecodedImage&& image);

// Alpha dropped without compositing; 16-bit samples rounded to 8 bits.
Rgb8Image to_rgb8_plain(const DecodedImage& image);

// 8-bit RGBA of any layout: grey replicated, 16-bit samples rounded to 8 bits,
// alpha 255 where the layout has none. An 8-bit RGBA image is handed over.
DecodedImage to_rgba8(DecodedImage image);

// The photo files the system tries to decode at all (a path or a bare extension).
bool is_decodable_image_ext(std::string_view path_or_ext);

} // namespace lumora::imaging
