/*
 * Checks that fields can be merged into an existing XMP packet by editing its text, and that what
 * the merge does not own survives. merge_xmp_packet returns an error code, an empty optional when
 * nothing had to change, or the new packet. Expected results are mostly built with the same packet
 * helper as the input, so they differ just in the edited part. Further tests cover the contact
 * structure, whose fields are read and written as one unit, the padding before the trailer, and
 * new_xmp_packet, which starts without a packet. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include "vyn/merge.hpp"
#include "vyn/stamp.hpp"

namespace vyn {
namespace {

const std::string kDcUri = "http://purl.org/dc/elements/1.1/";

// A packet with one description holding the given attributes and content.
std::string packet(std::string_view attrs, std::string_view content, bool empty = false) {
  std::string p = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                  "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                  "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                  " <rdf:Description rdf:about=''";
  p += attrs;
  if (empty) {
    p += "/>\n";
  } else {
    p += ">\n";
    p += content;
    p += " </rdf:Description>\n";
  }
  return p + "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

// For merges that must succeed and change something. The checks do not stop the test, so a failed
// merge yields an empty string instead of reading a missing value, and the caller's comparison
// then fails as well.
std::string merged(std::string_view p, const std::vector<WriteField>& fields) {
  auto r = merge_xmp_packet(p, fields);
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.ok() && r->has_value()) << "nothing changed";
  return r.ok() && *r ? **r : std::string();
}

TEST(XmpMerge, AttributeFormIsReplacedByAnElement) {
  const std::string p =
      packet(" xmlns:dc='" + kDcUri + "' dc:title='Old' dc:format='image/jpeg'", "  <x>k</x>\n");
  // The old value sat in an attribute. It is taken out with the space before it, and the new
  // element goes to the top of the description, ahead of the content already there. The
  // neighbouring dc:format stays.
  EXPECT_EQ(merged(p, {{"XMP-dc:Title", "New", false}}),
            packet(" xmlns:dc='" + kDcUri + "' dc:format='image/jpeg'",
                   "  <dc:title>\n   <rdf:Alt>\n    <rdf:li xml:lang='x-default'>New</rdf:li>\n"
                   "   </rdf:Alt>\n  </dc:title>\n  <x>k</x>\n"));
}

TEST(XmpMerge, BlankValueRemovesEverywhere) {
  const std::string subject = "  <dc:subject>\n   <rdf:Bag><rdf:li>a</rdf:li></rdf:Bag>\n"
                              "  </dc:subject>\n";
  // The empty dc:rights element is there to show that removal touches the named property alone.
  std::string two = packet(" xmlns:dc='" + kDcUri + "'", subject + "  <dc:rights/>\n");
  // A second description binding Dublin Core under another prefix.
  two.insert(two.find("</rdf:RDF>"), " <rdf:Description rdf:about='' xmlns:d='" + kDcUri +
                                         "'>\n\t<d:subject>b</d:subject>\r\n </rdf:Description>\n");
  // A removed element takes its indentation and line end with it, here a tab and a CR LF pair.
  // Matching goes by namespace, so d:subject goes along with dc:subject. The second description
  // stays although nothing is left in it.
  std::string want = packet(" xmlns:dc='" + kDcUri + "'", "  <dc:rights/>\n");
  want.insert(want.find("</rdf:RDF>"),
              " <rdf:Description rdf:about='' xmlns:d='" + kDcUri + "'>\n </rdf:Description>\n");
  EXPECT_EQ(merged(two, {{"XMP-dc:Subject", " ", true}}), want);
}

TEST(XmpMerge, AddedPropertiesStackInReverseFieldOrder) {
  const std::string p =
      packet(" xmlns:dc='" + kDcUri + "' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'",
             "  <old/>\n");
  // Each field is inserted at the top of the description in turn, so the last one, City, ends up
  // first.
  std::string out = merged(p, {{"XMP-dc:Title", "T", false}, {"XMP-photoshop:City", "C", false}});
  std::size_t city = out.find("<photoshop:City>C</photoshop:City>");
  std::size_t title = out.find("<dc:title>");
  ASSERT_NE(city, std::string::npos);
  EXPECT_LT(city, title);
  EXPECT_LT(title, out.find("<old/>"));
}

TEST(XmpMerge, UnboundNamespaceGetsANewDescription) {
  const std::string p = packet("", "", true);
  // No declaration of the namespace exists, so the self-closing description is left alone and a
  // second one is added just before the end of rdf:RDF. Inside a new description the fields keep
  // their order, and a repeated tag is written twice.
  std::string want = p;
  want.insert(
      want.find("</rdf:RDF>"),
      "\n <rdf:Description rdf:about=''\n  xmlns:Lumora='http://ns.lumora.example/xmp/1.0/'>\n"
      "  <Lumora:CardFolder>A&amp;B</Lumora:CardFolder>\n"
      "  <Lumora:CardFolder>C</Lumora:CardFolder>\n </rdf:Description>\n");
  EXPECT_EQ(
      merged(p, {{"XMP-Lumora:CardFolder", "A&B", false}, {"XMP-Lumora:CardFolder", "C", false}}),
      want);
}

TEST(XmpMerge, ValueKindsInMergeForm) {
  const std::string p = packet("", "", true);
  // Merging spreads lists and language alternatives over indented lines, unlike the compact form
  // of build_new_xmp_packet. The value conversions are the same: "yes" becomes True and the date
  // gets its dashes and T.
  std::string out = merged(p, {{"XMP-dc:Creator", "Ann, Bob", true},
                               {"XMP-photomech:Tagged", "yes", false},
                               {"XMP-xmp:CreateDate", "2024:05:01 10:20:30", false}});
  EXPECT_NE(out.find("  <dc:creator>\n   <rdf:Seq>\n    <rdf:li>Ann</rdf:li>\n"
                     "    <rdf:li>Bob</rdf:li>\n   </rdf:Seq>\n  </dc:creator>\n"),
            std::string::npos);
  EXPECT_NE(out.find("  <photomechanic:Tagged>True</photomechanic:Tagged>\n"), std::string::npos);
  EXPECT_NE(out.find("  <xmp:CreateDate>2024-05-01T10:20:30</xmp:CreateDate>\n"),
            std::string::npos);
}

TEST(XmpMerge, Errors) {
  const std::string ok = packet(" xmlns:dc='" + kDcUri + "'", "  <dc:x/>\n");
  struct Case {
    const char* name;
    std::string packet;
    std::vector<WriteField> fields;
    const char* code;
  };
  const std::vector<WriteField> title = {{"XMP-dc:Title", "T", false}};
  // The code xmp-structure means that the bounds of a tag or element could not be found or are out
  // of order, xmp-attr-syntax that a tag was found but its attributes do not parse. In "wrapper
  // over the body" the quote opened at a='x closes at the one in a='1, the next opens after the 1
  // and closes behind </rdf:RDF>, so the wrapper's tag would swallow the body. A blank value for
  // an unmapped tag is an error when the packet holds a property of that name, as with a:Bar.
  const Case cases[] = {
      {"extended", packet(" xmpNote:HasExtendedXMP='1'", "", true), title, "extended-xmp"},
      {"no rdf", "<x:xmpmeta/>", title, "xmp-structure"},
      {"rdf self-closing", "<rdf:RDF/>", title, "xmp-structure"},
      {"rdf unclosed", "<rdf:RDF a='>", title, "xmp-structure"},
      {"no rdf end", "<rdf:RDF>", title, "xmp-structure"},
      {"rdf end before start", "</rdf:RDF><rdf:RDF>", title, "xmp-structure"},
      {"rdf attr", "<rdf:RDF a=b></rdf:RDF>", title, "xmp-attr-syntax"},
      // Found by the fuzzer: a wrapper whose quote runs into the body.
      {"wrapper over the body", "<x:xmpmeta a='x><rdf:RDF a='1'></rdf:RDF>'>", title,
       "xmp-structure"},
      {"wrapper unclosed", "<x:xmpmeta a='x><rdf:RDF></rdf:RDF>", title, "xmp-structure"},
      {"wrapper attr", "<x:xmpmeta a=b><rdf:RDF></rdf:RDF>", title, "xmp-attr-syntax"},
      // Found by the fuzzer: a quote in a name made the tag end far beyond "/".
      {"quote in a name", packet(" xmlns:'x='1'/>\n<a b='", "", true), title, "xmp-attr-syntax"},
      {"text after slash", packet(" a='1' / b='2'", "", true), title, "xmp-attr-syntax"},
      {"description attr", packet(" dc:title", "", true), title, "xmp-attr-syntax"},
      {"unterminated attr", "<rdf:RDF><rdf:Description a='x></rdf:RDF>", title, "xmp-structure"},
      {"description unclosed", "<rdf:RDF><rdf:Description a='1'</rdf:RDF>", title, "xmp-structure"},
      {"description end missing", "<rdf:RDF><rdf:Description></rdf:RDF>", title, "xmp-structure"},
      {"nested", packet("", "<rdf:Description/>\n"), title, "xmp-nested-description"},
      {"unmapped with value", ok, {{"XMP-dc:Nope", "v", false}}, "unmapped-tag"},
      {"unmapped named in packet",
       packet("", "  <a:Bar>1</a:Bar>\n"),
       {{"X:Bar", "", false}},
       "unmapped-tag"},
      {"prefix bound elsewhere", packet(" xmlns:dc='http://example.com/'", "", true), title,
       "xmp-ns-mismatch"},
      {"uri bound twice", packet(" xmlns:dc='" + kDcUri + "' xmlns:e='" + kDcUri + "'", "", true),
       title, "xmp-ns-mismatch"},
      {"unclosed property", packet(" xmlns:dc='" + kDcUri + "'", "  <dc:title>x\n"), title,
       "xmp-structure"},
  };
  for (const auto& c : cases) {
    auto r = merge_xmp_packet(c.packet, c.fields);
    EXPECT_EQ(r.error(), c.code) << c.name;
  }
}

TEST(XmpMerge, LookalikesAreNotTheirElements) {
  // rdf:Descriptions is not a description; Bar in another form is not a mention.
  const std::string p = packet("", "  <rdf:Descriptions/>\n  <a:Barn>1</a:Barn>\n");
  // The blank field has no mapping, but the packet holds no Bar either, so there is nothing to
  // remove and no error.
  auto r = merge_xmp_packet(p, {{"X:Bar", "", false}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
  // Blank fields whose properties are absent change nothing.
  r = merge_xmp_packet(packet(" xmlns:dc='" + kDcUri + "'", "  <dc:titles/>\n"),
                       {{"XMP-dc:Title", "", false}, {"XMP-dc:Subject", "\t", true}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST(XmpMerge, SameValueStillCountsAsAChange) {
  const std::string once = merged(packet("", "", true), {{"XMP-dc:Title", "T", false}});
  // The helper insists on a returned packet, so a returned value does not prove that the bytes
  // differ. A caller who needs to know must compare the text.
  const std::string twice = merged(once, {{"XMP-dc:Title", "T", false}});
  EXPECT_EQ(twice, once);
}

TEST(XmpMerge, ContactInfo) {
  const std::string core = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
  // A packet without a structure or a declaration gets a new description.
  std::string out = merged(packet("", "", true), {{"XMP-iptcCore:CreatorCity", "Oslo", false},
                                                  {"XMP-iptcCore:CreatorCountry", "NO", false}});
  EXPECT_NE(out.find("\n <rdf:Description rdf:about=''\n  xmlns:Iptc4xmpCore='" + core +
                     "'>\n  <Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'>\n"
                     "   <Iptc4xmpCore:CiAdrCity>Oslo</Iptc4xmpCore:CiAdrCity>\n"
                     "   <Iptc4xmpCore:CiAdrCtry>NO</Iptc4xmpCore:CiAdrCtry>\n"
                     "  </Iptc4xmpCore:CreatorContactInfo>\n </rdf:Description>\n"),
            std::string::npos)
      << out;

  // An existing structure under another prefix is updated field by field.
  const std::string with =
      packet(" xmlns:ic='" + core + "'", "  <ic:CreatorContactInfo rdf:parseType=\"Resource\">\n"
                                         "   <ic:CiAdrCity>Bergen</ic:CiAdrCity>\n"
                                         "   <ic:CiTelWork>123</ic:CiTelWork>\n"
                                         "   <ic:CiUrlWork/>\n"
                                         "  </ic:CreatorContactInfo>\n");
  // The whole structure is written anew under the packet's own prefix ic. City is replaced, the
  // blank telephone drops out, and the empty CiUrlWork that no field names is kept as a start and
  // end tag.
  EXPECT_EQ(merged(with, {{"XMP-iptcCore:CreatorCity", "Oslo", false},
                          {"XMP-iptcCore:CreatorWorkTelephone", "", false}}),
            packet(" xmlns:ic='" + core + "'",
                   "  <ic:CreatorContactInfo rdf:parseType='Resource'>\n"
                   "   <ic:CiAdrCity>Oslo</ic:CiAdrCity>\n"
                   "   <ic:CiUrlWork></ic:CiUrlWork>\n"
                   "  </ic:CreatorContactInfo>\n"));
  // The same values again leave the structure as it is.
  auto same = merge_xmp_packet(with, {{"XMP-iptcCore:CreatorCity", "Bergen", false}});
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_value());
  // The attribute form is read too; emptying every field removes the structure.
  const std::string attr_form =
      packet(" xmlns:ic='" + core + "'", "  <ic:CreatorContactInfo ic:CiAdrCity='Oslo'/>\n");
  // City was the sole field, so the element goes with its whole line and the description is left
  // without content.
  EXPECT_EQ(merged(attr_form, {{"XMP-iptcCore:CreatorCity", "", false}}),
            packet(" xmlns:ic='" + core + "'", ""));

  // A structure is rewritten as a whole, so anything that would be lost on the way must stop the
  // merge: extra attributes, unknown fields, loose text, nested elements or the same field twice.
  // A missing end tag is a matter of packet structure and gets the other code.
  const std::pair<const char*, const char*> bad[] = {
      {"  <ic:CreatorContactInfo rdf:parseType='Resource' a='1'>\n  </ic:CreatorContactInfo>\n",
       "xmp-struct"},
      {"  <ic:CreatorContactInfo>\n  </ic:CreatorContactInfo>\n", "xmp-struct"},
      {"  <ic:CreatorContactInfo ic:CiNope='1'/>\n", "xmp-struct"},
      {"  <ic:CreatorContactInfo ic:CiAdrCity='a&#10;\n'/>\n", "xmp-struct"},
      {"  <ic:CreatorContactInfo ic:CiAdrCity='a' ic:CiAdrCity='b'/>\n", "xmp-struct"},
      {"  <ic:CreatorContactInfo rdf:parseType='Resource'>text</ic:CreatorContactInfo>\n",
       "xmp-struct"},
      {"  <ic:CreatorContactInfo rdf:parseType='Resource'><ic:CiAdrCity a='1'>x</ic:CiAdrCity>"
       "</ic:CreatorContactInfo>\n",
       "xmp-struct"},
      {"  <ic:CreatorContactInfo rdf:parseType='Resource'><ic:CiAdrCity><b/></ic:CiAdrCity>"
       "</ic:CreatorContactInfo>\n",
       "xmp-struct"},
      {"  <ic:CreatorContactInfo rdf:parseType='Resource'><ic:CiAdrCity>x</ic:CiAdrCity>"
       "<ic:CiAdrCity>y</ic:CiAdrCity></ic:CreatorContactInfo>\n",
       "xmp-struct"},
      {"  <ic:CreatorContactInfo rdf:parseType='Resource'>\n", "xmp-structure"},
      {"  <ic:CreatorContactInfo/>\n  <ic:CreatorContactInfo/>\n", "xmp-struct"},
  };
  for (const auto& [content, code] : bad) {
    auto r = merge_xmp_packet(packet(" xmlns:ic='" + core + "'", content),
                              {{"XMP-iptcCore:CreatorCity", "Oslo", false}});
    EXPECT_EQ(r.error(), code) << content;
  }
  // A structure in each of two descriptions.
  std::string two = packet(" xmlns:ic='" + core + "'", "  <ic:CreatorContactInfo/>\n");
  two.insert(two.find("</rdf:RDF>"), " <rdf:Description xmlns:ic='" + core +
                                         "'>\n  <ic:CreatorContactInfo/>\n </rdf:Description>\n");
  EXPECT_EQ(merge_xmp_packet(two, {{"XMP-iptcCore:CreatorCity", "Oslo", false}}).error(),
            "xmp-struct");
}

TEST(XmpMerge, KeepsEverythingItDoesNotOwn) {
  // Another tool's packet: namespaces and properties we do not write, odd spacing,
  // comments and entities pass through byte for byte.
  const std::string foreign =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Other 1.0'>\n"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'\n"
      "  xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
      " <!-- kept -->\n"
      " <rdf:Description rdf:about=''\n    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
      "    tiff:Make=\"A &amp; B\"   tiff:Model='X>Y' >\n"
      "  <tiff:Orientation>1</tiff:Orientation>\n"
      "  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>old</rdf:li></rdf:Alt></dc:title>\n"
      " </rdf:Description>\n"
      "</rdf:RDF>\n</x:xmpmeta>\n" +
      std::string(300, ' ') + "\n<?xpacket end='w'?>";
  std::string out = merged(foreign, {{"XMP-dc:Title", "new", false}});
  std::string want = foreign;
  want.replace(want.find("    tiff:Make"), 0, "");
  // The space before the closing ">" is not kept when the new element goes in behind the tag.
  want.replace(want.find("' >\n"), 4,
               "'>\n  <dc:title>\n   <rdf:Alt>\n    <rdf:li "
               "xml:lang='x-default'>new</rdf:li>\n   </rdf:Alt>\n"
               "  </dc:title>\n");
  // The old title is found by its compact form. The new one has a line break after <dc:title>, so
  // this search cannot hit it.
  want.erase(want.find("  <dc:title><rdf:Alt>"),
             std::string("  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>old</rdf:li></rdf:Alt>"
                         "</dc:title>\n")
                 .size());
  // The closing tag and its newline are 13 characters. The 301 after them are the 300 padding
  // spaces and their newline, which leaves the trailer on the next line.
  want.replace(want.find("</x:xmpmeta>\n ") + 13, 301, "");
  EXPECT_EQ(out, want);
}

TEST(XmpPadding, StripAndSet) {
  const std::string body = "<x:xmpmeta>\n</x:xmpmeta>";
  const std::string trailer = "<?xpacket end='w'?>";
  // Whatever whitespace lies between the closing tag and the trailer shrinks to one newline, and
  // one is added where there was none.
  EXPECT_EQ(strip_packet_padding(body + std::string(2048, ' ') + trailer), body + "\n" + trailer);
  EXPECT_EQ(strip_packet_padding(body + trailer), body + "\n" + trailer);
  // The bytes E3 80 80 are the ideographic space, so whitespace is not limited to ASCII here.
  EXPECT_EQ(strip_packet_padding(body + " \xE3\x80\x80\n\t" + trailer), body + "\n" + trailer);
  // A comment in the gap, a trailer ahead of the body or no trailer at all leaves the text exactly
  // as it was.
  for (std::string odd : {body + " <!-- c --> " + trailer, trailer + body, body})
    EXPECT_EQ(strip_packet_padding(odd), odd);

  const std::string p = body + "\n" + trailer;
  // Zero bytes of padding is a valid request and changes nothing, and a body without a trailer has
  // no place for padding.
  EXPECT_EQ(set_packet_padding(p, 0), p);
  EXPECT_EQ(set_packet_padding(body, 50), body);
  // Padding goes only where stripping would find it again.
  for (std::string odd : {body + " <!-- c --> " + trailer, trailer + body})
    EXPECT_EQ(set_packet_padding(odd, 50), odd);
  std::string padded = set_packet_padding(p, 4096);
  // The count is exact in bytes, with the line breaks included.
  ASSERT_EQ(padded.size(), p.size() + 4096);
  std::string line = std::string(99, ' ') + "\n";
  std::string want = body + "\n";
  // Padding is laid out in lines of 99 spaces and a newline, 100 bytes each. For 4096 bytes that
  // makes 40 full lines and 96 spaces, with no newline before the trailer.
  for (int i = 0; i < 40; ++i)
    want += line;
  want += std::string(96, ' ') + trailer;
  EXPECT_EQ(padded, want);
  // A newline is written just when more padding follows: 100 bytes are all spaces, while 101 make
  // one full line and a single space.
  EXPECT_EQ(set_packet_padding(p, 100), body + "\n" + std::string(100, ' ') + trailer);
  EXPECT_EQ(set_packet_padding(p, 101), body + "\n" + line + " " + trailer);
  // Stripping undoes the padding completely, so it can be set again without growing the packet.
  EXPECT_EQ(strip_packet_padding(padded), p);
}

TEST(NewXmpPacket, Forms) {
  // With blank values alone there is nothing to write, so no packet comes back. A blank value also
  // excuses the unknown tag, which fails below once it has one.
  auto none = new_xmp_packet({{"XMP-dc:Title", " ", false}, {"X:Unknown", "", false}});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(new_xmp_packet({{"X:Unknown", "v", false}}).error(), "unmapped-tag");

  auto plain = new_xmp_packet({{"XMP-dc:Title", "T", false}, {"XMP-dc:Subject", "", false}});
  ASSERT_TRUE(plain.ok() && plain->has_value());
  // The blank subject is left out, and the rest equals the text of build_new_xmp_packet once its
  // padding is stripped. Padding is therefore up to the caller.
  EXPECT_EQ(**plain, strip_packet_padding(*build_new_xmp_packet({{"XMP-dc:Title", "T", false}})));

  auto contact_only = new_xmp_packet({{"XMP-iptcCore:CreatorWorkEmail", "a@b.example", false}});
  ASSERT_TRUE(contact_only.ok() && contact_only->has_value());
  const std::string& c = **contact_only;
  // With contact fields alone, the description takes the single-quoted merge form, while the
  // packet head and trailer keep their double quotes.
  EXPECT_TRUE(c.starts_with(xmp_packet_head() + " \n\n <rdf:Description rdf:about=''\n"));
  EXPECT_TRUE(c.ends_with(" </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>"))
      << c;
  EXPECT_NE(c.find("<Iptc4xmpCore:CiEmailWork>a@b.example</Iptc4xmpCore:CiEmailWork>"),
            std::string::npos);
}

} // namespace
} // namespace vyn
