/*
 * Runs the directory reader over hand-built input, once through a JPEG on disk and once through
 * raw TIFF bytes in memory. The first test takes its files from the fixtures' exif_block, so
 * writer and reader are checked against each other in both byte orders. The second feeds damaged
 * headers, which must give no result, and one dangling pointer, which must cost only the directory
 * behind it.
 */
#include "exif/exif_block.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "temp_home.hpp"

namespace lumora::exif {
namespace {

using imaging::fixtures::Bytes;
using lumora::testing::TempDir;

TEST(ExifDirectories, InteroperabilityIndexFromTheSameReader) {
  TempDir dir;
  const Bytes px(2 * 2 * 3, 0);
  struct Case {
    std::string index;
    bool little_endian;
  };
  // "R03" fits inside its entry; the longer text lies outside it.
  for (const Case& c : {Case{"R03", true}, Case{"R03", false}, Case{"THM long", true}}) {
    namespace fx = imaging::fixtures;
    fx::write(dir / "a.jpg", fx::jpeg(2, 2, px,
                                      fx::exif_block({.orientation = 3,
                                                      .interop_index = c.index,
                                                      .little_endian = c.little_endian})));
    auto dirs = read_exif_directories(dir / "a.jpg");
    ASSERT_TRUE(dirs.has_value()) << c.index;
    // find answers null for an absent field, so the ASSERT has to come before the dereference
    // below.
    const TiffField* index = dirs->find(Ifd::Interop, kTagInteropIndex);
    ASSERT_NE(index, nullptr) << c.index;
    EXPECT_EQ(index->ascii_strings(), std::vector<std::string>{c.index});
    ASSERT_NE(dirs->find(Ifd::Primary, kTagOrientation), nullptr);
    EXPECT_EQ(dirs->find(Ifd::Primary, kTagOrientation)->first_unsigned(), 3u);
    // Tag 1 of the primary directory is a different field.
    EXPECT_EQ(dirs->find(Ifd::Primary, kTagInteropIndex), nullptr);
  }
}

TEST(ExifDirectories, BrokenStructuresAnswerNothing) {
  const std::vector<Bytes> cases = {
      {},
      {'I', 'I', 42, 0},                   // no IFD offset
      {'I', 'I', 43, 0, 8, 0, 0, 0},       // not 42
      {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 5}, // 5 entries announced, none present
      {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Bytes& b : cases) {
    EXPECT_FALSE(parse_tiff_directories(MemorySource(b)).has_value())
        << ::testing::PrintToString(b);
  }
  // An Exif pointer to nowhere leaves the primary fields usable.
  Bytes b = {'I', 'I', 42, 0, 8, 0,    0,    0, 1, 0, 0x69, 0x87, 4,
             0,   1,   0,  0, 0, 0xFF, 0xFF, 0, 0, 0, 0,    0,    0};
  // The pointer entry's value FF FF 00 00 reads as offset 65535, far past the 26 bytes of b; the
  // entry itself must still be found.
  auto dirs = parse_tiff_directories(MemorySource(b));
  ASSERT_TRUE(dirs.has_value());
  EXPECT_NE(dirs->find(Ifd::Primary, kTagExifIfd), nullptr);
  EXPECT_EQ(dirs->find(Ifd::Interop, kTagInteropIndex), nullptr);
}

} // namespace
} // namespace lumora::exif
