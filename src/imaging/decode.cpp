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

bool starts_with(Bytes head, std::string_view magic) {
  return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

DecodedImage from_rgb8(Rgb8Image rgb) {
  return DecodedImage{rgb.width, rgb.height, PixelLayout::Rgb8, std::move(rgb.pixels), {}};
}

DecodedImage decode_generic(Bytes data, Format fallback, std::uint32_t min_long_side = 0,
                            StoredSize* stored = nullptr) {
  DecodeBudget budget(kGenericLimits);
  budget.reserve(data.size());
  Format format = sniff_format(data.first(std::min<std::size_t>(16, data.size())));
  if (format == Format::Unknown) format = fallback;
  if (format == Format::Unknown) throw DecodeError("unsupported image format");
  try {
    if (format == Format::Jpeg && min_long_side > 0) {
      return decode_jpeg_scaled(data, budget, min_long_side, stored);
    }
    CodecResult result = decode_format(format, data, budget);
    if (auto* hdr = std::get_if<FloatImage>(&result)) return tone_map_float_image(*hdr);
    return std::move(std::get<DecodedImage>(result));
  } catch (const std::bad_alloc&) {
    throw DecodeError("image decode ran out of memory");
  }
}

} // namespace

Format sniff_format(Bytes head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts_with(head, "\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return Format::Gif;
  if (starts_with(head, "RIFF") && head.size() >= 12 &&
      std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
    return Format::WebP;
  }
  if (starts_with(head, std::string_view("II*\0", 4)) ||
      starts_with(head, std::string_view("MM\0*", 4))) {
    return Format::Tiff;
  }
  if (starts_with(head, "BM")) return Format::Bmp;
  if (starts_with(head, std::string_view("\0\0\1\0", 4))) return Format::Ico;
  if (starts_with(head, "#?RADIANCE") || starts_with(head, "#?RGBE")) return Format::Hdr;
  if (starts_with(head, "\x76\x2f\x31\x01")) return Format::Exr;
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return Format::Pnm;
  return Format::Unknown;
}

Format format_of_extension(const std::string& ext) {
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return Format::Jpeg;
  if (ext == "png") return Format::Png;
  if (ext == "gif") return Format::Gif;
  if (ext == "webp") return Format::WebP;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  if (ext == "bmp") return Format::Bmp;
  if (ext == "ico") return Format::Ico;
  if (ext == "hdr") return Format::Hdr;
  if (ext == "exr") return Format::Exr;
  if (ext == "pbm" || ext == "pgm" || ext == "ppm" || ext == "pnm" || ext == "pam") {
    return Format::Pnm;
  }
  if (ext == "tga") return Format::Tga;
  return Format::Unknown;
}

CodecResult decode_format(Format format, Bytes data, DecodeBudget& budget) {
  switch (format) {
  case Format::Png: return decode_png(data, budget);
  case Format::Jpeg: return decode_jpeg(data, budget);
  case Format::Gif: return decode_gif(data, budget);
  case Format::WebP: return decode_webp(data, budget);
  case Format::Tiff: return decode_tiff(data, budget);
  case Format::Bmp: return decode_bmp(data, budget);
  case Format::Ico: return decode_ico(data, budget);
  case Format::Hdr: return decode_hdr(data, budget);
  case Format::Exr: return decode_exr(data, budget);
  case Format::Pnm: return decode_pnm(data, budget);
  case Format::Tga: return decode_tga(data, budget);
  case Format::Unknown: break;
  }
  throw DecodeError("unsupported image format");
}

namespace {

// Refuses a file larger than the allocation ceiling before reading it.
std::vector<std::uint8_t> read_whole(const std::filesystem::path& path) {
  return read_source<DecodeError>(path, kGenericLimits.max_alloc);
}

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
  DecodedImage image = decode_generic(bytes, Format::Unknown, min_long_side, &stored);
  return with_size(std::move(image), stored);
}

DecodedImage decode_image_bytes(std::span<const std::uint8_t> bytes) {
  return decode_generic(bytes, Format::Unknown);
}

DecodedImage decode_image_upright(const std::filesystem::path& path) {
  DecodedImage image = open_image_any(path);
  const std::string ext = extension_lower(path);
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
  if (ext == "heic" || ext == "heif") return heif_upright_orientation(bytes);
  return read_exif_orientation(bytes);
}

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
