// Format dispatch: layered documents and HEIF by extension, the rest by content.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "core/extension.hpp"
#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"
#include "imaging/psd.hpp"
#include "imaging/source_file.hpp"

namespace lumora::imaging {
namespace detail {
namespace {

// Turns a photo file, or its bytes, into a DecodedImage. Layered documents and HEIC/HEIF go to
// their own readers by extension; the rest passes through decode_generic, which gives each decode
// a fresh budget, picks the format and tone-maps float results. The functions that open a path for
// decoding first take a decode gate pass, before the file is read, and keep it in a local until
// they return. The upright variants then apply the EXIF orientation, except to HEIC/HEIF, whose
// decoder already delivers upright pixels.
DecodedImage from_rgb8(Rgb8Image rgb) {
  return DecodedImage{rgb.width, rgb.height, PixelLayout::Rgb8, std::move(rgb.pixels), {}};
}

DecodedImage decode_generic(Bytes data, Format fallback, std::uint32_t min_long_side = 0,
                            StoredSize* stored = nullptr) {
  DecodeBudget budget(kGenericLimits);
  // The input counts against the same ceiling as the pixels: a 200 MiB file leaves 824 of the 1024
  // MiB.
  budget.reserve(data.size());
  // Content beats the name, so a PNG called photo.jpg decodes as PNG. The longest signature needs
  // 12 bytes; the min keeps first() within shorter input.
  Format format = sniff_format(data.first(std::min<std::size_t>(16, data.size())));
  if (format == Format::Unknown) format = fallback;
  if (format == Format::Unknown) throw DecodeError("unsupported image format");
  try {
    // Only this branch fills stored. Other formats, and a min_long_side of 0, leave it at zero,
    // which with_size relies on.
    if (format == Format::Jpeg && min_long_side > 0) {
      return decode_jpeg_scaled(data, budget, min_long_side, stored);
    }
    CodecResult result = decode_format(format, data, budget);
    if (auto* hdr = std::get_if<FloatImage>(&result)) return tone_map_float_image(*hdr);
    return std::move(std::get<DecodedImage>(result));
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes a DecodeError, so callers can handle it like any other failed
    // decode.
    throw DecodeError("image decode ran out of memory");
  }
}

// Refuses a file larger than the allocation ceiling before reading it.
FileBytes read_whole(const std::filesystem::path& path) {
  return read_source<DecodeError>(path, kGenericLimits.max_alloc);
}

// A zero width means no separate size was reported, so the decoded image's own size stands. A
// 6000×4000 JPEG wanted at 1400 decodes at 2/8 to 1500×1000 but still reports 6000×4000.
SizedDecode with_size(DecodedImage image, StoredSize stored) {
  if (stored.width == 0) stored = {image.width, image.height};
  return SizedDecode{std::move(image), stored.width, stored.height};
}

} // namespace
} // namespace detail

using namespace detail;

DecodedImage open_image_any(const std::filesystem::path& path) {
  const DecodeGate::Pass pass = enter_decode_gate_for_file(path);
  const std::string ext = extension_lower(path);
  if (ext == "psd" || ext == "psb") return from_rgb8(read_layered_composite(path));
  if (ext == "heic" || ext == "heif") return decode_heif_upright(path);
  return decode_generic(read_whole(path), format_of_extension(ext));
}

SizedDecode open_image_for_size(const std::filesystem::path& path, std::uint32_t min_long_side) {
  const DecodeGate::Pass pass = enter_decode_gate_for_file(path);
  const std::string ext = extension_lower(path);
  if (ext == "psd" || ext == "psb" || ext == "heic" || ext == "heif") {
    return with_size(open_image_any(path), {});
  }
  StoredSize stored;
  DecodedImage image =
      decode_generic(read_whole(path), format_of_extension(ext), min_long_side, &stored);
  return with_size(std::move(image), stored);
}

SizedDecode decode_image_bytes_for_size(std::span<const std::uint8_t> bytes,
                                        std::uint32_t min_long_side) {
  StoredSize stored;
  // With no name to fall back on, content that sniff_format does not recognise throws.
  DecodedImage image = decode_generic(bytes, Format::Unknown, min_long_side, &stored);
  return with_size(std::move(image), stored);
}

DecodedImage decode_image_bytes(std::span<const std::uint8_t> bytes) {
  return decode_generic(bytes, Format::Unknown);
}

DecodedImage decode_image_upright(const std::filesystem::path& path) {
  DecodedImage image = open_image_any(path);
  const std::string ext = extension_lower(path);
  // Applying the EXIF orientation here as well could turn the pixels a second time.
  if (ext == "heic" || ext == "heif") return image;
  return apply_exif_orientation(std::move(image), read_exif_orientation(path));
}

DecodedImage decode_image_upright(std::span<const std::uint8_t> bytes,
                                  const std::filesystem::path& path) {
  const std::string ext = extension_lower(path);
  if (ext == "heic" || ext == "heif") return decode_heif_upright(bytes, path);
  DecodedImage image = ext == "psd" || ext == "psb"
                           ? from_rgb8(read_layered_composite(bytes))
                           : decode_generic(bytes, format_of_extension(ext));
  return apply_exif_orientation(std::move(image), read_exif_orientation(bytes));
}

std::uint32_t upright_orientation(std::span<const std::uint8_t> bytes,
                                  const std::filesystem::path& path) {
  const std::string ext = extension_lower(path);
  // This choice must stay in step with decode_image_upright, or boxes mapped with the result would
  // not match its pixels.
  if (ext == "heic" || ext == "heif") return heif_upright_orientation(bytes);
  return read_exif_orientation(bytes);
}

// Narrower than what open_image_any can open: gif and bmp, for instance, have decoders but answer
// false here.
bool is_decodable_image_ext(std::string_view path_or_ext) {
  static constexpr std::string_view kDecodable[] = {"jpg",  "jpe",  "jpeg", "jfif", "png", "tif",
                                                    "tiff", "webp", "heic", "heif", "psd", "psb"};
  const std::string ext = extension_lower(path_or_ext);
  for (auto d : kDecodable) {
    if (ext == d) return true;
  }
  return false;
}

} // namespace lumora::imaging
