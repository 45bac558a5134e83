/*
 * Runs merge_fields_into_jpeg on small JPEGs put together from hand-made segments and checks both
 * the kind of outcome and the bytes that follow from it. An InPlace outcome holds patches to lay
 * over the input, a Rewrite holds a whole new file, and a failure holds an error code. applied()
 * turns either success into the finished file, from which only_packet() and iim_of() read the XMP
 * and the IIM back.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "vyn/merge.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;
namespace fx = lumora::imaging::fixtures;
using Kind = JpegMergeOutcome::Kind;

const std::string kDc = "http://purl.org/dc/elements/1.1/";

std::string padded_packet(std::size_t padding, std::string_view content = "") {
  // The two spaces before the tag matter: TrailerTextInsideTheBodyTakesNoPadding searches for them
  // to find its insertion point.
  std::string p = xmp_packet_head() + "  <rdf:Description rdf:about='' xmlns:dc='" + kDc + "'>\n" +
                  std::string(content) + "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  return set_packet_padding(p + "<?xpacket end='w'?>", padding);
}

// `file` is a copy that gets edited. Each patch replaces as many bytes as it brings, so the length
// stays the same and the offsets of later patches still hold. With no patches the input comes back
// as it was.
std::string applied(std::string file, const JpegMergeOutcome& o) {
  if (o.kind == Kind::Rewrite) return str(o.bytes);
  for (const auto& p : o.patches)
    file.replace(p.offset, p.bytes.size(), str(p.bytes));
  return file;
}

// EXIF shares marker 0xE1, so the signature is what tells XMP apart. Returns the packet without
// its padding, an empty string if there is none, and the last one if there are several.
std::string only_packet(std::string_view jpeg) {
  std::string found;
  for (const auto& [marker, payload] : segments_of(jpeg))
    if (marker == 0xE1 && payload.starts_with(kXmpSignature))
      found = strip_packet_padding(payload.substr(kXmpSignature.size()));
  return found;
}

// Reads the first APP13 that has an IPTC resource. An empty result can mean no APP13, an
// unreadable resource block or a block without IPTC data.
std::vector<IimDataset> iim_of(std::string_view jpeg) {
  for (const auto& [marker, payload] : segments_of(jpeg)) {
    if (marker != 0xED) continue;
    auto res = parse_photoshop_irb(payload);
    if (!res) return {};
    for (const auto& r : *res)
      if (r.id == kIptcResourceId) return *parse_iim_datasets(as_text(r.data));
  }
  return {};
}

std::string app13_with(const std::vector<IimDataset>& d) {
  return segment(0xED, str(write_photoshop_irb({{kIptcResourceId, {}, write_iim_datasets(d)}})));
}

TEST(JpegMerge, InPlaceWhenThePaddingHoldsTheGrowth) {
  const std::string xmp = xmp_segment(padded_packet(2000));
  const std::string file = jpeg_with({app0(), xmp});
  const std::vector<WriteField> fields = {{"XMP-Lumora:CardFolder", std::string(60, 'c'), false}};
  auto o = merge_fields_into_jpeg(file, fields);
  ASSERT_EQ(o.kind, Kind::InPlace) << o.error;
  ASSERT_EQ(o.patches.size(), 1u);
  // The 2 is the SOI marker; app0() includes its own marker and length bytes, so its size is that
  // of the whole first segment.
  EXPECT_EQ(o.patches[0].offset, 2 + app0().size());
  EXPECT_EQ(o.patches[0].bytes.size(), xmp.size());
  std::string out = applied(file, o);
  EXPECT_NE(only_packet(out).find(std::string(60, 'c')), std::string::npos);
  EXPECT_TRUE(out.ends_with(image_data()));
  // Only the XMP segment's bytes changed.
  EXPECT_EQ(out.size(), file.size());
  EXPECT_EQ(out.substr(0, 2 + app0().size()), file.substr(0, 2 + app0().size()));

  // Growth beyond the padding rewrites, with 4,096 bytes of fresh padding.
  o = merge_fields_into_jpeg(file, {{"XMP-Lumora:CardFolder", std::string(2100, 'c'), false}});
  ASSERT_EQ(o.kind, Kind::Rewrite) << o.error;
  out = applied(file, o);
  auto segs = segments_of(out);
  ASSERT_EQ(segs.size(), 2u);
  // Read raw, since only_packet() would strip the padding that the next line measures.
  std::string packet = segs[1].second.substr(kXmpSignature.size());
  EXPECT_EQ(packet.size(), only_packet(out).size() + 4096);
  EXPECT_TRUE(out.ends_with(image_data()));
}

TEST(JpegMerge, AdjacentApp13GoesIntoTheSameRegion) {
  const std::string app13 = app13_with({ds(2, 120, "old caption")});
  // The APP13 comes first and touches the XMP, so one patch starting at offset 2 can replace both.
  // The XMP padding takes up any difference in length.
  const std::string file = jpeg_with({app13, xmp_segment(padded_packet(2000))});
  auto o = merge_fields_into_jpeg(file, {{"XMP-dc:Description", "new caption", false}});
  ASSERT_EQ(o.kind, Kind::InPlace) << o.error;
  EXPECT_EQ(o.patches[0].offset, 2u);
  std::string out = applied(file, o);
  auto segs = segments_of(out);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].first, 0xE1); // XMP first, whatever the old order
  EXPECT_EQ(segs[1].first, 0xED);
  EXPECT_EQ(iim_of(out).back(), ds(2, 120, "new caption"));
  EXPECT_NE(only_packet(out).find("new caption"), std::string::npos);
}

TEST(JpegMerge, SeparatedApp13) {
  const std::string icc = segment(0xE2, "ICC_PROFILE\0\x01\x01 profile bytes");
  const std::string app13 = app13_with({{1, 90, bytes("\x1B%G")}, ds(2, 5, "Title")});
  const std::string file = jpeg_with({xmp_segment(padded_packet(2000)), icc, app13});
  // IIM untouched: only the XMP segment is patched, the APP13 stays.
  auto o = merge_fields_into_jpeg(file, {{"XMP-Lumora:CardFolder", "A", false}});
  ASSERT_EQ(o.kind, Kind::InPlace) << o.error;
  EXPECT_EQ(o.patches[0].offset, 2u);
  EXPECT_EQ(o.patches[0].bytes.size(), xmp_segment(padded_packet(2000)).size());
  // An IIM change rewrites: the new APP13 right after the XMP, the old one gone.
  o = merge_fields_into_jpeg(file, {{"XMP-dc:Title", "New", false}});
  ASSERT_EQ(o.kind, Kind::Rewrite) << o.error;
  std::string out = applied(file, o);
  auto segs = segments_of(out);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].first, 0xE1);
  EXPECT_EQ(segs[1].first, 0xED);
  EXPECT_EQ(segs[2].second, icc.substr(4));
  EXPECT_EQ(iim_of(out).back(), ds(2, 5, "New"));
}

TEST(JpegMerge, NewSegmentsAfterJfifAndExif) {
  const std::string exif = exif_segment(fx::exif_block({.orientation = 1}));
  const std::string icc = segment(0xE2, "ICC_PROFILE");
  const std::string file = jpeg_with({app0(), exif, icc});
  auto o = merge_fields_into_jpeg(file, {{"XMP-dc:Subject", "Ann, Bob", true}});
  ASSERT_EQ(o.kind, Kind::Rewrite) << o.error;
  std::string out = applied(file, o);
  std::vector<int> markers;
  for (const auto& [m, p] : segments_of(out))
    markers.push_back(m);
  // The new XMP and APP13 go in as a pair after the leading APP0 and EXIF segments and before the
  // ICC segment.
  EXPECT_EQ(markers, (std::vector<int>{0xE0, 0xE1, 0xE1, 0xED, 0xE2}));
  // The one value "Ann, Bob" becomes two 2:25 datasets, after the charset and record version that
  // open a new block.
  EXPECT_EQ(iim_of(out), (std::vector<IimDataset>{{1, 90, bytes("\x1B%G")},
                                                  ds(2, 0, std::string("\0\x04", 2)),
                                                  ds(2, 25, "Ann"),
                                                  ds(2, 25, "Bob")}));
  EXPECT_TRUE(out.ends_with(image_data()));
}

TEST(JpegMerge, UnchangedAnswers) {
  const std::string file = jpeg_with({app0(), xmp_segment(padded_packet(100))});
  EXPECT_EQ(merge_fields_into_jpeg(file, {}).kind, Kind::Unchanged);
  // A blank value only removes, and there is no title or subject to remove.
  auto o =
      merge_fields_into_jpeg(file, {{"XMP-dc:Title", "", false}, {"XMP-dc:Subject", "", true}});
  EXPECT_EQ(o.kind, Kind::Unchanged) << o.error;
  o = merge_fields_into_jpeg(jpeg_with({app0()}), {{"XMP-dc:Title", "", false}});
  EXPECT_EQ(o.kind, Kind::Unchanged) << o.error;
}

TEST(JpegMerge, Errors) {
  const std::string xmp = xmp_segment(padded_packet(10));
  const std::string app13 = app13_with({ds(2, 5, "T")});
  const std::string ext =
      segment(0xE1, std::string(kExtendedXmpSignature) + '\0' + "0123456789abcdef0123456789abcdef" +
                        "\0\0\0\0\0\0\0\0");
  struct Case {
    const char* name;
    std::string file;
    const char* code;
  };
  // The cut at 40 bytes leaves the XMP segment shorter than its length field says. 0xFF cannot
  // occur in UTF-8, and a lone 0xE9, with no 1:90 dataset to declare a charset, is not valid UTF-8
  // either. The last packet has no rdf:RDF to write into.
  const Case cases[] = {
      {"not jpeg", "GIF89a", "not-jpeg"},
      {"truncated segment", jpeg_with({xmp}).substr(0, 40), "walk-error"},
      {"two app13", jpeg_with({app13, app13}), "multiple-app13"},
      {"two xmp", jpeg_with({xmp, xmp}), "multiple-xmp"},
      {"extended", jpeg_with({xmp, ext}), "extended-xmp"},
      {"not utf8", jpeg_with({xmp_segment(padded_packet(0, "<a b='\xFF'/>"))}), "xmp-not-utf8"},
      {"charset", jpeg_with({app13_with({ds(2, 5, "\xE9")})}), "iim-charset"},
      {"structure", jpeg_with({xmp_segment("<x:xmpmeta/>")}), "xmp-structure"},
  };
  for (const auto& c : cases) {
    auto o = merge_fields_into_jpeg(c.file, {{"XMP-dc:Title", "T", false}});
    EXPECT_EQ(o.kind, Kind::Failed) << c.name;
    EXPECT_EQ(o.error, c.code) << c.name;
  }
}

TEST(JpegMerge, PrefixThatEndsInsideASegment) {
  // A big EXIF block that runs past the first 256 KiB.
  fx::ExifEntry big{0x927C, 7, 60000, std::string(60000, 'm')};
  // One block must stay under the 65,533 payload bytes a segment can hold, so it takes five to
  // pass 256 KiB. Four end a little after 240,000 bytes, so the cut at 262,144 lands inside the
  // fifth.
  const std::string exif = exif_segment(fx::exif_block({.orientation = 1, .exif_entries = {big}}));
  std::string file = jpeg_with({exif, exif, exif, exif, exif});
  ASSERT_GT(file.size(), 256u * 1024);
  auto o = merge_fields_into_jpeg(std::string_view(file).substr(0, 256 * 1024),
                                  {{"XMP-dc:Title", "T", false}});
  EXPECT_EQ(o.error, "walk-error");
  o = merge_fields_into_jpeg(file, {{"XMP-dc:Title", "T", false}});
  EXPECT_EQ(o.kind, Kind::Rewrite) << o.error;
}

TEST(JpegMerge, PacketTooBigWithFreshPadding) {
  // Built with an empty value to learn how many bytes the packet takes around it. The letter x
  // needs no escaping, so n letters add exactly n bytes.
  const std::string base = *build_new_xmp_packet({{"XMP-Lumora:CardFolder", "", false}});
  // A segment's length field counts itself, which leaves 65,535 - 2 = 65,533 bytes of payload. The
  // signature and 4,096 bytes of fresh padding come off that; with the 29-byte XMP signature,
  // 61,408 remain for the stripped packet.
  const std::size_t limit = 65533 - kXmpSignature.size() - 4096;
  const std::size_t stripped_base = strip_packet_padding(base).size();
  // The first n fills the limit exactly and the second is one byte over.
  for (std::size_t n : {limit - stripped_base, limit - stripped_base + 1}) {
    auto o = merge_fields_into_jpeg(jpeg_with({app0()}),
                                    {{"XMP-Lumora:CardFolder", std::string(n, 'x'), false}});
    if (stripped_base + n <= limit)
      EXPECT_EQ(o.kind, Kind::Rewrite) << o.error;
    else
      EXPECT_EQ(o.error, "packet-too-big");
  }
}

TEST(JpegMerge, PacketWithoutTrailerIsRewrittenNotPatchedShort) {
  std::string p = padded_packet(0);
  // The spaces look like padding, but no trailer follows them, so they do not count as room for an
  // in-place patch.
  p = p.substr(0, p.find("<?xpacket end")) + std::string(500, ' ');
  const std::string file = jpeg_with({xmp_segment(p)});
  auto o = merge_fields_into_jpeg(file, {{"XMP-Lumora:CardFolder", "A", false}});
  ASSERT_EQ(o.kind, Kind::Rewrite) << o.error;
  EXPECT_NE(only_packet(str(o.bytes)).find("<Lumora:CardFolder>A</Lumora:CardFolder>"),
            std::string::npos);
}

// Found by the fuzzer: with no real trailer, padding put before trailer-like
// text in the body turned a comment into a description, and the next write
// of the same fields failed on the file this one made.
TEST(JpegMerge, TrailerTextInsideTheBodyTakesNoPadding) {
  const std::string comment = "<!-- <rdf:Description<?xpacket end='w'?> -->";
  std::string p = padded_packet(0);
  // The real trailer has to go before the comment is inserted; afterwards this search would find
  // the trailer text inside the comment and cut there.
  p = p.substr(0, p.find("<?xpacket end"));
  p.insert(p.find("  <rdf:Description"), "  " + comment + "\n");
  const std::vector<WriteField> fields = {{"XMP-dc:Title", "T", false}};
  auto first = merge_fields_into_jpeg(jpeg_with({xmp_segment(p)}), fields);
  ASSERT_EQ(first.kind, Kind::Rewrite) << first.error;
  const std::string once = str(first.bytes);
  EXPECT_NE(only_packet(once).find(comment), std::string::npos);
  auto second = merge_fields_into_jpeg(once, fields);
  ASSERT_NE(second.kind, Kind::Failed) << second.error;
  const std::string twice = applied(once, second);
  EXPECT_EQ(applied(twice, merge_fields_into_jpeg(twice, fields)), twice);
}

TEST(JpegMerge, CaptureDateCarryAndItsStops) {
  // The EXIF date is 19 characters plus a NUL, 20 bytes in all; the explicit length keeps the NUL
  // in the string.
  const std::string exif = exif_segment(fx::exif_block(
      {.exif_entries = {{0x9003, 2, 20, std::string("2023:07:15 18:30:00\0", 20)}}}));
  const std::vector<WriteField> caption = {{"XMP-dc:Description", "Cap", false}};
  auto o = merge_fields_into_jpeg(jpeg_with({exif}), caption);
  ASSERT_EQ(o.kind, Kind::Rewrite) << o.error;
  std::string out = str(o.bytes);
  EXPECT_NE(
      only_packet(out).find("<photoshop:DateCreated>2023-07-15T18:30:00</photoshop:DateCreated>"),
      std::string::npos);
  // IIM dataset 2:55 holds just the day, so 2023:07:15 18:30:00 becomes 20230715 here while the
  // XMP keeps the time. Index 2 comes after 1:90 and 2:0.
  EXPECT_EQ(iim_of(out)[2], ds(2, 55, "20230715"));
  // An IIM creation date already there stops the carry.
  o = merge_fields_into_jpeg(jpeg_with({exif, app13_with({ds(2, 55, "19990101")})}), caption);
  ASSERT_EQ(o.kind, Kind::Rewrite) << o.error;
  EXPECT_EQ(only_packet(str(o.bytes)).find("DateCreated"), std::string::npos);
  auto iim = iim_of(str(o.bytes));
  EXPECT_EQ(std::count(iim.begin(), iim.end(), ds(2, 55, "19990101")), 1);
  // Counting every dataset 55 as well shows that no second date was added beside the old one.
  EXPECT_EQ(
      std::count_if(iim.begin(), iim.end(), [](const IimDataset& d) { return d.dataset == 55; }),
      1);
}

TEST(JpegMerge, WritingTheSameFieldsAgainIsStable) {
  const std::string file = jpeg_with({app0(), segment(0xE2, "ICC_PROFILE")});
  const std::vector<WriteField> fields = {{"XMP-dc:Subject", "Ann, Bob", true},
                                          {"XMP-dc:Description", "Cap", false},
                                          {"XMP-iptcCore:CreatorCity", "Oslo", false}};
  auto first = merge_fields_into_jpeg(file, fields);
  ASSERT_EQ(first.kind, Kind::Rewrite) << first.error;
  // The same input must give the same bytes, so nothing like a clock or a random value may go into
  // the output.
  EXPECT_EQ(merge_fields_into_jpeg(file, fields).bytes, first.bytes);
  // A new packet is laid out in the new-packet form; the first merge into it
  // re-renders the properties in the merge form, and from then on the bytes hold.
  const std::string once = str(first.bytes);
  auto second = merge_fields_into_jpeg(once, fields);
  // InPlace because the fresh padding from the first write takes up the change in layout.
  ASSERT_EQ(second.kind, Kind::InPlace) << second.error;
  const std::string twice = applied(once, second);
  EXPECT_EQ(twice.size(), once.size());
  EXPECT_EQ(iim_of(twice), iim_of(once));
  auto third = merge_fields_into_jpeg(twice, fields);
  ASSERT_EQ(third.kind, Kind::InPlace) << third.error;
  EXPECT_EQ(applied(twice, third), twice);
}

} // namespace
} // namespace vyn
