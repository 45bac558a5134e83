// Choosing a codec and running it: the part of decoding that needs nothing
// but the bytes, so the codec library stands on its own.
#include <cstring>
#include <string_view>

#include "imaging/codec.hpp"

namespace lumora::imaging::detail {
namespace {

// Recognises an image format from its leading bytes or its extension and runs the matching
// decoder. sniff_format and format_of_extension are independent guesses that both answer
// Format::Unknown when nothing matches, so a caller can try one and fall back on the other.
// decode_format takes the chosen Format, passes the caller's budget on to the codec and throws
// DecodeError for Unknown. Tga has no signature here, so only the extension can select it.
bool starts_with(Bytes head, std::string_view magic) {
  return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

} // namespace

Format sniff_format(Bytes head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts_with(head, "\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return Format::Gif;
  // Bytes 4 to 7 lie between the two tags and are not compared. The size test keeps the memcmp at
  // offset 8 within the head.
  if (starts_with(head, "RIFF") && head.size() >= 12 &&
      std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
    return Format::WebP;
  }
  // The explicit length keeps the zero byte: built from the bare literal, the view would end
  // before it, and "MM" alone would match.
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

// Expects lower case without the dot: "JPG" or ".jpg" gives Unknown.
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

} // namespace lumora::imaging::detail
