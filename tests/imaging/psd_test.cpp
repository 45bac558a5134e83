/*
 * Small Photoshop documents are built in memory, written to a temporary folder and read back
 * through read_layered_composite, so each case checks the reader against a real file on disk. The
 * cases change one thing at a time, such as a header field, the compression or the row data, and
 * compare interleaved RGB pixels or the exact error text. Documents with bad headers start from a
 * valid one that is patched at fixed offsets. The walk over image resource blocks is tested on
 * byte sections directly, without a file.
 */
#include "imaging/psd.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

using fixtures::Bytes;
using fixtures::PsdDoc;
using lumora::testing::TempDir;

// Reads the document, answering its pixels or its error text.
struct Outcome {
  Bytes pixels;
  std::string error;
};

// A DecodeError becomes text with empty pixels, so a table of cases can compare both members
// whether the read succeeds or fails. Another exception type is not caught and fails the test.
Outcome read_doc(const Bytes& bytes) {
  TempDir dir;
  fixtures::write(dir / "doc.psd", bytes);
  try {
    Rgb8Image img = read_layered_composite(dir / "doc.psd");
    EXPECT_EQ(img.pixels.size(), std::size_t(img.width) * img.height * 3);
    return {img.pixels, ""};
  } catch (const DecodeError& e) {
    return {{}, e.what()};
  }
}

// Splits each sample high byte first, as the format stores 16-bit data: 257 becomes 1, 1 and 128
// becomes 0, 128.
Bytes be16(const std::vector<std::uint16_t>& values) {
  Bytes out;
  for (auto v : values)
    out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  return out;
}

// One plane per channel, read downwards: the four pixels are red, green, blue and white. No two
// planes are equal, so swapped channels or a wrong interleaving would show in kRgbPixels.
const std::vector<Bytes> kRgbPlanes = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
const Bytes kRgbPixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

TEST(LayeredComposite, RawAndRunLengthVersionsOneAndTwoDecodeAlike) {
  for (int version : {1, 2}) {
    for (int compression : {0, 1}) {
      // Both versions and both compressions share the same planes, so one expected result serves
      // all of them. The layer count set below is positive, which leaves the composite without
      // transparency.
      PsdDoc psd_doc{.version = version,
                     .width = 2,
                     .height = 2,
                     .compression = compression,
                     .planes = kRgbPlanes};
      EXPECT_EQ(read_doc(fixtures::psd(psd_doc)).pixels, kRgbPixels)
          << "version " << version << " compression " << compression;
      // With a layer section present the composite is found after it all the same.
      psd_doc.layer_count = 3;
      EXPECT_EQ(read_doc(fixtures::psd(psd_doc)).pixels, kRgbPixels)
          << "version " << version << " compression " << compression << " with layers";
    }
  }
}

TEST(LayeredComposite, ColourModesDepthsAndTransparency) {
  // Alpha for the 2 x 2 picture. Over white, pixel 0 vanishes to 255, 255, 255, and the blue pixel
  // with alpha 128 gets 255 * 127 / 255 = 127 in red and green. The same plane is ignored when the
  // layer count is positive.
  const Bytes rgba_alpha = {0, 255, 128, 255};
  struct Case {
    const char* name;
    PsdDoc psd_doc;
    Bytes expected;
  };
  // 16-bit samples scale by 257, so 257 gives 1 and 128, just under half a step, gives 0. A
  // negative layer count makes the extra channel transparency, but with one grey channel there is
  // none to use and 9 stays 9. CMYK is stored inverted, 255 meaning no ink: 255, 0, 128 with black
  // at 255 passes through unchanged, while black at 0 gives black.
  const std::vector<Case> cases = {
      {"16-bit rounding",
       {.width = 3,
        .height = 1,
        .depth = 16,
        .planes = {be16({65535, 257, 128}), be16({0, 0, 0}), be16({0, 0, 0})}},
       {255, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"fourth channel, negative layer count",
       {.channels = 4,
        .width = 2,
        .height = 2,
        .layer_count = -1,
        .planes = {kRgbPlanes[0], kRgbPlanes[1], kRgbPlanes[2], rgba_alpha}},
       {255, 255, 255, 0, 255, 0, 127, 127, 255, 255, 255, 255}},
      {"fourth channel, positive layer count",
       {.channels = 4,
        .width = 2,
        .height = 2,
        .layer_count = 1,
        .planes = {kRgbPlanes[0], kRgbPlanes[1], kRgbPlanes[2], rgba_alpha}},
       kRgbPixels},
      {"grey with alpha",
       {.channels = 2,
        .width = 2,
        .height = 1,
        .mode = 1,
        .layer_count = -2,
        .planes = {{0, 0}, {0, 255}}},
       {255, 255, 255, 0, 0, 0}},
      {"grey, one channel, negative count",
       {.channels = 1, .width = 2, .height = 1, .mode = 1, .layer_count = -2, .planes = {{0, 9}}},
       {0, 0, 0, 9, 9, 9}},
      {"duotone",
       {.channels = 2, .width = 1, .height = 1, .mode = 8, .planes = {{77}, {1}}},
       {77, 77, 77}},
      {"cmyk",
       {.channels = 4,
        .width = 3,
        .height = 1,
        .mode = 4,
        .planes = {{255, 9, 255}, {255, 9, 0}, {255, 9, 128}, {255, 0, 255}}},
       {255, 255, 255, 0, 0, 0, 255, 0, 128}},
  };
  for (const auto& c : cases) {
    for (int compression : {0, 1}) {
      PsdDoc psd_doc = c.psd_doc;
      psd_doc.compression = compression;
      Outcome out = read_doc(fixtures::psd(psd_doc));
      EXPECT_EQ(out.error, "") << c.name;
      EXPECT_EQ(out.pixels, c.expected) << c.name << " compression " << compression;
    }
  }
}

// A 4 x 1 grey run-length document whose only row is the given PackBits data.
Bytes grey_rle_row(const Bytes& packed) {
  Bytes doc = fixtures::psd({.channels = 1, .width = 4, .height = 1, .mode = 1});
  doc.resize(doc.size() - 2); // drop the compression field
  // Compression 1, then the one row's byte count as a 16-bit number. The high byte is fixed at 0,
  // so packed may hold at most 255 bytes.
  doc.insert(doc.end(), {0, 1, 0, std::uint8_t(packed.size())});
  doc.insert(doc.end(), packed.begin(), packed.end());
  return doc;
}

TEST(LayeredComposite, PackBitsRows) {
  struct Case {
    Bytes packed;
    Bytes pixels;
    std::string error;
  };
  // A count byte n below 128 copies the next n + 1 bytes, one above 128 repeats the next byte 257
  // - n times, and 128 does nothing. So 254, 7, 0, 8 gives three 7s and one 8, which fills the row
  // of four, while 252 asks for five and is refused.
  const std::vector<Case> cases = {
      {{128, 3, 1, 2, 3, 4}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, ""},
      {{254, 7, 0, 8}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8}, ""},
      {{253, 7, 0, 8}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, ""},          // full row: rest ignored
      {{3, 1, 2, 3, 4, 99, 99}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, ""}, // extra input ignored
      {{1, 1, 2, 3, 9}, {}, "psd: corrupt RLE row"},    // literal asks for more than remains
      {{4, 1, 2, 3, 4, 5}, {}, "psd: corrupt RLE row"}, // literal longer than the row
      {{252, 7}, {}, "psd: corrupt RLE row"},           // run longer than the row
      {{1, 1, 2, 255}, {}, "psd: corrupt RLE row"},     // run byte missing
      {{1, 1, 2}, {}, "psd: short RLE row"},
  };
  for (const auto& c : cases) {
    Outcome out = read_doc(grey_rle_row(c.packed));
    EXPECT_EQ(out.error, c.error) << ::testing::PrintToString(c.packed);
    EXPECT_EQ(out.pixels, c.pixels) << ::testing::PrintToString(c.packed);
  }
}

// The edits rely on fixed offsets: version at 4, channels at 12, height at 14, width at 18, depth
// at 22 and mode at 24. The three sections after the 26-byte header are empty, so their lengths
// sit at 26, 30 and 34 and the compression at 38.
Bytes with_header(std::function<void(Bytes&)> edit) {
  Bytes doc = fixtures::psd({.width = 2, .height = 2, .planes = kRgbPlanes});
  edit(doc);
  return doc;
}

// Overwrites n bytes in place, most significant first: value 3 over 2 bytes is 0, 3. The vector
// does not grow, so at + n must lie within it, and n may be at most 8.
void put_be(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    b[at + i] = std::uint8_t(v >> (8 * (n - 1 - i)));
}

TEST(LayeredComposite, ErrorTexts) {
  struct Case {
    const char* name;
    Bytes doc;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"signature", with_header([](Bytes& b) { b[0] = 'X'; }), "psd: not a Photoshop file"},
      {"short file", Bytes{'8', 'B', 'P', 'S', 0, 1}, "psd: truncated (unexpected end of file)"},
      {"version", with_header([](Bytes& b) { put_be(b, 4, 3, 2); }), "psd: unknown version 3"},
      {"mode", with_header([](Bytes& b) { put_be(b, 24, 2, 2); }),
       "psd: color mode 2 is not supported"},
      {"lab", with_header([](Bytes& b) { put_be(b, 24, 9, 2); }),
       "psd: color mode 9 is not supported"},
      {"depth", with_header([](Bytes& b) { put_be(b, 22, 32, 2); }),
       "psd: 32-bit depth is not supported"},
      {"empty", with_header([](Bytes& b) { put_be(b, 18, 0, 4); }), "psd: empty image"},
      {"ceiling", with_header([](Bytes& b) { put_be(b, 18, 40001, 4); }),
       "psd: 40001x2 is over the decode ceiling"},
      {"channels", with_header([](Bytes& b) { put_be(b, 12, 2, 2); }),
       "psd: fewer channels than the color mode needs"},
      {"section past the end", with_header([](Bytes& b) { put_be(b, 30, 1000, 4); }),
       "psd: truncated"},
      {"compression", with_header([](Bytes& b) { put_be(b, 38, 2, 2); }),
       "psd: compression 2 is not supported"},
      {"raw data short", with_header([](Bytes& b) { b.resize(b.size() - 1); }),
       "psd: truncated (unexpected end of file)"},
      {"length overflow",
       [] {
         // Version 2 stores the layer section's length in 8 bytes instead of 4, so all ones there
         // overflows when added to a file position.
         Bytes b = fixtures::psd({.version = 2, .width = 2, .height = 2, .planes = kRgbPlanes});
         put_be(b, 34, ~std::uint64_t(0), 8);
         return b;
       }(),
       "psd: section length overflows"},
      {"memory ceiling", with_header([](Bytes& b) {
         put_be(b, 14, 40000, 4);
         put_be(b, 18, 40000, 4);
       }),
       "psd: image is over the decode memory ceiling"},
      // 12000 x 12000 passes the ceiling; its row table is then larger than the file.
      {"table past the end", with_header([](Bytes& b) {
         put_be(b, 14, 12000, 4);
         put_be(b, 18, 12000, 4);
         put_be(b, 38, 1, 2);
       }),
       "psd: truncated"},
      {"implausible row", grey_rle_row({0, 1}) /* patched below */, "psd: implausible row length"},
  };
  // Taken by value because the table is const and one case has its document replaced below.
  for (auto c : cases) {
    if (std::string(c.name) == "implausible row") {
      // The 4-byte row's count says 200, over min(2 * 4 + 64, file size).
      Bytes packed(200, 0);
      c.doc = grey_rle_row(packed);
    }
    EXPECT_EQ(read_doc(c.doc).error, c.error) << c.name;
  }
  TempDir dir;
  const std::string missing = (dir / "none.psd").string();
  try {
    read_layered_composite(missing);
    ADD_FAILURE() << "opened a missing file";
  } catch (const DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "psd: open " + missing + ": No such file or directory");
  }
}

// The name has a length byte in front, and name and data are each padded to an even size. The
// stored data length leaves the padding out, so a walker has to round it up to reach the next
// block. With name "ab" and three data bytes both pads are used, for 18 bytes in all.
Bytes resource(std::uint16_t id, const std::string& name, const Bytes& data) {
  Bytes out = {
      '8', 'B', 'I', 'M', std::uint8_t(id >> 8), std::uint8_t(id), std::uint8_t(name.size())};
  for (char c : name)
    out.push_back(std::uint8_t(c));
  if ((name.size() + 1) % 2) out.push_back(0);
  std::uint32_t d = std::uint32_t(data.size());
  out.insert(out.end(),
             {std::uint8_t(d >> 24), std::uint8_t(d >> 16), std::uint8_t(d >> 8), std::uint8_t(d)});
  out.insert(out.end(), data.begin(), data.end());
  if (d % 2) out.push_back(0);
  return out;
}

TEST(FindImageResource, WalksTheBlocks) {
  // The odd sizes put a pad after both name and data, so the second block is found only if both
  // are skipped.
  Bytes first = resource(1005, "ab", {1, 2, 3});
  Bytes second = resource(kResourceIccProfile, "", {9, 8, 7, 6});
  Bytes section = first;
  section.insert(section.end(), second.begin(), second.end());
  EXPECT_EQ(find_image_resource(section, kResourceIccProfile), Bytes({9, 8, 7, 6}));
  EXPECT_EQ(find_image_resource(section, 1005), Bytes({1, 2, 3}));
  EXPECT_EQ(find_image_resource(section, 1036), std::nullopt);

  Bytes bad = section;
  bad[0] = 'X'; // a broken first signature ends the walk
  EXPECT_EQ(find_image_resource(bad, kResourceIccProfile), std::nullopt);
  Bytes cut(section.begin(), section.end() - 2); // the second block's data runs past the end
  EXPECT_EQ(find_image_resource(cut, kResourceIccProfile), std::nullopt);
  EXPECT_EQ(find_image_resource({}, kResourceIccProfile), std::nullopt);
}

TEST(LayeredComposite, EmbeddedResourcesAreSkipped) {
  PsdDoc psd_doc{.width = 2, .height = 2, .planes = kRgbPlanes};
  // 300 bytes of data need more than one byte of the length field, and the pixels must still be
  // found after them.
  psd_doc.resources = resource(kResourceIccProfile, "", Bytes(300, 5));
  EXPECT_EQ(read_doc(fixtures::psd(psd_doc)).pixels, kRgbPixels);
}

} // namespace
} // namespace lumora::imaging
