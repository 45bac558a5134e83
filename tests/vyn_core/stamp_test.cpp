/*
 * Checks how XMP packets are built and stamped into JPEG files, together with the Photoshop APP13
 * segment that carries the matching IIM datasets. The tests assemble a JPEG from segments, pass it
 * with a list of fields to stamp_xmp_into_jpeg, then walk the segments of the result and compare
 * markers, packet text or datasets. The exact text of a fresh packet is pinned first, because
 * later tests take build_new_xmp_packet as their reference. Failures are told apart by short error
 * codes. The tests share constant fields and text helpers but no mutable state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "vyn/stamp.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;
namespace fx = lumora::imaging::fixtures;

const std::string kBom = "\xEF\xBB\xBF";
// This field ends up in XMP alone, while kCaption below also produces IIM dataset 2:120. Tests
// pick one or the other depending on whether they expect an APP13 segment.
const std::vector<WriteField> kFolder = {{"XMP-Lumora:CardFolder", "100ND850", false}};
const std::vector<WriteField> kCaption = {{"XMP-dc:Description", "Cap", false}};

// Marker 0xE1 is shared by Exif and XMP, so the signature decides which segment counts. The first
// match is returned without its signature; no match gives an empty string.
std::string packet_of(std::string_view jpeg) {
  for (const auto& [marker, payload] : segments_of(jpeg))
    if (marker == 0xE1 && payload.starts_with(kXmpSignature))
      return payload.substr(kXmpSignature.size());
  return {};
}

// The attributes are pasted straight after rdf:about, so they must bring their own leading space.
// An empty body gives the self-closing form, which stamping has to open before it can hold a
// property. A body must bring its own indentation and final newline.
std::string one_description(std::string_view attrs, std::string_view body = "") {
  std::string p = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                  " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                  "  <rdf:Description rdf:about=\"\"";
  p += attrs;
  if (body.empty()) {
    p += "/>\n";
  } else {
    p += ">\n";
    p += body;
    p += "  </rdf:Description>\n";
  }
  return p + " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

TEST(NewPacket, ExactText) {
  // Properties keep the field order, while the namespace declarations come out sorted by prefix:
  // xmp stands before xmpRights although Marked precedes CreateDate. The creator value ", " splits
  // into no items and still leaves an empty rdf:Seq.
  auto p = build_new_xmp_packet({{"XMP-dc:Title", "A & B", false},
                                 {"XMP-photoshop:City", "Oslo", false},
                                 {"XMP-dc:Subject", "Ann, Bob", true},
                                 {"XMP-xmpRights:Marked", "yes", false},
                                 {"XMP-xmp:CreateDate", "2024:05:01 10:20:30", false},
                                 {"XMP-dc:Creator", ", ", true}});
  ASSERT_TRUE(p.ok()) << p.error();
  // The whole packet is compared, including the byte order mark in the header and the 2048 padding
  // spaces, so a change in spacing alone fails the test.
  std::string want = "<?xpacket begin=\"" + kBom + "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" +
                     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Lumora Rizovaz\">\n"
                     " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                     "  <rdf:Description rdf:about=\"\"\n"
                     "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                     "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
                     "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                     "    xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">\n"
                     "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">A &amp; "
                     "B</rdf:li></rdf:Alt></dc:title>\n"
                     "   <photoshop:City>Oslo</photoshop:City>\n"
                     "   <dc:subject><rdf:Bag>\n"
                     "    <rdf:li>Ann</rdf:li>\n"
                     "    <rdf:li>Bob</rdf:li>\n"
                     "   </rdf:Bag></dc:subject>\n"
                     "   <xmpRights:Marked>True</xmpRights:Marked>\n"
                     "   <xmp:CreateDate>2024-05-01T10:20:30</xmp:CreateDate>\n"
                     "   <dc:creator><rdf:Seq>\n"
                     "   </rdf:Seq></dc:creator>\n"
                     "  </rdf:Description>\n"
                     " </rdf:RDF>\n"
                     "</x:xmpmeta>\n" +
                     std::string(2048, ' ') + "\n<?xpacket end=\"w\"?>";
  EXPECT_EQ(*p, want);
  // Tags match by exact case, so "title" is unknown where "Title" is mapped.
  EXPECT_EQ(build_new_xmp_packet({{"XMP-dc:title", "x", false}}).error(), "unmapped-tag");
}

TEST(Stamp, PlacesTheNewSegments) {
  const std::string exif = exif_segment(fx::exif_block({.orientation = 1}));
  const std::string app2 = segment(0xE2, "ICC_PROFILE");
  const std::string other_app1 = segment(0xE1, "http://example.com/other\0");
  const std::string com = segment(0xFE, "comment");
  const std::string app13_other = segment(0xED, "Adobe_CM");
  const std::string old_xmp = xmp_segment(one_description(""));
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<int> order; // markers after stamping: 1 is the new XMP, 13 the new APP13
  };
  // A new XMP segment goes after the last APP0 or Exif segment, wherever that stands: with a
  // comment, APP0, APP2 and a second APP0 it lands behind the second APP0. With neither present it
  // comes first. An existing XMP segment is replaced where it is. In each case the new APP13
  // follows directly after the XMP.
  const Case cases[] = {
      {"bare", {}, {1, 13}},
      {"jfif exif icc", {app0(), exif, app2}, {0xE0, 0xE1, 1, 13, 0xE2}},
      {"com first", {com, app0(), app2, app0()}, {0xFE, 0xE0, 0xE2, 0xE0, 1, 13}},
      {"xmp replaced in place", {exif, old_xmp, other_app1}, {0xE1, 1, 13, 0xE1}},
      {"foreign app13 stays", {app13_other}, {1, 13, 0xED}},
  };
  for (const auto& c : cases) {
    auto r = stamp_xmp_into_jpeg(jpeg_with(c.before), kCaption);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_FALSE(r->iim_left_out);
    std::vector<int> got;
    // The walk reduces each segment to one number. Exif and other APP1 data keep 0xE1 and the
    // Adobe_CM segment keeps 0xED, because neither starts with the signature looked for.
    for (const auto& [marker, payload] : segments_of(str(r->bytes))) {
      if (marker == 0xE1 && payload.starts_with(kXmpSignature))
        got.push_back(1);
      else if (marker == 0xED && payload.starts_with(kPhotoshopSignature))
        got.push_back(13);
      else
        got.push_back(marker);
    }
    EXPECT_EQ(got, c.order) << c.name;
    // The image data is untouched.
    EXPECT_TRUE(str(r->bytes).ends_with(image_data())) << c.name;
  }
}

TEST(Stamp, XmpOnlyFieldsWriteNoApp13) {
  auto r = stamp_xmp_into_jpeg(jpeg_with({app0()}), kFolder);
  ASSERT_TRUE(r.ok());
  auto segs = segments_of(str(r->bytes));
  // Two segments are the old APP0 and the new APP1, which leaves no room for an APP13.
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[1].first, 0xE1);
  EXPECT_EQ(segs[1].second.substr(kXmpSignature.size()), *build_new_xmp_packet(kFolder));
}

TEST(Stamp, Errors) {
  const std::string desc = one_description("");
  struct Case {
    const char* name;
    std::string jpeg;
    std::vector<WriteField> fields;
    const char* code;
  };
  // Byte strings containing a NUL need an explicit length, or they would end at it. A segment
  // length counts its own two bytes, so 1 is impossible and 2 means an empty payload. In "past
  // end" the length is 0x0100, or 256, with three bytes behind it; its literal is split because
  // "abc" would otherwise be read as more hex digits. The "conflict" row shows that a property
  // name inside an attribute value is enough to refuse, and "single quotes" that the right URI in
  // the other quote style is refused too.
  const Case cases[] = {
      {"no fields", jpeg_with({}), {}, "empty-fields"},
      {"short", "\xFF\xD8\xFF", kCaption, "not-jpeg"},
      {"png", "\x89PNG\r\n\x1A\n", kCaption, "not-jpeg"},
      {"no FF", std::string("\xFF\xD8\x00\xE0\x00\x10", 6), kCaption, "walk-error"},
      {"ends after SOI", std::string("\xFF\xD8\xFF\xE0\x00\x02", 6), kCaption, "walk-error"},
      {"length 1", std::string("\xFF\xD8\xFF\xE0\x00\x01\xFF\xDA", 8), kCaption, "walk-error"},
      {"past end",
       std::string("\xFF\xD8\xFF\xE1\x01\x00"
                   "abc",
                   9),
       kCaption, "walk-error"},
      {"app13", jpeg_with({segment(0xED, std::string("Photoshop 3.0\0", 14))}), kCaption,
       "existing-app13"},
      {"two xmp", jpeg_with({xmp_segment(desc), xmp_segment(desc)}), kCaption, "multiple-xmp"},
      {"not utf8", jpeg_with({xmp_segment(one_description(" a='\xE9'"))}), kCaption,
       "xmp-not-utf8"},
      {"extended", jpeg_with({xmp_segment(one_description(" xmpNote:HasExtendedXMP='X'"))}),
       kCaption, "extended-xmp"},
      {"no description", jpeg_with({xmp_segment("<x:xmpmeta/>")}), kCaption, "xmp-structure"},
      {"unclosed", jpeg_with({xmp_segment("<rdf:Description a='>")}), kCaption, "xmp-structure"},
      {"two descriptions", jpeg_with({xmp_segment(desc + desc)}), kCaption,
       "xmp-multiple-descriptions"},
      {"unmapped", jpeg_with({}), {{"XMP-dc:Nope", "x", false}}, "unmapped-tag"},
      {"unmapped into xmp",
       jpeg_with({xmp_segment(desc)}),
       {{"dc:Title", "x", false}},
       "unmapped-tag"},
      {"conflict", jpeg_with({xmp_segment(one_description(" a='see dc:description'"))}), kCaption,
       "xmp-conflict"},
      {"single quotes",
       jpeg_with({xmp_segment(one_description(" xmlns:dc='http://purl.org/dc/elements/1.1/'"))}),
       kCaption, "xmp-ns-mismatch"},
      {"other uri",
       jpeg_with({xmp_segment(one_description(" xmlns:dc=\"http://example.com/dc/\""))}), kCaption,
       "xmp-ns-mismatch"},
  };
  for (const auto& c : cases) {
    auto r = stamp_xmp_into_jpeg(c.jpeg, c.fields);
    EXPECT_EQ(r.error(), c.code) << c.name;
  }
}

TEST(Stamp, AddsToAnExistingPacket) {
  // The empty-element description becomes an element holding the new properties.
  const std::string packet = one_description(" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
  // Subject is a bag by its mapping, so a value not flagged as a list is still wrapped in rdf:Bag,
  // as a single item.
  auto r = stamp_xmp_into_jpeg(jpeg_with({xmp_segment(packet)}), {{"XMP-dc:Subject", "A", false}});
  ASSERT_TRUE(r.ok()) << r.error();
  std::string want = packet;
  const std::string tail = "/>\n </rdf:RDF>";
  want.replace(want.find(tail), tail.size(),
               ">\n   <dc:subject><rdf:Bag>\n    <rdf:li>A</rdf:li>\n   </rdf:Bag></dc:subject>\n"
               "  </rdf:Description>\n </rdf:RDF>");
  EXPECT_EQ(packet_of(str(r->bytes)), want);

  // An open element gets the declarations it lacks and the properties at its top.
  const std::string open = one_description(" a=\"x>y\"", "   <b:c>old</b:c>\n");
  // The quoted ">" in the attribute must not be taken for the end of the tag, or the new text
  // would land inside the value.
  r = stamp_xmp_into_jpeg(jpeg_with({xmp_segment(open)}), kFolder);
  ASSERT_TRUE(r.ok()) << r.error();
  want = open;
  // The ten characters replaced are the attribute, the closing ">" and the newline. The property
  // goes in right behind the ">", so the original newline follows it and leaves a blank line.
  want.replace(want.find(" a=\"x>y\">\n"), 10,
               " a=\"x>y\" xmlns:Lumora=\"http://ns.lumora.example/xmp/1.0/\">\n"
               "   <Lumora:CardFolder>100ND850</Lumora:CardFolder>\n\n");
  EXPECT_EQ(packet_of(str(r->bytes)), want);
}

TEST(Stamp, PacketSizeLimit) {
  // Each "x" needs no escaping and adds exactly one byte, so the size with an empty value gives
  // the exact lengths that reach the limit and pass it by one.
  const std::size_t base = build_new_xmp_packet({{"XMP-Lumora:CardFolder", "", false}})->size();
  for (std::size_t extra : {kMaxStampPacket - base, kMaxStampPacket - base + 1}) {
    auto r = stamp_xmp_into_jpeg(jpeg_with({}),
                                 {{"XMP-Lumora:CardFolder", std::string(extra, 'x'), false}});
    // The limit itself is allowed; one byte more is an error.
    if (base + extra <= kMaxStampPacket) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(packet_of(str(r->bytes)).size(), kMaxStampPacket);
    } else {
      EXPECT_EQ(r.error(), "packet-too-big");
    }
  }
}

TEST(Stamp, CarriesTheCaptureDate) {
  // Tag 0x9003 is the Exif DateTimeOriginal: ASCII text of 20 bytes, 19 characters and a closing
  // NUL.
  const std::string exif = exif_segment(fx::exif_block(
      {.exif_entries = {{0x9003, 2, 20, std::string("2023:07:15 18:30:00\0", 20)}}}));
  auto r = stamp_xmp_into_jpeg(jpeg_with({exif}), kCaption);
  ASSERT_TRUE(r.ok()) << r.error();
  std::string stamped = str(r->bytes);
  EXPECT_NE(
      packet_of(stamped).find("<photoshop:DateCreated>2023-07-15T18:30:00</photoshop:DateCreated>"),
      std::string::npos);
  // The order is Exif, XMP, APP13, so index 2 below is the Photoshop segment.
  auto segs = segments_of(stamped);
  ASSERT_EQ(segs.size(), 3u);
  auto res = parse_photoshop_irb(segs[2].second);
  ASSERT_TRUE(res.ok());
  auto d = parse_iim_datasets(as_text(res->front().data));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->back(), ds(2, 120, "Cap"));
  // The same date appears in IIM without separators or time: 2023:07:15 18:30:00 becomes 20230715.
  EXPECT_EQ((*d)[2], ds(2, 55, "20230715"));

  // A packet that already names any DateCreated stops the carry.
  const std::string dated = one_description(" xmp:DateCreated='2001'");
  r = stamp_xmp_into_jpeg(jpeg_with({exif, xmp_segment(dated)}), kCaption);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(packet_of(str(r->bytes)).find("photoshop:DateCreated"), std::string::npos);
}

TEST(Stamp, SameFieldsGiveTheSameBytes) {
  const std::string j = jpeg_with({app0()});
  // Two runs are compared as whole files, so a random id in the output would show up here.
  auto a = stamp_xmp_into_jpeg(j, kCaption);
  auto b = stamp_xmp_into_jpeg(j, kCaption);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->bytes, b->bytes);
}

} // namespace
} // namespace vyn
