/*
 * Sorts photos into display groups by file extension and reads pixel dimensions from file headers
 * without decoding the pixels. The group tests compare text exactly, so they rely on the
 * lower-cased extension that file_name_ext returns. image_header_size uses the same extension to
 * pick a reader: TIFF is opened by path, while the other formats share one stream read from its
 * start. The readers answer nullopt for a header they cannot use, whereas require_photo_file and
 * exiftool_program raise a CommandError.
 */
#include "processing/browse_formats.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>
#include <webp/decode.h>

#include "core/error.hpp"
#include "core/extension.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/photo_files.hpp"
#include "exif/byte_source.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/tiff_ifd.hpp"

namespace lumora::browse {
namespace fs = std::filesystem;
namespace {

template <std::size_t N> bool in(const std::array<std::string_view, N>& list, std::string_view e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

// Overlaps the next list: gif, bmp and ico are in both, so the two tests are not alternatives.
constexpr std::array<std::string_view, 12> kCodecView = {"gif", "bmp", "ico", "tga", "ppm", "pgm",
                                                         "pbm", "pnm", "pam", "hdr", "exr", "qoi"};
constexpr std::array<std::string_view, 5> kWebViewDrawn = {"avif", "gif", "bmp", "ico", "svg"};
constexpr std::array<std::string_view, 4> kWebViewUndrawn = {"tif", "tiff", "heic", "heif"};

// Steps from marker to marker until a frame header gives the size. Metadata segments are jumped by
// their length, so the size of a thumbnail embedded in one is never taken for the photo's.
std::optional<HeaderSize> jpeg_size(std::FILE* in) {
  auto byte = [&]() -> int { return std::fgetc(in); };
  if (byte() != 0xFF || byte() != 0xD8) return std::nullopt;
  for (;;) {
    int c = byte();
    if (c == EOF) return std::nullopt;
    if (c != 0xFF) return std::nullopt;
    int marker = byte();
    // Extra 0xFF bytes may pad a marker: FF FF C0 reads as marker C0.
    while (marker == 0xFF)
      marker = byte();
    // After start of scan comes compressed data, which has no segment lengths to step by.
    if (marker == EOF || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    // These markers stand alone. Reading a length here would swallow the start of the next marker.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    int hi = byte(), lo = byte();
    if (hi == EOF || lo == EOF) return std::nullopt;
    int length = (hi << 8) | lo;
    // The length counts its own two bytes; a smaller value would make the seek below go backwards.
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie inside the range but are not frame headers.
    const bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      unsigned char b[5];
      if (std::fread(b, 1, 5, in) != 5) return std::nullopt;
      // After the precision byte come height, then width, both big-endian: 08 0F A0 17 70 gives
      // 6000 wide and 4000 high.
      HeaderSize s{static_cast<std::uint32_t>((b[3] << 8) | b[4]),
                   static_cast<std::uint32_t>((b[1] << 8) | b[2])};
      if (s.width == 0 || s.height == 0) return std::nullopt;
      return s;
    }
    if (fseeko(in, length - 2, SEEK_CUR) != 0) return std::nullopt;
  }
}

std::optional<HeaderSize> png_size(std::FILE* in) {
  unsigned char b[24];
  if (std::fread(b, 1, 24, in) != 24) return std::nullopt;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // IHDR has to be the first chunk, which puts the width at byte 16 and the height at byte 20.
  if (!std::equal(sig, sig + 8, b) || !std::equal(b + 12, b + 16, "IHDR")) return std::nullopt;
  // Each byte is widened before the shift, so a top byte of 0x80 or more does not overflow a
  // signed int.
  auto be = [&](int o) {
    return (std::uint32_t(b[o]) << 24) | (std::uint32_t(b[o + 1]) << 16) |
           (std::uint32_t(b[o + 2]) << 8) | b[o + 3];
  };
  HeaderSize s{be(16), be(20)};
  if (s.width == 0 || s.height == 0) return std::nullopt;
  return s;
}

std::optional<HeaderSize> webp_size(std::FILE* in) {
  std::vector<std::uint8_t> head(64 * 1024);
  // A file shorter than the buffer is fine: the decoder is told how many bytes arrived.
  const std::size_t got = std::fread(head.data(), 1, head.size(), in);
  int w = 0, h = 0;
  if (!WebPGetInfo(head.data(), got, &w, &h) || w <= 0 || h <= 0) return std::nullopt;
  return HeaderSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<HeaderSize> tiff_size(const fs::path& path) {
  try {
    exif::FileSource source(path);
    auto dirs = exif::parse_tiff_directories(source);
    if (!dirs) return std::nullopt;
    // Tags 256 and 257 are the TIFF image width and height.
    const exif::TiffField* w = dirs->find(exif::Ifd::Primary, 256);
    const exif::TiffField* h = dirs->find(exif::Ifd::Primary, 257);
    if (!w || !h) return std::nullopt;
    auto wv = w->first_unsigned(), hv = h->first_unsigned();
    if (!wv || !hv || *wv == 0 || *hv == 0) return std::nullopt;
    return HeaderSize{*wv, *hv};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

} // namespace

// The one list of camera raw extensions is the photo class's.
bool is_raw_ext(std::string_view ext) {
  // The class lookup wants a leading dot, so an extension with a dot of its own is turned away
  // first.
  return !ext.empty() && ext.find('.') == std::string_view::npos &&
         db::photo_file_class("." + std::string(ext)) == db::PhotoFileClass::Raw;
}
bool is_layered_document_ext(std::string_view ext) { return ext == "psd" || ext == "psb"; }
bool is_codec_view_ext(std::string_view ext) { return in(kCodecView, ext); }
bool is_webview_drawn_ext(std::string_view ext) { return in(kWebViewDrawn, ext); }
bool is_webview_undrawn_photo_ext(std::string_view ext) { return in(kWebViewUndrawn, ext); }

std::string file_name_ext(const fs::path& path) {
  const std::string name = path.filename().native();
  // Takes the last dot: "a.tar.GZ" gives "gz", while ".hidden", "name" and "name." all give an
  // empty string.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  // Lowers ASCII letters only, which leaves the bytes of multi-byte characters intact and ignores
  // the locale.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

fs::path exiftool_program() {
  if (auto program = exif::exiftool_path()) return *program;
  throw CommandError(std::string(exif::kExifToolMissing));
}

void require_photo_file(const fs::path& path) {
  try {
    open_user_file(path);
  } catch (const UserFileError& e) {
    throw CommandError(e.what());
  }
}

std::optional<HeaderSize> image_header_size(const fs::path& path) {
  const std::string ext = file_name_ext(path);
  // Branches off before the stream is opened, because the TIFF reader opens the path itself.
  if (ext == "tif" || ext == "tiff") return tiff_size(path);
  UniqueFile in(nullptr, &std::fclose);
  try {
    in = open_user_stdio(path);
  } catch (const UserFileError&) {
    return std::nullopt;
  }
  // The extension picks the reader and the reader checks the signature, so a PNG named .jpg yields
  // no size.
  if (ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif") return jpeg_size(in.get());
  if (ext == "png") return png_size(in.get());
  if (ext == "webp") return webp_size(in.get());
  return std::nullopt;
}

} // namespace lumora::browse
