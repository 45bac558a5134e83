// Which profile a rendered JPEG carries, and how it is spliced in.
#include <cstring>

#include <gtest/gtest.h>

#include "imaging/icc.hpp"
#include "imaging/jpeg_output.hpp"
#include "preview_fixtures.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

namespace pf = preview_fixtures;
using fixtures::Bytes;
using lumora::testing::TempDir;

Bytes small_jpeg(const Bytes& exif = {}) {
  return fixtures::jpeg(8, 6, pf::solid_rgb(8, 6, 200, 100, 50), exif);
}

// The APP2 ICC segments of a JPEG, in file order: (length, sequence, count, data size).
struct Segment {
  std::size_t length;
  int seq, count;
};
// Walks the segments from just after the two-byte start marker up to the start of scan (0xDA),
// past which the data no longer comes in length-prefixed segments.
std::vector<Segment> icc_segments(const Bytes& jpeg) {
  std::vector<Segment> out;
  for (std::size_t p = 2; p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA;) {
    const std::size_t len = std::size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
    // Twelve bytes are compared, so the zero that ends the identifier counts as well.
    if (jpeg[p + 1] == 0xE2 && std::memcmp(&jpeg[p + 4], "ICC_PROFILE", 12) == 0) {
      // Marker (2), length (2) and identifier (12) put the sequence number at offset 16 and the
      // count at 17.
      out.push_back({len, jpeg[p + 16], jpeg[p + 17]});
    }
    // The stored length includes its own two bytes but not the marker, hence 2 + len.
    p += 2 + len;
  }
  return out;
}

TEST(SourceProfile, ChunksAreJoinedBySequenceNumberNotFileOrder) {
  TempDir dir;
  const Bytes a(100, 'a'), b(100, 'b'), c(50, 'c');
  // The file holds the chunks as 2, 1, 3; the profile must come back as a, b, c, 250 bytes in all.
  Bytes jpeg = pf::jpeg_with_icc_chunks(small_jpeg(), {{2, b}, {1, a}, {3, c}}, 3);
  // A multi-picture APP2 segment next to them contributes nothing.
  const Bytes mpf = {0xFF, 0xE2, 0x00, 0x0A, 'M', 'P', 'F', 0, 1, 2, 3, 4};
  // The segment goes right after the start marker, ahead of the ICC ones, so the reader has to
  // step over it. Its length of 10 covers the two length bytes and eight of payload.
  jpeg.insert(jpeg.begin() + 2, mpf.begin(), mpf.end());
  fixtures::write(dir / "x.jpg", jpeg);
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), c.begin(), c.end());
  EXPECT_EQ(read_source_icc_profile(dir / "x.jpg"), want);
}

// Each of these is "no profile" and not an error, including the file that does not exist.
TEST(SourceProfile, NoneWithoutChunksOrForNonJpegs) {
  TempDir dir;
  fixtures::write(dir / "plain.jpg", small_jpeg());
  fixtures::write(dir / "text.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '!', '!'});
  EXPECT_FALSE(read_source_icc_profile(dir / "plain.jpg"));
  EXPECT_FALSE(read_source_icc_profile(dir / "text.jpg"));
  EXPECT_FALSE(read_source_icc_profile(dir / "missing.jpg"));
  // The extension decides: a JPEG named .psd is not scanned as a JPEG.
  fixtures::write(dir / "x.psd", pf::jpeg_with_icc_chunks(small_jpeg(), {{1, Bytes(200, 1)}}, 1));
  EXPECT_FALSE(read_source_icc_profile(dir / "x.psd"));
}

TEST(SourceProfile, LayeredDocumentsOnlyGiveRgbProfilesOfRgbDocuments) {
  TempDir dir;
  auto resource = [](const Bytes& data) {
    // One Photoshop resource block: signature, id 0x040F, an empty name padded to two bytes, a
    // big-endian size, then the data padded to an even length. The size field leaves out the
    // padding byte.
    Bytes r = {'8', 'B', 'I', 'M', 0x04, 0x0F, 0, 0};
    for (int s = 24; s >= 0; s -= 8)
      r.push_back(std::uint8_t(data.size() >> s));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() % 2) r.push_back(0);
    return r;
  };
  const Bytes rgb_profile = pf::fake_profile(300, "RGB ");
  // Mode 3 is RGB and 4 is CMYK. Only the first case has an RGB document, an RGB profile and
  // enough bytes; each of the others breaks one of these. The 100 bytes of the last are fewer than
  // the 128 of an ICC header.
  struct Case {
    const char* name;
    std::uint16_t mode, channels;
    Bytes profile;
    bool found;
  } cases[] = {
      {"rgb.psd", 3, 3, rgb_profile, true},
      {"cmyk.psd", 4, 4, rgb_profile, false},
      {"grey-profile.psd", 3, 3, pf::fake_profile(300, "GRAY"), false},
      {"short.psd", 3, 3, pf::fake_profile(100, "RGB "), false},
  };
  for (const Case& c : cases) {
    // One plane per channel, with four samples for the 2 × 2 pixels.
    std::vector<Bytes> planes(c.channels, Bytes(4, 9));
    fixtures::write(dir / c.name, fixtures::psd({.channels = c.channels,
                                                 .width = 2,
                                                 .height = 2,
                                                 .mode = c.mode,
                                                 .planes = planes,
                                                 .resources = resource(c.profile)}));
    auto got = read_source_icc_profile(dir / c.name);
    EXPECT_EQ(got.has_value(), c.found) << c.name;
    if (c.found && got) {
      EXPECT_EQ(*got, c.profile);
    }
  }
}

TEST(SourceProfile, OversizedResourceSectionIsNotRead) {
  TempDir dir;
  Bytes head = fixtures::psd({.width = 1, .height = 1, .planes = {{1}, {2}, {3}}});
  head.resize(26 + 4); // header and an empty colour mode section
  // 40 MiB, written below as the big-endian length of the resource section.
  const std::uint32_t n = 40u << 20;
  for (int s = 24; s >= 0; s -= 8)
    head.push_back(std::uint8_t(n >> s));
  fixtures::write(dir / "big.psd", head);
  // The file really is as long as the section claims, so it is the size of the section that gets
  // it refused and not a cut-off file.
  std::filesystem::resize_file(dir / "big.psd", head.size() + n + 64); // sparse
  EXPECT_FALSE(read_source_icc_profile(dir / "big.psd"));
}

TEST(AdobeRgb, MarkedByR03InJpgAndJpegFilesOnly) {
  TempDir dir;
  // The extension is matched without regard to case, but .jpe and .jfif do not count. The index is
  // trimmed, so " R03 " is still a match, while R98 is not.
  struct Case {
    const char* name;
    const char* index;
    bool tagged;
  } cases[] = {
      {"a.jpg", "R03", true},   {"a.JPEG", "R03", true}, {"b.jpe", "R03", false},
      {"c.jfif", "R03", false}, {"d.jpg", "R98", false}, {"e.jpg", " R03 ", true},
  };
  for (const Case& c : cases) {
    fixtures::write(dir / c.name, small_jpeg(fixtures::exif_block(
                                      {.orientation = std::nullopt, .interop_index = c.index})));
    EXPECT_EQ(is_adobe_rgb_tagged(dir / c.name), c.tagged) << c.name << " " << c.index;
    const auto profile = output_icc_profile(dir / c.name);
    EXPECT_EQ(profile.has_value(), c.tagged) << c.name;
    if (c.tagged && profile) {
      EXPECT_EQ(profile, system_adobe_rgb_profile());
    }
  }
  // The machine running the test must have an Adobe RGB profile installed; without one the test
  // stops here.
  ASSERT_TRUE(system_adobe_rgb_profile());
  EXPECT_EQ(icc_colour_space(*system_adobe_rgb_profile()), kIccRgb);
}

TEST(OutputProfile, OwnRgbProfileWinsAndOthersAreNotEmbeddedInRgbOutput) {
  TempDir dir;
  const Bytes exif = fixtures::exif_block({.orientation = std::nullopt, .interop_index = "R03"});
  const Bytes rgb = pf::fake_profile(500, "RGB ");
  // This file has both the R03 mark and a profile of its own, and the profile is the one that
  // counts.
  fixtures::write(dir / "own.jpg", pf::jpeg_with_icc_chunks(small_jpeg(exif), {{1, rgb}}, 1));
  EXPECT_EQ(output_icc_profile(dir / "own.jpg"), rgb);
  // A CMYK source's profile would misdescribe the RGB preview.
  fixtures::write(dir / "cmyk.jpg",
                  pf::jpeg_with_icc_chunks(small_jpeg(), {{1, pf::fake_profile(500, "CMYK")}}, 1));
  EXPECT_FALSE(output_icc_profile(dir / "cmyk.jpg"));
}

// A segment length has 16 bits, at most 65,535. Taking off 2 length bytes, 12 of identifier, and
// the sequence and count bytes leaves 65,519 for the profile. One byte more opens a second segment
// of length 16 + 1 = 17.
TEST(EncodeWithIcc, SegmentBoundaryAt65519Bytes) {
  struct Case {
    std::size_t profile;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {1, {17}},
      {65519, {65535}},
      {65520, {65535, 17}},
      {65519 * 3 + 2, {65535, 65535, 65535, 18}},
  };
  const Rgb8Image image{8, 6, pf::solid_rgb(8, 6, 10, 20, 30)};
  TempDir dir;
  for (const Case& c : cases) {
    const Bytes profile = pf::fake_profile(c.profile, "RGB ");
    const Bytes jpeg = encode_jpeg_with_icc(image, 80, profile);
    auto segs = icc_segments(jpeg);
    // An assertion, because the loop below indexes the expected lengths by segment.
    ASSERT_EQ(segs.size(), c.lengths.size()) << c.profile;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      EXPECT_EQ(segs[i].length, c.lengths[i]);
      EXPECT_EQ(segs[i].seq, int(i + 1));
      EXPECT_EQ(segs[i].count, int(segs.size()));
    }
    fixtures::write(dir / "out.jpg", jpeg);
    // Reading the file back joins the chunks again, so writer and reader are held to the same
    // split. Even the one-byte profile returns unchanged.
    EXPECT_EQ(read_source_icc_profile(dir / "out.jpg"), profile) << c.profile;
  }
}

TEST(EncodeWithIcc, ProfileIsOneSpliceRightAfterStartOfImage) {
  const Rgb8Image image{16, 16, pf::solid_rgb(16, 16, 90, 160, 220)};
  // Large enough for two segments, with 65,519 and 4,481 bytes of profile.
  const Bytes profile = pf::fake_profile(70000, "RGB ");
  const Bytes plain = encode_jpeg_with_icc(image, 85, {});
  const Bytes with = encode_jpeg_with_icc(image, 85, profile);
  const Bytes segments = icc_app2_segments(profile);
  // The three comparisons after this one rely on the sizes matching: start marker, then the
  // segments, then the rest of the plain file byte for byte.
  ASSERT_EQ(with.size(), plain.size() + segments.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 2, with.begin()));
  EXPECT_TRUE(std::equal(segments.begin(), segments.end(), with.begin() + 2));
  EXPECT_TRUE(std::equal(plain.begin() + 2, plain.end(), with.begin() + 2 + segments.size()));
  // More than 255 chunks: the JPEG goes without a profile.
  EXPECT_EQ(encode_jpeg_with_icc(image, 85, Bytes(65519 * 255 + 1, 1)), plain);
}

TEST(EncodeWithIcc, PlainConversionAndQualityClamp) {
  // Alpha is dropped, not composited: a transparent pixel keeps its colour.
  DecodedImage rgba{4, 4, PixelLayout::Rgba8, {}, {}};
  // Sixteen blue pixels with alpha 0. Compositing them would let the background through.
  for (int i = 0; i < 16; ++i)
    rgba.samples8.insert(rgba.samples8.end(), {0, 0, 255, 0});
  const Bytes jpeg = encode_jpeg_with_icc(rgba, 100, {});
  const DecodedImage back = decode_image_bytes(jpeg);
  // Limits and not exact values, since JPEG is lossy even at quality 100.
  EXPECT_LT(back.samples8[0], 10);
  EXPECT_GT(back.samples8[2], 240);
  const Rgb8Image image{8, 8, pf::solid_rgb(8, 8, 1, 2, 3)};
  // Quality is clamped to 1 to 100, so 0 gives the same bytes as 1, and 300 the same as 100.
  EXPECT_EQ(encode_jpeg_with_icc(image, 0, {}), encode_jpeg_with_icc(image, 1, {}));
  EXPECT_EQ(encode_jpeg_with_icc(image, 300, {}), encode_jpeg_with_icc(image, 100, {}));
  try {
    // An image without pixels is an error, not an empty file.
    encode_jpeg_with_icc(Rgb8Image{}, 80, {});
    FAIL();
  } catch (const JpegEncodeError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("encode jpeg: ")) << e.what();
  }
}

} // namespace
} // namespace lumora::imaging
