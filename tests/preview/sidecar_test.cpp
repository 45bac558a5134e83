/*
 * Writes small XMP files into temporary folders and checks which sidecar is chosen for a photo and
 * which orientation is read from it. The photo itself is not created; its path serves to find the
 * sidecar. The attribute parser is also tested alone.
 */
#include <gtest/gtest.h>

#include "exif/xmp_sidecar.hpp"
#include "temp_home.hpp"

namespace lumora::exif {
namespace {

using lumora::testing::TempDir;
using lumora::testing::write_file;

// description has to close the start tag itself: it ends with '>' after the attributes, or begins
// with '>' and goes on with child elements.
std::string xmp(const std::string& description, const std::string& ns_decl = "") {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description " + ns_decl + " " +
         description + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// An unusable value is passed over and the search goes on, so '-6' followed by '2' gives 2. 0 and
// 9 are out of range.
TEST(SidecarOrientation, TableOfSidecars) {
  const std::string tiff_ns = "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'";
  struct Case {
    std::string text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {xmp("tiff:Orientation='6'>", tiff_ns), 6},
      {xmp("tiff:Orientation=\"6\">", tiff_ns), 6},
      {xmp("tiff:Orientation = '6' >", tiff_ns), 6},
      {xmp("><tiff:Orientation> 8 </tiff:Orientation>", tiff_ns), 8},
      {xmp("><tiff:Orientation/><tiff:Orientation>5</tiff:Orientation>", tiff_ns), 5},
      {xmp("t:Orientation='3' tiff:Orientation='6'>", "xmlns:t='http://ns.adobe.com/tiff/1.0/'"),
       3},
      {xmp("tiff:Orientation='7'>"), 7}, // no declaration: the prefix tiff
      {xmp("tiff:Orientation='+6'>", tiff_ns), 6},
      {xmp("tiff:Orientation='-6' tiff:Orientation='2'>", tiff_ns), 2},
      {xmp("tiff:Orientation='6.0'>", tiff_ns), std::nullopt},
      {xmp("tiff:Orientation='0'>", tiff_ns), std::nullopt},
      {xmp("tiff:Orientation='9'>", tiff_ns), std::nullopt},
      {xmp("tiff:Orientation='six'>", tiff_ns), std::nullopt},
      {xmp("tiff:OrientationX='6'>", tiff_ns), std::nullopt},
      {xmp("xtiff:Orientation='6'>", tiff_ns), std::nullopt},
      {xmp("tiff:Orientation='6>", tiff_ns), std::nullopt},
      {"tiff:Orientation='6'", std::nullopt}, // at the very start
      {xmp("exif:Flash='1'>", tiff_ns), std::nullopt},
  };
  for (const Case& c : cases) {
    // A new folder per case, so that no earlier sidecar can answer.
    TempDir dir;
    write_file(dir / "IMG_1.xmp", c.text);
    EXPECT_EQ(xmp_sidecar_orientation_read(dir / "IMG_1.NEF"), c.want) << c.text;
  }
}

TEST(SidecarOrientation, CandidatesInOrderAndNoneWithoutSidecar) {
  TempDir dir;
  EXPECT_FALSE(xmp_sidecar_orientation_read(dir / "IMG_2.CR3"));
  write_file(dir / "IMG_2.CR3.xmp", xmp("tiff:Orientation='3'>"));
  EXPECT_EQ(xmp_sidecar_orientation_read(dir / "IMG_2.CR3"), 3u);
  // With both files present IMG_2.xmp wins over IMG_2.CR3.xmp, so the value changes from 3 to 8.
  write_file(dir / "IMG_2.xmp", xmp("tiff:Orientation='8'>"));
  EXPECT_EQ(xmp_sidecar_find(dir / "IMG_2.CR3"), dir / "IMG_2.xmp");
  EXPECT_EQ(xmp_sidecar_orientation_read(dir / "IMG_2.CR3"), 8u);
}

TEST(AttrValue, QuotesAndSpacing) {
  // The input is the text right after the attribute name; '=' and matching quotes are required,
  // and the other quote character may occur inside.
  EXPECT_EQ(xmp_attr_value(" = 'a b'"), "a b");
  EXPECT_EQ(xmp_attr_value("=\"x'y\""), "x'y");
  EXPECT_FALSE(xmp_attr_value("'6'"));
  EXPECT_FALSE(xmp_attr_value("=6"));
  EXPECT_FALSE(xmp_attr_value("='6"));
}

} // namespace
} // namespace lumora::exif
