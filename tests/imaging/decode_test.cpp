/*
 * Builds small encoded pictures in memory, decodes them and compares the pixels, or the error
 * text, with values known beforehand. The tests on files write fixture bytes to a temporary
 * directory of their own, decode them through open_image_any or decode_image_upright, and often
 * flatten the result with to_rgb8_over_white so that one list of RGB bytes can describe any
 * layout. Other tests hand images held in memory straight to tone mapping, flattening and
 * orientation, or check the extension helpers on plain text. The tests share constants and helpers
 * but no changing state, so their order does not matter.
 */
#include "imaging/decode.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "core/extension.hpp"
#include "fixtures.hpp"
#include "imaging/codec.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

using fixtures::Bytes;
using lumora::testing::TempDir;

// The text of the DecodeError that f throws; "" when it succeeds.
std::string error_of(const std::function<void()>& f) {
  // Only DecodeError becomes text. An exception of another type leaves this helper and fails the
  // test, so a comparison with a message also checks the type thrown.
  try {
    f();
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "";
}

// 3 x 2: red green blue / yellow cyan magenta.
const Bytes kRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255};

Bytes solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes out;
  // The product is computed in 32 bits, which is ample for the pictures here but would wrap for
  // huge ones.
  for (std::uint32_t i = 0; i < w * h; ++i)
    out.insert(out.end(), {r, g, b});
  return out;
}

// Gives each RGB triple the same alpha and leaves the colours as they are, not multiplied by it.
// The size of rgb must be a multiple of 3, since the loop reads three bytes at each step.
Bytes with_alpha(const Bytes& rgb, std::uint8_t a) {
  Bytes out;
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], a});
  return out;
}

// The same JPEG bytes are stored under matching, misleading and absent extensions, and each time
// they must decode as JPEG. The colours are compared within 3 because JPEG is lossy; a single flat
// colour keeps the error that small.
TEST(OpenImageAny, ContentWinsOverTheExtension) {
  TempDir dir;
  Bytes jpeg = fixtures::jpeg(4, 2, solid(4, 2, 200, 100, 50));
  for (const char* name : {"photo.JPG", "photo.jpeg", "photo.png", "photo.tga", "photo"}) {
    fixtures::write(dir / name, jpeg);
    DecodedImage img = open_image_any(dir / name);
    EXPECT_EQ(img.layout, PixelLayout::Rgb8) << name;
    ASSERT_EQ(img.width, 4u) << name;
    ASSERT_EQ(img.height, 2u) << name;
    EXPECT_NEAR(img.samples8[0], 200, 3) << name;
    EXPECT_NEAR(img.samples8[1], 100, 3) << name;
    EXPECT_NEAR(img.samples8[2], 50, 3) << name;
  }
}

// TGA data has no leading signature, so the name has to choose the codec, in either letter case.
// The same bytes named .bin are therefore refused. A missing file also arrives as a DecodeError,
// carrying the system's own text.
TEST(OpenImageAny, SignaturelessFilesGoByExtension) {
  TempDir dir;
  Bytes tga = fixtures::tga(3, 2, kRgb, false, false);
  fixtures::write(dir / "x.TGA", tga);
  EXPECT_EQ(to_rgb8_over_white(open_image_any(dir / "x.TGA")).pixels, kRgb);
  fixtures::write(dir / "x.bin", tga);
  EXPECT_EQ(error_of([&] { open_image_any(dir / "x.bin"); }), "unsupported image format");
  EXPECT_EQ(error_of([&] { open_image_any(dir / "missing.jpg"); }), "No such file or directory");
}

// One row of the codec table: make writes the file at the path it is given, and layout is what the
// decoder must return before flattening. The expected bytes are always three per pixel, also for
// grey pictures.
struct FormatCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  PixelLayout layout;
  Bytes expected; // to_rgb8_over_white of the 3 x 2 picture
};

TEST(OpenImageAny, DecodesEveryCodecLosslessly) {
  // Samples are big-endian, as PNG stores them. Going to 8 bits divides by 257 and rounds: 128 /
  // 257 is just under a half and gives 0, 129 / 257 is just over and gives 1, and 65535 gives 255.
  const Bytes grey16 = {0x00, 0x80, 0x00, 0x81, 0xFF, 0xFF}; // 128, 129, 65535
  const std::vector<FormatCase> cases = {
      {"a.png", [](auto p) { fixtures::write(p, fixtures::png(3, 2, 3, 8, kRgb)); },
       PixelLayout::Rgb8, kRgb},
      {"b.png", [](auto p) { fixtures::write(p, fixtures::png(3, 2, 4, 8, with_alpha(kRgb, 0))); },
       PixelLayout::Rgba8, solid(3, 2, 255, 255, 255)},
      {"c.png",
       [&](auto p) { fixtures::write(p, fixtures::png(3, 1, 1, 16, grey16)); },
       PixelLayout::Grey16,
       {0, 0, 0, 1, 1, 1, 255, 255, 255}},
      {"d.webp",
       [](auto p) { fixtures::write(p, fixtures::webp_lossless(3, 2, with_alpha(kRgb, 255))); },
       PixelLayout::Rgb8, kRgb},
      {"e.tif", [](auto p) { fixtures::write_tiff(p, 3, 2, 3, kRgb); }, PixelLayout::Rgb8, kRgb},
      {"f.tif", [](auto p) { fixtures::write_tiff(p, 3, 2, 4, with_alpha(kRgb, 0)); },
       PixelLayout::Rgba8, solid(3, 2, 255, 255, 255)},
      {"g.bmp", [](auto p) { fixtures::write(p, fixtures::bmp24(3, 2, kRgb)); }, PixelLayout::Rgb8,
       kRgb},
      {"h.tga", [](auto p) { fixtures::write(p, fixtures::tga(3, 2, kRgb, false, false)); },
       PixelLayout::Rgb8, kRgb},
      {"i.tga", [](auto p) { fixtures::write(p, fixtures::tga(3, 2, kRgb, true, true)); },
       PixelLayout::Rgb8, kRgb},
      {"j.tga",
       [](auto p) { fixtures::write(p, fixtures::tga(64, 1, solid(64, 1, 9, 8, 7), true, false)); },
       PixelLayout::Rgb8, solid(64, 1, 9, 8, 7)},
      {"k.gif",
       [](auto p) {
         // The pixels are indices into kRgb used as a palette, and index 1 is the transparent one.
         // The second and last pixels therefore come out white, not green.
         fixtures::write(p, fixtures::gif(3, 2, {0, 1, 2, 3, 4, 1}, kRgb, 1));
       },
       PixelLayout::Rgba8,
       {255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255}},
      {"l.ppm",
       [](auto p) {
         std::string t = "P6\n3 2\n255\n";
         Bytes b(t.begin(), t.end());
         for (auto v : kRgb)
           b.push_back(v);
         fixtures::write(p, b);
       },
       PixelLayout::Rgb8, kRgb},
      {"m.pgm",
       [](auto p) {
         // The maximum is 4, so samples are stretched to 0..255: 2 becomes 127.5, rounded to 128.
         // The comment line inside the header must be skipped.
         std::string t = "P2\n# comment\n3 1\n4\n0 2 4\n";
         fixtures::write(p, Bytes(t.begin(), t.end()));
       },
       PixelLayout::Grey8,
       {0, 0, 0, 128, 128, 128, 255, 255, 255}},
      {"n.pgm",
       [](auto p) {
         // With a maximum above 255 each sample takes two bytes, high byte first: 0x0101 is 257,
         // which flattens to 1, and 0xFFFF flattens to 255.
         Bytes b = {'P', '5', ' ', '2',  ' ',  '1',  ' ',  '6', '5',
                    '5', '3', '5', '\n', 0x01, 0x01, 0xFF, 0xFF};
         fixtures::write(p, b);
       },
       PixelLayout::Grey16,
       {1, 1, 1, 255, 255, 255}},
      {"o.pbm",
       [](auto p) {
         // Bits are read from the high end and a set bit is black, so 0x80 is one black pixel
         // followed by a white one.
         fixtures::write(p, {'P', '4', '\n', '2', ' ', '1', '\n', 0x80});
       },
       PixelLayout::Grey8,
       {0, 0, 0, 255, 255, 255}},
      {"p.pbm",
       [](auto p) {
         // In the text form the digits may stand together without a space: "01" is two pixels,
         // white and then black.
         std::string t = "P1\n2 1\n01\n";
         fixtures::write(p, Bytes(t.begin(), t.end()));
       },
       PixelLayout::Grey8,
       {255, 255, 255, 0, 0, 0}},
      {"q.hdr",
       [](auto p) {
         // kRgb holds only 0 and 255, so the floats are exactly 0.0 and 1.0. Those survive tone
         // mapping unchanged; a value in between would be gamma-encoded and not come back as the
         // byte it was made from.
         std::vector<float> f(kRgb.begin(), kRgb.end());
         for (float& v : f)
           v /= 255.0f;
         fixtures::write(p, fixtures::hdr(3, 2, f));
       },
       PixelLayout::Rgb8, kRgb},
      {"r.hdr",
       [](auto p) { fixtures::write(p, fixtures::hdr(8, 1, std::vector<float>(24, 1.0f))); },
       PixelLayout::Rgb8, solid(8, 1, 255, 255, 255)},
      {"s.exr",
       [](auto p) {
         std::vector<float> f;
         for (std::size_t i = 0; i < kRgb.size(); i += 3) {
           // The EXR fixture takes four floats per pixel. Alpha is 1.0 throughout, and the decoder
           // is expected to report such a picture as Rgb8, without an alpha channel.
           f.insert(f.end(), {kRgb[i] / 255.0f, kRgb[i + 1] / 255.0f, kRgb[i + 2] / 255.0f, 1.0f});
         }
         fixtures::write_exr(p, 3, 2, f);
       },
       PixelLayout::Rgb8, kRgb},
      {"t.ico",
       [](auto p) {
         Bytes entry = fixtures::png(3, 2, 3, 8, kRgb);
         // A 6-byte icon header announcing one entry, then the start of its 16-byte directory
         // record: 3 wide, 2 high, 1 plane, 32 bits. The loop below completes the record with the
         // entry's size and its offset, 22 = 6 + 16, both little-endian. The layout comes from the
         // PNG inside, not from the 32 bits claimed here.
         Bytes ico = {0, 0, 1, 0, 1, 0, 3, 2, 0, 0, 1, 0, 32, 0};
         for (std::uint32_t v : {std::uint32_t(entry.size()), 22u}) {
           ico.insert(ico.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                  std::uint8_t(v >> 24)});
         }
         ico.insert(ico.end(), entry.begin(), entry.end());
         fixtures::write(p, ico);
       },
       PixelLayout::Rgb8, kRgb},
  };
  TempDir dir;
  for (const auto& c : cases) {
    c.make(dir / c.name);
    DecodedImage img;
    // Comparing with the empty string prints the codec's message on failure, and ASSERT stops
    // there because img would hold no picture to compare.
    ASSERT_EQ(error_of([&] { img = open_image_any(dir / c.name); }), "") << c.name;
    EXPECT_EQ(img.layout, c.layout) << c.name;
    EXPECT_EQ(to_rgb8_over_white(img).pixels, c.expected) << c.name;
  }
}

TEST(OpenImageAny, IconWithAndMaskIsTransparentWhereTheMaskIsSet) {
  // A 2 x 1 24-bit DIB entry: both pixels red, the second masked out.
  Bytes dib = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0};
  // Zero-fills the rest of the 40-byte header, which leaves the compression field at 0, meaning
  // uncompressed.
  dib.resize(40);
  dib.insert(dib.end(), {0, 0, 255, 0, 0, 255, 0, 0}); // BGR BGR + padding
  // 0x40 is 01 in its top two bits: the first pixel is kept and the second masked. Mask rows, like
  // colour rows, are padded to 4 bytes.
  dib.insert(dib.end(), {0x40, 0, 0, 0});              // AND mask row
  // The entry is 40 + 8 + 4 = 52 bytes, so its size fits in the first of the four size bytes. Its
  // data starts at 22, right after the header and the one directory record.
  Bytes ico = {0, 0, 1, 0,  1, 0, 2, 1, 0, 0, 1, 0, 24, 0, std::uint8_t(dib.size()),
               0, 0, 0, 22, 0, 0, 0};
  ico.insert(ico.end(), dib.begin(), dib.end());
  TempDir dir;
  fixtures::write(dir / "x.ico", ico);
  EXPECT_EQ(to_rgb8_over_white(open_image_any(dir / "x.ico")).pixels,
            Bytes({255, 0, 0, 255, 255, 255}));
}

Bytes grey_png(std::uint32_t w, std::uint32_t h) {
  // One grey byte per pixel keeps even the longest picture at about 40 kB. The width is widened
  // before multiplying so that the product cannot wrap at 32 bits.
  return fixtures::png(w, h, 1, 8, Bytes(std::size_t(w) * h, 7));
}

// The limit holds for each side by itself and includes 40000. Both directions are tried, since a
// check on width alone would let the high picture through.
TEST(OpenImageAny, DimensionCeilingIs40000Pixels) {
  TempDir dir;
  fixtures::write(dir / "wide.png", grey_png(40000, 1));
  fixtures::write(dir / "high.png", grey_png(1, 40000));
  EXPECT_EQ(open_image_any(dir / "wide.png").width, 40000u);
  EXPECT_EQ(open_image_any(dir / "high.png").height, 40000u);
  fixtures::write(dir / "wider.png", grey_png(40001, 1));
  fixtures::write(dir / "higher.png", grey_png(1, 40001));
  EXPECT_EQ(error_of([&] { open_image_any(dir / "wider.png"); }),
            "image dimensions 40001x1 are over the decode limit of 40000x40000");
  EXPECT_EQ(error_of([&] { open_image_any(dir / "higher.png"); }),
            "image dimensions 1x40001 are over the decode limit of 40000x40000");
}

TEST(OpenImageAny, MemoryCeilingIsCheckedBeforeAllocating) {
  // 20000 x 20000 run-length TGA with no data: would need 1.6 GB of pixels.
  Bytes header = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x4E, 0x20, 0x4E, 24, 0};
  // And a run-length BMP of 40000 x 40000 whose pixels alone would take 4.8 GB.
  Bytes bmp = {'B', 'M',  0,    0, 0, 0,    0,    0, 0, 0, 54, 0, 0, 0, 40, 0, 0,
               0,   0x40, 0x9C, 0, 0, 0x40, 0x9C, 0, 0, 1, 0,  8, 0, 1, 0,  0, 0};
  // 54 bytes of headers, a palette of 256 entries of 4 bytes, and 2 bytes of pixel data. Its sides
  // are exactly 40000, which the dimension limit allows, so it is the memory limit that must
  // refuse it.
  bmp.resize(54 + 1024 + 2);
  TempDir dir;
  fixtures::write(dir / "x.tga", header);
  fixtures::write(dir / "x.bmp", bmp);
  const std::string limit = "image decode needs more than the memory limit of 1073741824 bytes";
  EXPECT_EQ(error_of([&] { open_image_any(dir / "x.tga"); }), limit);
  EXPECT_EQ(error_of([&] { open_image_any(dir / "x.bmp"); }), limit);
}

TEST(OpenImageAny, CorruptFilesReportTheCodecsText) {
  TempDir dir;
  Bytes jpeg = fixtures::jpeg(8, 8, solid(8, 8, 1, 2, 3));
  Bytes png = fixtures::png(3, 2, 3, 8, kRgb);
  // The signature takes 8 bytes and the chunk's length and type another 8, so byte 20 is the top
  // byte of the height. The height becomes enormous, yet the CRC error must be reported, not the
  // dimension limit.
  png[20] ^= 0xFF; // inside IHDR: its CRC no longer matches
  // Twenty bytes keep the JPEG signature, so the file still reaches the JPEG codec and fails
  // inside it.
  fixtures::write(dir / "a.jpg", Bytes(jpeg.begin(), jpeg.begin() + 20));
  fixtures::write(dir / "b.png", png);
  fixtures::write(dir / "c.gif", {'G', 'I', 'F', '8', '9', 'a', 1});
  // rfind with position 0 tests for a prefix. Only the codec's name is fixed here; the rest of the
  // message is left open.
  EXPECT_EQ(error_of([&] { open_image_any(dir / "a.jpg"); }).rfind("jpeg: ", 0), 0u);
  EXPECT_EQ(error_of([&] { open_image_any(dir / "b.png"); }), "png: IHDR: CRC error");
  EXPECT_EQ(error_of([&] { open_image_any(dir / "c.gif"); }).rfind("gif: ", 0), 0u);
}

// The reverse of the rule for other names: .psd and .psb, in either case, go to the Photoshop
// reader whatever the content. A valid PNG under such a name is refused, not decoded.
TEST(OpenImageAny, PsdByExtensionNeverReachesTheCodecs) {
  TempDir dir;
  Bytes png = fixtures::png(8, 8, 1, 8, Bytes(64, 0));
  fixtures::write(dir / "x.psd", png);
  fixtures::write(dir / "y.PSB", png);
  EXPECT_EQ(error_of([&] { open_image_any(dir / "x.psd"); }), "psd: not a Photoshop file");
  EXPECT_EQ(error_of([&] { open_image_any(dir / "y.PSB"); }), "psd: not a Photoshop file");
  fixtures::write(dir / "z.psd", fixtures::psd({.width = 3,
                                                .height = 2,
                                                .planes = {{255, 0, 0, 255, 0, 255},
                                                           {0, 255, 0, 255, 255, 0},
                                                           {0, 0, 255, 0, 255, 255}}}));
  DecodedImage img = decode_image_upright(dir / "z.psd");
  EXPECT_EQ(img.layout, PixelLayout::Rgb8);
  EXPECT_EQ(img.samples8, kRgb);
}

TEST(ToneMap, WhitePointAndCompositing) {
  using detail::FloatImage;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values at or below 1.0 are not scaled; 0.5 encodes to 188.
  FloatImage dim{
      4, 1, 4, {0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 1, nan, inf, -inf, 1, 0.2f, 0.3f, 0.4f, 0}};
  // The pixel holding NaN and both infinities comes out black, so +inf counts as 0 and not as full
  // brightness. It does not raise the white point either, or the 0.5 and 1.0 pixels would be
  // darkened. The last pixel has alpha 0 and shows the white background.
  EXPECT_EQ(detail::tone_map_float_image(dim).samples8,
            Bytes({188, 188, 188, 255, 255, 255, 0, 0, 0, 255, 255, 255}));

  // 990 pixels at 0.5 and 10 at 4.0: the 99.5th percentile is 4.0, so f = 1/4.
  FloatImage bright{1000, 1, 3, {}};
  for (int i = 0; i < 1000; ++i) {
    // The bright pixels are the top 1 percent, so the 99.5th percentile falls among them. A 0.5
    // sample then becomes 0.125 and a 4.0 sample becomes 1.0.
    float v = i < 990 ? 0.5f : 4.0f;
    bright.samples.insert(bright.samples.end(), {v, v, v});
  }
  DecodedImage out = detail::tone_map_float_image(bright);
  EXPECT_EQ(out.samples8[0], 99);     // 0.125 linear
  EXPECT_EQ(out.samples8[2999], 255); // 1.0 linear
  // A transparent pixel of a darkened image is white: (1/f)(1 - a) scaled by f.
  bright.channels = 4;
  // With f = 1/4 the background behind the second pixel is 4, and scaling brings it back to 1.0. A
  // background of plain 1.0 would be scaled to 0.25 and show as grey, about 137.
  bright.samples = {4, 4, 4, 1, 0, 0, 0, 0};
  bright.width = 2;
  EXPECT_EQ(detail::tone_map_float_image(bright).samples8, Bytes({255, 255, 255, 255, 255, 255}));
}

TEST(ToRgb8OverWhite, CompositesAndRounds) {
  struct Case {
    // The layout decides which sample vector is filled; the other stays empty.
    PixelLayout layout;
    Bytes s8;
    std::vector<std::uint16_t> s16;
    Bytes expected;
  };
  // Black at alpha 128 lets 255 - 128 = 127 of the white through. The 16-bit alpha 32896 is 128 *
  // 257, the same opacity, and must give the same 127.
  const std::vector<Case> cases = {
      {PixelLayout::Rgba8, {0, 0, 0, 128}, {}, {127, 127, 127}},
      {PixelLayout::Rgba8, {200, 100, 50, 0}, {}, {255, 255, 255}},
      {PixelLayout::Rgba8, {10, 20, 30, 255}, {}, {10, 20, 30}},
      {PixelLayout::GreyAlpha8, {0, 128}, {}, {127, 127, 127}},
      {PixelLayout::Grey8, {9}, {}, {9, 9, 9}},
      {PixelLayout::Rgb16, {}, {65535, 129, 128}, {255, 1, 0}},
      {PixelLayout::Rgba16, {}, {0, 0, 0, 32896}, {127, 127, 127}},
      {PixelLayout::GreyAlpha16, {}, {65535, 0}, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    DecodedImage img{1, 1, c.layout, c.s8, c.s16};
    EXPECT_EQ(to_rgb8_over_white(img).pixels, c.expected) << static_cast<int>(c.layout);
    // The moving call comes second because img may not be relied on once it has been handed over.
    // Both ways must give the same pixels for every layout.
    EXPECT_EQ(to_rgb8_over_white(std::move(img)).pixels, c.expected) << static_cast<int>(c.layout);
  }
  // Handed over whole: the same bytes as the copy.
  DecodedImage rgb{3, 2, PixelLayout::Rgb8, kRgb, {}};
  const Rgb8Image moved = to_rgb8_over_white(std::move(rgb));
  EXPECT_EQ(moved.width, 3u);
  EXPECT_EQ(moved.height, 2u);
  EXPECT_EQ(moved.pixels, kRgb);
  DecodedImage transparent{1, 1, PixelLayout::Rgba8, {200, 100, 50, 0}, {}};
  // The plain conversion drops alpha and keeps the stored colour, where flattening over white
  // would turn this pixel white.
  EXPECT_EQ(to_rgb8_plain(transparent).pixels, Bytes({200, 100, 50}));
}

TEST(ApplyExifOrientation, EveryOrientationOfA4x2Image) {
  // Pixels numbered 0..7 row by row: 0 1 2 3 / 4 5 6 7.
  DecodedImage src{4, 2, PixelLayout::Grey8, {0, 1, 2, 3, 4, 5, 6, 7}, {}};
  struct Case {
    std::uint32_t orientation, w, h;
    Bytes pixels;
  };
  // Orientations 5 to 8 exchange width and height. For 6, a clockwise quarter turn, the left
  // column read upwards becomes the top row: 4 0. The values 0 and 9 lie outside 1..8 and leave
  // the picture as it is.
  const std::vector<Case> cases = {
      {0, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}}, {1, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
      {2, 4, 2, {3, 2, 1, 0, 7, 6, 5, 4}}, {3, 4, 2, {7, 6, 5, 4, 3, 2, 1, 0}},
      {4, 4, 2, {4, 5, 6, 7, 0, 1, 2, 3}}, {5, 2, 4, {0, 4, 1, 5, 2, 6, 3, 7}},
      {6, 2, 4, {4, 0, 5, 1, 6, 2, 7, 3}}, {7, 2, 4, {7, 3, 6, 2, 5, 1, 4, 0}},
      {8, 2, 4, {3, 7, 2, 6, 1, 5, 0, 4}}, {9, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    DecodedImage out = apply_exif_orientation(src, c.orientation);
    EXPECT_EQ(out.width, c.w) << c.orientation;
    EXPECT_EQ(out.height, c.h) << c.orientation;
    EXPECT_EQ(out.samples8, c.pixels) << c.orientation;
  }
  // Three 16-bit samples per pixel show that whole pixels are moved. Turned clockwise, the left
  // pixel ends up on top, so the sample order stays the same while the picture becomes 1 x 2.
  DecodedImage wide{2, 1, PixelLayout::Rgb16, {}, {1, 2, 3, 4, 5, 6}};
  DecodedImage turned = apply_exif_orientation(wide, 6);
  EXPECT_EQ(turned.layout, PixelLayout::Rgb16);
  EXPECT_EQ(turned.width, 1u);
  EXPECT_EQ(turned.samples16, std::vector<std::uint16_t>({1, 2, 3, 4, 5, 6}));
}

TEST(ReadExifOrientation, FindsTheBlockInEveryContainer) {
  using fixtures::ExifFields;
  TempDir dir;
  const Bytes px = solid(2, 2, 0, 0, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t expected;
  };
  // A byte or a long is accepted as the field's type, while text is ignored and gives 1, the
  // upright default. A 9 is returned as read, which apply_exif_orientation then treats as no
  // change. short.jpg announces a 64-byte segment but ends inside it, and must give 1 without
  // reading past the end.
  const std::vector<Case> cases = {
      {"le.jpg", fixtures::jpeg(2, 2, px, fixtures::exif_block({.orientation = 6})), 6},
      {"be.jpg",
       fixtures::jpeg(2, 2, px, fixtures::exif_block({.orientation = 8, .little_endian = false})),
       8},
      {"byte.jpg",
       fixtures::jpeg(2, 2, px, fixtures::exif_block({.orientation = 3, .orientation_type = 1})),
       3},
      {"long.jpg",
       fixtures::jpeg(2, 2, px, fixtures::exif_block({.orientation = 5, .orientation_type = 4})),
       5},
      {"ascii.jpg",
       fixtures::jpeg(2, 2, px, fixtures::exif_block({.orientation = 6, .orientation_type = 2})),
       1},
      {"nine.jpg", fixtures::jpeg(2, 2, px, fixtures::exif_block({.orientation = 9})), 9},
      {"none.jpg", fixtures::jpeg(2, 2, px, fixtures::exif_block({})), 1},
      {"plain.jpg", fixtures::jpeg(2, 2, px), 1},
      {"a.png", fixtures::png(2, 2, 3, 8, px, fixtures::exif_block({.orientation = 7})), 7},
      {"a.webp",
       fixtures::webp_lossless(2, 2, with_alpha(px, 255), fixtures::exif_block({.orientation = 2})),
       2},
      {"short.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}, 1},
      {"empty.jpg", {}, 1},
  };
  for (const auto& c : cases) {
    fixtures::write(dir / c.name, c.bytes);
    EXPECT_EQ(read_exif_orientation(dir / c.name), c.expected) << c.name;
  }
  fixtures::write_tiff(dir / "a.tif", 2, 1, 1, {0, 255}, 8);
  EXPECT_EQ(read_exif_orientation(dir / "a.tif"), 8u);
  // An unreadable path also gives 1 and does not throw, unlike open_image_any on a missing file.
  EXPECT_EQ(read_exif_orientation(dir / "missing.jpg"), 1u);
}

TEST(DecodeImageUpright, AppliesTheOrientationOnce) {
  TempDir dir;
  // 4 x 2 with a distinct top-left pixel; orientation 5 is a transpose.
  Bytes px = solid(4, 2, 0, 0, 0);
  px[0] = 255;
  // Pixel 3 of the top row, green channel: byte 3 * 3 + 1 = 10.
  px[3 * 3 + 1] = 255; // top-right green
  fixtures::write(dir / "a.png",
                  fixtures::png(4, 2, 3, 8, px, fixtures::exif_block({.orientation = 5})));
  DecodedImage img = decode_image_upright(dir / "a.png");
  // Transposing twice would restore 4 x 2, so these sizes also catch an orientation applied both
  // by the codec and afterwards.
  ASSERT_EQ(img.width, 2u);
  ASSERT_EQ(img.height, 4u);
  EXPECT_EQ(img.samples8[0], 255);
  // The old column 3, row 0 is now column 0, row 3. With rows of 2 pixels that is pixel 6, whose
  // green byte is 19.
  EXPECT_EQ(img.samples8[(3 * 2 + 0) * 3 + 1], 255); // bottom-left is the old top-right
  // A TIFF's own Orientation tag is that same EXIF field: pixels come back as stored.
  fixtures::write_tiff(dir / "b.tif", 2, 1, 1, {0, 255}, 3);
  EXPECT_EQ(open_image_any(dir / "b.tif").samples8, Bytes({0, 255}));
  // Orientation 3 is a half turn, which swaps the two pixels. If the codec had turned them as
  // well, the two turns would cancel out.
  EXPECT_EQ(decode_image_upright(dir / "b.tif").samples8, Bytes({255, 0}));
}

TEST(DecodeImageUpright, FromHeldBytesAsFromTheFileWithoutReadingItAgain) {
  TempDir dir;
  Bytes px = solid(4, 2, 0, 0, 0);
  px[0] = 255;
  px[3 * 3 + 1] = 255;
  fixtures::PsdDoc doc{.width = 4, .height = 2};
  for (int c = 0; c < 3; ++c) {
    Bytes plane;
    // The PSD fixture wants one plane per channel, so the interleaved pixels are taken apart:
    // plane c collects byte 3 * p + c of each pixel p.
    for (std::size_t p = 0; p < 8; ++p)
      plane.push_back(px[3 * p + c]);
    doc.planes.push_back(plane);
  }
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"a.jpg", fixtures::jpeg(4, 2, px, fixtures::exif_block({.orientation = 6}))},
      {"a.png", fixtures::png(4, 2, 3, 8, px, fixtures::exif_block({.orientation = 5}))},
      {"a.webp", fixtures::webp_lossless(4, 2, with_alpha(px, 255),
                                         fixtures::exif_block({.orientation = 3}))},
      {"plain.png", fixtures::png(4, 2, 3, 8, px)},
      {"a.psd", fixtures::psd(doc)},
      // No signature: the extension chooses the codec, as for the file.
      {"a.tga", fixtures::tga(4, 2, px, false, true)},
  };
  for (const auto& c : cases) {
    fixtures::write(dir / c.name, c.bytes);
    const DecodedImage from_file = decode_image_upright(dir / c.name);
    // Removed before the second decode, so the bytes in memory are the only source for both pixels
    // and orientation. The path then serves for its extension alone.
    std::filesystem::remove(dir / c.name);
    const DecodedImage from_bytes = decode_image_upright(c.bytes, dir / c.name);
    EXPECT_EQ(from_bytes.width, from_file.width) << c.name;
    EXPECT_EQ(from_bytes.height, from_file.height) << c.name;
    EXPECT_EQ(from_bytes.samples8, from_file.samples8) << c.name;
  }
  // turned.jpg is never written. The width of 2 shows that the orientation was found in the bytes,
  // since the stored picture is 4 wide.
  EXPECT_EQ(decode_image_upright(fixtures::jpeg(4, 2, px, fixtures::exif_block({.orientation = 6})),
                                 dir / "turned.jpg")
                .width,
            2u);
  // Even empty input goes to the Photoshop reader when the name says so, as the prefix of the
  // message shows.
  EXPECT_EQ(error_of([&] { decode_image_upright(Bytes{}, dir / "empty.psd"); }).rfind("psd: ", 0),
            0u);
  EXPECT_EQ(error_of([&] {
              decode_image_upright(Bytes{1, 2, 3}, dir / "x.bin");
            }),
            "unsupported image format");
}

TEST(IsDecodableImageExt, ByTheTextAfterTheLastDot) {
  // Text without a dot is taken whole, so a bare extension works. In "/a/b.psd/file" the text
  // after the last dot is "psd/file", which matches nothing. The list is narrower than what
  // open_image_any decodes: gif, exr and bmp are refused here.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/a/b/IMG_0001.HEIC", true},
      {"jfif", true},
      {"JPG", true},
      {"x.jpe", true},
      {"x.tiff", true},
      {"x.psb", true},
      {"/a/b/file.gif", false},
      {"/a/b.psd/file", false},
      {"x.exr", false},
      {"x.bmp", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(is_decodable_image_ext(text), expected) << text;
}

TEST(ExtensionLower, TextAfterTheLastDot) {
  // Only ASCII letters are lowered, so ÉÉ stays as it is. A byte that is not valid UTF-8 is
  // replaced by U+FFFD, whose encoding is EF BF BD. Slashes get no special treatment in the text
  // form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/IMG.JPG", "jpg"},  {"JPG", "jpg"},    {"/a/b.psd/file", "psd/file"},
      {"archive.tar.GZ", "gz"}, {"trailing.", ""}, {"x.\xFF", "\xEF\xBF\xBD"},
      {"/É/x.ÉÉ", "ÉÉ"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(extension_lower(text), expected) << text;
  EXPECT_EQ(extension_lower(std::filesystem::path("/x/Y.HeIc")), "heic");
}

} // namespace
} // namespace lumora::imaging
