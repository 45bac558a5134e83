/*
 * Builds small test images by hand or through codec libraries, returning them as bytes or, for the
 * TIFF, EXR and HEIC writers, putting them straight into a file. The put helpers append integers
 * and text, and the hand-laid headers are assembled with them. exif_block links TIFF directories
 * laid out by ifd; its result then travels as the exif argument of the image writers or becomes
 * the core of raw_container. Pixel buffers are taken as given, so the caller must supply w * h
 * complete pixels.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <ImfRgbaFile.h>
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

// x265 keeps a few allocations of its own until exit: the encoder's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace lumora::imaging::fixtures {
namespace {

void put16(Bytes& b, std::uint32_t v, bool le) {
  if (le)
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  else
    b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}
void put32(Bytes& b, std::uint32_t v, bool le) {
  if (le)
    b.insert(b.end(),
             {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  else
    b.insert(b.end(),
             {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
void put_be(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i)
    b.push_back(std::uint8_t(v >> (8 * i)));
}
void put_text(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }

// count is the number of values of the given type, not of bytes; ifd writes it unchanged and
// decides by value.size() alone whether the value goes inline.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  Bytes value; // in file byte order, any length
};

// Lays out one IFD at offset; values longer than 4 bytes go right after it.
Bytes ifd(const std::vector<Entry>& entries, std::uint32_t offset, bool le) {
  Bytes out, extra;
  put16(out, static_cast<std::uint32_t>(entries.size()), le);
  // The entry count (2 bytes), 12 bytes per entry and the closing link (4 bytes) come before the
  // out-of-line values: one entry at offset 8 puts them at 8 + 2 + 12 + 4 = 26. Offsets count from
  // the start of the TIFF block, not of this IFD.
  std::uint32_t extra_at = offset + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  for (const auto& e : entries) {
    put16(out, e.tag, le);
    put16(out, e.type, le);
    put32(out, e.count, le);
    if (e.value.size() <= 4) {
      Bytes v = e.value;
      // Short values are padded at the end in both byte orders, since TIFF left-justifies them: a
      // big-endian SHORT 6 is 00 06 00 00.
      v.resize(4);
      out.insert(out.end(), v.begin(), v.end());
    } else {
      put32(out, extra_at + static_cast<std::uint32_t>(extra.size()), le);
      extra.insert(extra.end(), e.value.begin(), e.value.end());
      // TIFF wants value offsets to be even, so an odd-length value gets a filler byte that its
      // count leaves out.
      if (extra.size() % 2) extra.push_back(0);
    }
  }
  put32(out, 0, le);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

} // namespace

Bytes exif_block(const ExifFields& fields) {
  const bool le = fields.little_endian;
  Bytes out;
  put_text(out, le ? "II" : "MM");
  put16(out, 42, le);
  put32(out, 8, le);
  std::vector<Entry> ifd0;
  if (fields.orientation) {
    Entry e{274, fields.orientation_type, 1, {}};
    // Stores the same number in different TIFF types: 6 becomes one byte as type 1, four bytes as
    // type 4, and the text "6" with its zero as type 2, which therefore counts 2. Any other type
    // number gets a two-byte value. The text form works for 0 to 9 only.
    switch (fields.orientation_type) {
    case 1: e.value = {std::uint8_t(*fields.orientation)}; break;
    case 4: put32(e.value, *fields.orientation, le); break;
    case 2: e.value = {std::uint8_t('0' + *fields.orientation), 0}, e.count = 2; break;
    default: put16(e.value, *fields.orientation, le); break;
    }
    ifd0.push_back(e);
  }
  for (const auto& e : fields.ifd0_entries)
    ifd0.push_back({e.tag, e.type, e.count, Bytes(e.value.begin(), e.value.end())});
  const bool has_exif_ifd = fields.interop_index || !fields.exif_entries.empty();
  if (has_exif_ifd) {
    // The IFD's size (with its out-of-line values) decides where the next one starts.
    ifd0.push_back({34665, 4, 1, {0, 0, 0, 0}});
    // This first pass only measures. An offset takes four inline bytes whatever its value, so
    // filling in the real one leaves the size unchanged: orientation plus pointer give 8 + 2 + 24
    // + 4 = 38.
    const auto exif_at = static_cast<std::uint32_t>(8 + ifd(ifd0, 8, le).size());
    // put32 appends, so the placeholder must go first; otherwise the value would be eight bytes
    // long and move out of line.
    ifd0.back().value.clear();
    put32(ifd0.back().value, exif_at, le);
    Bytes first = ifd(ifd0, 8, le);
    out.insert(out.end(), first.begin(), first.end());
    std::vector<Entry> exif;
    // Must stay the first entry, because the patch below reaches it through exif.front().
    if (fields.interop_index) exif.push_back({40965, 4, 1, {0, 0, 0, 0}});
    for (const auto& e : fields.exif_entries)
      exif.push_back({e.tag, e.type, e.count, Bytes(e.value.begin(), e.value.end())});
    const auto interop_at = static_cast<std::uint32_t>(exif_at + ifd(exif, exif_at, le).size());
    if (fields.interop_index) {
      exif.front().value.clear();
      put32(exif.front().value, interop_at, le);
    }
    Bytes exif_bytes = ifd(exif, exif_at, le);
    out.insert(out.end(), exif_bytes.begin(), exif_bytes.end());
    if (fields.interop_index) {
      Bytes text(fields.interop_index->begin(), fields.interop_index->end());
      text.push_back(0);
      Bytes interop = ifd({{1, 2, std::uint32_t(text.size()), text}}, interop_at, le);
      out.insert(out.end(), interop.begin(), interop.end());
    }
  } else {
    Bytes first = ifd(ifd0, 8, le);
    out.insert(out.end(), first.begin(), first.end());
  }
  return out;
}

std::vector<ExifEntry> date_entries(const std::string& original, const std::string& subsec,
                                    const std::string& digitized,
                                    const std::string& digitized_subsec) {
  std::vector<ExifEntry> out;
  auto add = [&](std::uint16_t tag, const std::string& text) {
    if (text.empty()) return;
    out.push_back({tag, 2, std::uint32_t(text.size() + 1), text + std::string(1, '\0')});
  };
  // Added in ascending tag order, which TIFF asks for and ifd does not establish itself; hence
  // digitized comes before subsec, unlike in the parameter list.
  add(0x9003, original);
  add(0x9004, digitized);
  add(0x9291, subsec);
  add(0x9292, digitized_subsec);
  return out;
}

namespace {
// The length field covers itself and the type too, so an empty payload gives 8. That sum holds
// only if type has exactly four characters.
void box(Bytes& out, const char* type, const Bytes& payload) {
  put32(out, static_cast<std::uint32_t>(8 + payload.size()), false);
  put_text(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
}
} // namespace

Bytes raw_container(const std::string& format, const ExifFields& fields, std::size_t padding) {
  Bytes out;
  if (format == "orf" || format == "rw2") {
    ExifFields le = fields;
    // Both signatures start with II, so the block must be little-endian whatever the caller asked
    // for; only bytes 2 and 3, which held the 42, are replaced.
    le.little_endian = true;
    out = exif_block(le);
    out[2] = format == "orf" ? 'R' : 'U';
    out[3] = format == "orf" ? 'O' : 0;
  } else if (format == "cr3") {
    // Makes two separate TIFF blocks: the first keeps IFD0 without a pointer to an Exif IFD, the
    // second carries the Exif entries as its own IFD0. An interop_index ends up in neither.
    ExifFields primary = fields;
    primary.exif_entries.clear();
    primary.interop_index.reset();
    ExifFields exif;
    exif.little_endian = fields.little_endian;
    exif.ifd0_entries = fields.exif_entries;
    Bytes ftyp;
    put_text(ftyp, "crx ");
    put32(ftyp, 1, false);
    put_text(ftyp, "crx isom");
    box(out, "ftyp", ftyp);
    static const std::uint8_t kCanon[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                            0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    Bytes uuid(kCanon, kCanon + 16);
    box(uuid, "CNCV", Bytes{'C', 'a', 'n', 'o', 'n', 'C', 'R', '3'});
    box(uuid, "CMT1", exif_block(primary));
    box(uuid, "CMT2", exif_block(exif));
    Bytes moov;
    box(moov, "uuid", uuid);
    box(out, "moov", moov);
  } else if (format == "raf") {
    const Bytes jpg = jpeg(8, 8, Bytes(8 * 8 * 3, 90), exif_block(fields));
    put_text(out, "FUJIFILMCCD-RAW 0201FF383501");
    // Zero filling brings the position and length of the embedded JPEG to byte 84 and the JPEG
    // itself to byte 160. The position written and the second resize must change together.
    out.resize(84, 0);
    put32(out, 160, false);
    put32(out, static_cast<std::uint32_t>(jpg.size()), false);
    out.resize(160, 0);
    out.insert(out.end(), jpg.begin(), jpg.end());
  } else {
    out = exif_block(fields);
  }
  out.resize(out.size() + padding, 0);
  return out;
}

Bytes jpeg(std::uint32_t w, std::uint32_t h, const Bytes& rgb, const Bytes& exif) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means rows without gaps. With buf null the library allocates the output itself,
  // so the buffer has to be released with tjFree once it is copied.
  if (tjCompress2(tj, rgb.data(), int(w), 0, int(h), TJPF_RGB, &buf, &size, TJSAMP_444, 100, 0) !=
      0) {
    throw std::runtime_error(tjGetErrorStr2(tj));
  }
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  if (!exif.empty()) {
    Bytes app1 = {0xFF, 0xE1};
    // The segment length counts its own two bytes and the six of the signature but not the FF E1
    // marker: a 26-byte block gives 34. Two bytes hold at most 65535, which limits exif to 65527
    // bytes.
    put_be(app1, 2 + 6 + exif.size(), 2);
    app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
    app1.insert(app1.end(), exif.begin(), exif.end());
    out.insert(out.begin() + 2, app1.begin(), app1.end());
  }
  return out;
}

Bytes png(std::uint32_t w, std::uint32_t h, int channels, int depth, const Bytes& samples,
          const Bytes& exif) {
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, kTypes[channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                   const_cast<png_bytep>(exif.data()));
  }
  png_write_info(png, info);
  // Bytes per row: 2 pixels of 3 channels at 16 bits make 12. The 16-bit samples need no swapping,
  // as PNG stores them big-endian too.
  const std::size_t stride = std::size_t(w) * channels * depth / 8;
  for (std::uint32_t y = 0; y < h; ++y)
    png_write_row(png, samples.data() + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes webp_lossless(std::uint32_t w, std::uint32_t h, const Bytes& rgba, const Bytes& exif) {
  std::uint8_t* buf = nullptr;
  std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &buf);
  Bytes simple(buf, buf + size);
  WebPFree(buf);
  if (exif.empty()) return simple;
  // The extended layout: VP8X announcing EXIF, the bitstream chunk, then EXIF.
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  // The VP8X payload is 10 bytes: four for the flags (0x08 EXIF, 0x10 alpha) and reserved bits,
  // then three each for canvas width and height, stored less one, so a width of 64 is written as
  // 63.
  put32(body, 10, true);
  body.insert(body.end(), {0x08 | 0x10, 0, 0, 0});
  for (std::uint32_t v : {w - 1, h - 1})
    body.insert(body.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)});
  // Leaves out the first 12 bytes of the simple file (RIFF, size, WEBP), because a new RIFF header
  // is put around body.
  body.insert(body.end(), simple.begin() + 12, simple.end());
  put_text(body, "EXIF");
  put32(body, static_cast<std::uint32_t>(exif.size()), true);
  body.insert(body.end(), exif.begin(), exif.end());
  if (exif.size() % 2) body.push_back(0);
  Bytes out = {'R', 'I', 'F', 'F'};
  put32(out, static_cast<std::uint32_t>(body.size()), true);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes gif(std::uint32_t w, std::uint32_t h, const Bytes& indices, const Bytes& palette,
          int transparent) {
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(
      &out,
      [](GifFileType* f, const GifByteType* d, int n) {
        auto* o = static_cast<Bytes*>(f->UserData);
        o->insert(o->end(), d, d + n);
        return n;
      },
      &err);
  // GIF colour tables have a power-of-two size, so 3 colours are rounded up to 4 and the spare
  // entries stay black.
  int n = 2;
  while (n < int(palette.size() / 3))
    n *= 2;
  std::vector<GifColorType> colours(n);
  for (std::size_t i = 0; i < palette.size() / 3; ++i) {
    colours[i] = {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
  }
  ColorMapObject* map = GifMakeMapObject(n, colours.data());
  // Asks for GIF89a, which the transparency extension belongs to; the version goes out with the
  // screen descriptor, so this call must come first.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, int(w), int(h), 8, 0, map);
  if (transparent >= 0) {
    GifByteType gce[4] = {1, 0, 0, GifByteType(transparent)};
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  }
  EGifPutImageDesc(g, 0, 0, int(w), int(h), false, nullptr);
  Bytes row;
  for (std::uint32_t y = 0; y < h; ++y) {
    row.assign(indices.begin() + y * w, indices.begin() + (y + 1) * w);
    EGifPutLine(g, row.data(), int(w));
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

void write_tiff(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, int channels,
                const Bytes& samples, std::optional<std::uint16_t> orientation) {
  // The tags have to be set before the first scanline, because libtiff refuses to change the
  // layout once writing has begun.
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (channels == 2 || channels == 4) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, *orientation);
  Bytes row;
  for (std::uint32_t y = 0; y < h; ++y) {
    row.assign(samples.begin() + y * w * channels, samples.begin() + (y + 1) * w * channels);
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
}

void write_exr(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
               const std::vector<float>& rgba) {
  std::vector<Imf::Rgba> px(std::size_t(w) * h);
  for (std::size_t i = 0; i < px.size(); ++i) {
    px[i] = Imf::Rgba(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]);
  }
  Imf::RgbaOutputFile file(path.c_str(), int(w), int(h), Imf::WRITE_RGBA);
  // The strides are counted in pixels, not bytes: 1 along a row and w from row to row.
  file.setFrameBuffer(px.data(), 1, w);
  file.writePixels(int(h));
}

void write_heic(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                const Bytes& rgb, int orientation, const Bytes& exif) {
  auto check = [](heif_error e) {
    if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
  };
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc));
  heif_encoder_set_lossy_quality(enc, 95);
  heif_image* img = nullptr;
  check(heif_image_create(int(w), int(h), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img));
  check(heif_image_add_plane(img, heif_channel_interleaved, int(w), int(h), 8));
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  // Copied row by row, because libheif picks the stride and it may exceed w * 3.
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(plane + y * stride, rgb.data() + y * w * 3, w * 3);
  heif_encoding_options* opts = heif_encoding_options_alloc();
  opts->image_orientation = static_cast<heif_orientation>(orientation);
  heif_image_handle* handle = nullptr;
  check(heif_context_encode_image(ctx, img, enc, opts, &handle));
  // Metadata attaches to the encoded image, so this needs the handle from the encode and must
  // precede the write to the file.
  if (!exif.empty())
    check(heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size())));
  check(heif_context_write_to_file(ctx, path.c_str()));
  heif_image_handle_release(handle);
  heif_encoding_options_free(opts);
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
}

Bytes bmp24(std::uint32_t w, std::uint32_t h, const Bytes& rgb) {
  // Rows are padded to a multiple of four bytes: w = 3 gives 9, rounded up to 12.
  const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
  Bytes out = {'B', 'M'};
  put32(out, 54 + stride * h, true);
  put32(out, 0, true);
  put32(out, 54, true);
  put32(out, 40, true);
  put32(out, w, true);
  put32(out, h, true);
  put16(out, 1, true);
  put16(out, 24, true);
  for (int i = 0; i < 6; ++i)
    put32(out, 0, true);
  for (std::uint32_t r = 0; r < h; ++r) {
    // A positive height in the header means that the bottom row is stored first, so the source is
    // walked backwards.
    std::uint32_t y = h - 1 - r;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb[(y * w + x) * 3];
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
    out.resize(out.size() + (stride - w * 3));
  }
  return out;
}

Bytes tga(std::uint32_t w, std::uint32_t h, const Bytes& rgb, bool rle, bool top_down) {
  Bytes out = {0, 0, std::uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put16(out, w, true);
  put16(out, h, true);
  out.push_back(24);
  out.push_back(top_down ? 0x20 : 0);
  std::vector<std::array<std::uint8_t, 3>> px;
  for (std::uint32_t r = 0; r < h; ++r) {
    std::uint32_t y = top_down ? r : h - 1 - r;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb[(y * w + x) * 3];
      px.push_back({p[2], p[1], p[0]});
    }
  }
  for (std::size_t i = 0; i < px.size();) {
    if (!rle) {
      out.insert(out.end(), px[i].begin(), px[i].end());
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (i + n < px.size() && n < 128 && px[i + n] == px[i])
      ++n;
    // The high bit marks a run and the low seven bits hold its length less one, hence the limit of
    // 128: five equal pixels give 0x84. A pixel without an equal neighbour becomes a raw packet of
    // one, with header 0.
    out.push_back(std::uint8_t(n > 1 ? 0x80 | (n - 1) : 0));
    out.insert(out.end(), px[i].begin(), px[i].end());
    i += n;
  }
  return out;
}

Bytes hdr(std::uint32_t w, std::uint32_t h, const std::vector<float>& rgb) {
  Bytes out;
  put_text(out, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n");
  put_text(out, ("-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n").c_str());
  std::vector<std::array<std::uint8_t, 4>> rgbe(std::size_t(w) * h);
  for (std::size_t i = 0; i < rgbe.size(); ++i) {
    float m = std::max({rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]});
    // All zeros is the RGBE form of black; leaving early also keeps m = 0 out of the division
    // below.
    if (m < 1e-32f) {
      rgbe[i] = {0, 0, 0, 0};
      continue;
    }
    int e = 0;
    // The three channels share the exponent of the largest: for m = 1, frexp gives 0.5 with e = 1,
    // so scale is 128 and the pixel is stored as 128 with exponent byte 129.
    float scale = std::frexp(m, &e) * 256.0f / m;
    rgbe[i] = {std::uint8_t(rgb[i * 3] * scale), std::uint8_t(rgb[i * 3 + 1] * scale),
               std::uint8_t(rgb[i * 3 + 2] * scale), std::uint8_t(e + 128)};
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    // A literal run holds at most 128 bytes, so up to that width one run covers a whole channel of
    // the row. The format has no such scanlines below 8 pixels.
    if (w >= 8 && w <= 128) { // adaptive run-length scanline, literal runs
      out.insert(out.end(), {2, 2, std::uint8_t(w >> 8), std::uint8_t(w)});
      for (int c = 0; c < 4; ++c) {
        out.push_back(std::uint8_t(w));
        for (std::uint32_t x = 0; x < w; ++x)
          out.push_back(rgbe[y * w + x][c]);
      }
    } else {
      for (std::uint32_t x = 0; x < w; ++x)
        out.insert(out.end(), rgbe[y * w + x].begin(), rgbe[y * w + x].end());
    }
  }
  return out;
}

Bytes packbits_literal(const Bytes& row) {
  Bytes out;
  // A header of 0 to 127 announces one byte more than its value: a row of 130 becomes 127 with 128
  // bytes, then 1 with 2 bytes, 132 in all.
  for (std::size_t i = 0; i < row.size(); i += 128) {
    std::size_t n = std::min<std::size_t>(128, row.size() - i);
    out.push_back(std::uint8_t(n - 1));
    out.insert(out.end(), row.begin() + i, row.begin() + i + n);
  }
  return out;
}

// The header's channel count and the planes are written independently, so the caller has to keep
// them in step. When compression is not 0, each plane must hold height full rows.
Bytes psd(const PsdDoc& s) {
  const bool v2 = s.version == 2;
  Bytes out;
  put_text(out, "8BPS");
  put_be(out, s.version, 2);
  out.resize(out.size() + 6);
  put_be(out, s.channels, 2);
  put_be(out, s.height, 4);
  put_be(out, s.width, 4);
  put_be(out, s.depth, 2);
  put_be(out, s.mode, 2);
  put_be(out, 0, 4);
  put_be(out, s.resources.size(), 4);
  out.insert(out.end(), s.resources.begin(), s.resources.end());
  if (s.layer_count) {
    // The outer length covers the inner length field and the two-byte count: 6 in version 1, 10 in
    // version 2 with its wider lengths. A negative count such as -1 is stored as FF FF.
    put_be(out, (v2 ? 8 : 4) + 2, v2 ? 8 : 4);
    put_be(out, 2, v2 ? 8 : 4);
    put_be(out, std::uint16_t(*s.layer_count), 2);
  } else {
    put_be(out, 0, v2 ? 8 : 4);
  }
  put_be(out, s.compression, 2);
  const std::size_t row = std::size_t(s.width) * s.depth / 8;
  if (s.compression == 0) {
    for (const auto& p : s.planes)
      out.insert(out.end(), p.begin(), p.end());
  } else {
    // The packed sizes of all rows in all planes come ahead of the first packed row, so the two
    // are collected apart and joined afterwards.
    Bytes counts, rows;
    for (const auto& p : s.planes) {
      for (std::uint32_t y = 0; y < s.height; ++y) {
        Bytes r(p.begin() + y * row, p.begin() + (y + 1) * row);
        Bytes packed = packbits_literal(r);
        put_be(counts, packed.size(), v2 ? 4 : 2);
        rows.insert(rows.end(), packed.begin(), packed.end());
      }
    }
    out.insert(out.end(), counts.begin(), counts.end());
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  // istreambuf_iterator takes the raw bytes, where istream_iterator would skip those that look
  // like whitespace. A file that cannot be opened gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

} // namespace lumora::imaging::fixtures
