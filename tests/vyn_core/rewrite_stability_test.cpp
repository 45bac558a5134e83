// Writing the same fields again must settle: a file that already holds them
// gets the same bytes from every further write, and readers see no change
// between the first write and the next.
//
// The first write into a file without XMP builds a fresh packet (one-line
// properties, field order); any later write replaces those properties
// through the merge, which renders them in its own multi-line form, newest
// first. So the first and second writes differ in layout, and from the
// second on the bytes are fixed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "readers.hpp"
#include "temp_home.hpp"
#include "vyn/merge.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;
namespace fx = lumora::imaging::fixtures;
using nlohmann::json;
using Kind = JpegMergeOutcome::Kind;

// The file after the writer has applied the outcome.
std::string write(const std::string& file, const std::vector<WriteField>& fields) {
  JpegMergeOutcome o = merge_fields_into_jpeg(file, fields);
  EXPECT_NE(o.kind, Kind::Failed) << o.error;
  if (o.kind == Kind::Rewrite) return str(o.bytes);
  std::string out = file;
  for (const auto& p : o.patches)
    out.replace(p.offset, p.bytes.size(), str(p.bytes));
  return out;
}

std::string exif() {
  return exif_segment(fx::exif_block(
      {.orientation = 1,
       .exif_entries = {{0x9003, 2, 20, std::string("2023:07:15 18:30:00\0", 20)}}}));
}

// Another tool's packet: two descriptions, attributes, a contact structure.
std::string foreign_xmp() {
  return xmp_segment(
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Other 2.1'>\n"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
      "   xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/' "
      "dc:format='image/jpeg'>\n"
      "  <dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>\n"
      "  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Old</rdf:li></rdf:Alt></dc:title>\n"
      "  <Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'>\n"
      "   <Iptc4xmpCore:CiAdrCity>Bergen</Iptc4xmpCore:CiAdrCity>\n"
      "  </Iptc4xmpCore:CreatorContactInfo>\n"
      " </rdf:Description>\n"
      " <rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
      "tiff:Make='Acme'/>\n"
      "</rdf:RDF>\n</x:xmpmeta>\n" +
      std::string(1500, ' ') + "\n<?xpacket end='w'?>");
}

std::string foreign_app13() {
  Bytes iim = write_iim_datasets({{1, 90, bytes("\x1B%G")},
                                  ds(2, 0, std::string("\0\x04", 2)),
                                  ds(2, 25, "old"),
                                  ds(2, 110, "Agency"),
                                  ds(2, 120, "Old caption")});
  return segment(0xED,
                 str(write_photoshop_irb({{0x03ED, {}, bytes(std::string(16, '\x01'))},
                                          {kIptcResourceId, {}, iim},
                                          {kIptcDigestResourceId, {}, md5_digest(as_text(iim))}})));
}

const std::vector<WriteField> kStablePeople = {
    {"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
    {"XMP-dc:Description", "Ann Lee and Bo Berg at the net", false},
    {"XMP-dc:Subject", "volleyball, final", true},
    {"XMP-photoshop:City", "Malm\xC3\xB6", false},
    {"XMP-dc:Title", "Final", false},
};
// No IIM twin; two of them share a namespace the foreign packet does not declare.
const std::vector<WriteField> kXmpOnly = {
    {"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
    {"XMP-iptcExt:Event", "Cup final", false},
    {"XMP-Lumora:CardFolder", "100ND850", false},
    {"XMP-iptcCore:CreatorCity", "Oslo", false},
};
// Blank values only remove.
const std::vector<WriteField> kClears = {
    {"XMP-dc:Subject", "", true},
    {"XMP-dc:Title", "", false},
    {"XMP-iptcCore:CreatorCity", "", false},
};

struct Case {
  const char* name;
  std::string file;
  std::vector<WriteField> fields;
};

std::vector<Case> cases() {
  const std::string camera = jpeg_with({app0(), exif()});
  const std::string foreign = jpeg_with({app0(), exif(), foreign_xmp()});
  const std::string foreign_iim = jpeg_with({exif(), foreign_xmp(), foreign_app13()});
  // The APP13 apart from the XMP forces a rewrite on the first IIM change.
  const std::string apart =
      jpeg_with({exif(), foreign_app13(), segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14)),
                 foreign_xmp()});
  return {
      {"no xmp, iim twins", camera, kStablePeople},
      {"no xmp, xmp only", camera, kXmpOnly},
      {"no xmp, only an iim block", jpeg_with({exif(), foreign_app13()}), kStablePeople},
      {"foreign xmp, iim twins", foreign, kStablePeople},
      {"foreign xmp, xmp only", foreign, kXmpOnly},
      {"foreign xmp and iim, iim twins", foreign_iim, kStablePeople},
      {"foreign xmp and iim, xmp only", foreign_iim, kXmpOnly},
      {"foreign xmp and iim apart", apart, kStablePeople},
      {"foreign xmp and iim, clearing", foreign_iim, kClears},
      {"no xmp, clearing", camera, kClears},
  };
}

TEST(RewriteStability, SecondWriteOfTheSameFieldsIsFinal) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string once = write(c.file, c.fields);
    const std::string twice = write(once, c.fields);
    const std::string thrice = write(twice, c.fields);
    EXPECT_TRUE(twice == thrice);
    EXPECT_FALSE(walk_jpeg_segments(twice).failed);
    // A third write costs no copy of the file: it lands in the old segments.
    JpegMergeOutcome third = merge_fields_into_jpeg(twice, c.fields);
    EXPECT_TRUE(third.kind == Kind::InPlace || third.kind == Kind::Unchanged) << int(third.kind);
  }
}

// What the first write shows, every later write shows, to both readers.
TEST(RewriteStability, ReadersSeeTheFirstWriteUnchangedByTheSecond) {
  lumora::testing::TempDir dir;
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string once = write(c.file, c.fields);
    const std::string twice = write(once, c.fields);
    std::filesystem::path a = dir / (std::to_string(n) + "a.jpg");
    std::filesystem::path b = dir / (std::to_string(n++) + "b.jpg");
    lumora::testing::write_file(a, once);
    lumora::testing::write_file(b, twice);
    json ja = exiftool(a), jb = exiftool(b);
    for (json* j : {&ja, &jb})
      for (auto it = j->begin(); it != j->end();)
        it = it.key().starts_with("System:") || it.key().starts_with("File:") ||
                     it.key() == "SourceFile"
                 ? j->erase(it)
                 : std::next(it);
    EXPECT_EQ(ja, jb);
    EXPECT_FALSE(ja.contains("ExifTool:Warning")) << ja.dump(1);
    EXPECT_EQ(exiv2(a), exiv2(b));
  }
}

} // namespace
} // namespace vyn
