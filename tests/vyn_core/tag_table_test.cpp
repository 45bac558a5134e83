/*
 * Pins the fixed tables and text conversions that turn field tags and values into XMP and IIM
 * form. The lookups give a tag its prefix, namespace, property and value kind, its IIM counterpart
 * or its contact field. The value functions then split lists and rewrite booleans, dates and
 * special characters. The tests call plain functions with tables of inputs and expected outputs,
 * and values that a date function cannot read are part of those tables.
 */
#include <gtest/gtest.h>

#include "vyn/tag_table.hpp"

namespace vyn {
namespace {

TEST(TagTable, LookupsMatchWholeTagsCaseSensitively) {
  const XmpTagMapping* date = xmp_tag_mapping("XMP-photoshop:DateCreated");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->prefix, "photoshop");
  EXPECT_EQ(date->namespace_uri, "http://ns.adobe.com/photoshop/1.0/");
  EXPECT_EQ(date->property, "DateCreated");
  EXPECT_EQ(date->kind, XmpValueKind::Date);
  ASSERT_NE(iim_twin("XMP-photoshop:DateCreated"), nullptr);
  EXPECT_EQ(iim_twin("XMP-photoshop:DateCreated")->dataset, 55);

  // A wrong case, a missing group, a trailing space and an empty string all miss, with a null
  // pointer instead of an error.
  for (const char* tag : {"XMP-dc:title", "dc:Title", "XMP-dc:Title ", "Title", ""}) {
    EXPECT_EQ(xmp_tag_mapping(tag), nullptr) << tag;
    EXPECT_EQ(iim_twin(tag), nullptr) << tag;
  }
  // Contact fields live inside a structure, so they have no mapping of their own. A caller has to
  // ask contact_info_field before treating a null mapping as an unknown tag.
  EXPECT_EQ(xmp_tag_mapping("XMP-iptcCore:CreatorCity"), nullptr);
  EXPECT_EQ(iim_twin("XMP-iptcCore:CreatorCity"), nullptr);
  EXPECT_EQ(contact_info_field("XMP-iptcCore:CreatorCity"), "CiAdrCity");
  EXPECT_EQ(contact_info_field("XMP-photoshop:City"), std::nullopt);
}

// One row per namespace: the URIs are ExifTool's, so its readers find our properties.
TEST(TagTable, NamespacesAreTheKnownOnes) {
  struct Case {
    const char* tag;
    const char* prefix;
    const char* uri;
    const char* property;
    XmpValueKind kind;
  };
  // The group in the tag is not always the XML prefix: photomech becomes photomechanic and getty
  // becomes GettyImagesGIFT. The dc properties also change case, from Subject to subject.
  const Case cases[] = {
      {"XMP-dc:Subject", "dc", "http://purl.org/dc/elements/1.1/", "subject", XmpValueKind::Bag},
      {"XMP-dc:Creator", "dc", "http://purl.org/dc/elements/1.1/", "creator", XmpValueKind::Seq},
      {"XMP-photoshop:Headline", "photoshop", "http://ns.adobe.com/photoshop/1.0/", "Headline",
       XmpValueKind::Text},
      {"XMP-iptcCore:Scene", "Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", "Scene",
       XmpValueKind::Bag},
      {"XMP-iptcExt:PersonInImage", "Iptc4xmpExt", "http://iptc.org/std/Iptc4xmpExt/2008-02-29/",
       "PersonInImage", XmpValueKind::Bag},
      {"XMP-xmp:CreateDate", "xmp", "http://ns.adobe.com/xap/1.0/", "CreateDate",
       XmpValueKind::Date},
      {"XMP-xmpRights:Marked", "xmpRights", "http://ns.adobe.com/xap/1.0/rights/", "Marked",
       XmpValueKind::Boolean},
      {"XMP-xmpMM:PreservedFileName", "xmpMM", "http://ns.adobe.com/xap/1.0/mm/",
       "PreservedFileName", XmpValueKind::Text},
      {"XMP-photomech:Tagged", "photomechanic", "http://ns.camerabits.com/photomechanic/1.0/",
       "Tagged", XmpValueKind::Boolean},
      {"XMP-plus:ModelReleaseID", "plus", "http://ns.useplus.org/ldf/xmp/1.0/", "ModelReleaseID",
       XmpValueKind::Bag},
      {"XMP-getty:Personality", "GettyImagesGIFT", "http://xmp.gettyimages.com/gift/1.0/",
       "Personality", XmpValueKind::Bag},
      {"XMP-Lumora:CardFolder", "Lumora", "http://ns.lumora.example/xmp/1.0/", "CardFolder",
       XmpValueKind::Text},
  };
  for (const auto& c : cases) {
    const XmpTagMapping* s = xmp_tag_mapping(c.tag);
    ASSERT_NE(s, nullptr) << c.tag;
    EXPECT_EQ(s->prefix, c.prefix) << c.tag;
    EXPECT_EQ(s->namespace_uri, c.uri) << c.tag;
    EXPECT_EQ(s->property, c.property) << c.tag;
    EXPECT_EQ(s->kind, c.kind) << c.tag;
  }
  EXPECT_EQ(kLumoraNamespaceUri, "http://ns.lumora.example/xmp/1.0/");
}

TEST(TagTable, ListSplitting) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string value;
    bool list;
    V items;
  };
  // The separator is a comma followed by a space, so "a,b" stays whole. Empty items are dropped
  // but the rest is not trimmed: "a , b" gives "a " and "b". Without the list flag the value is
  // always one item, even when it is empty.
  const Case cases[] = {
      {"Ann, , Bob, ", true, {"Ann", "Bob"}},
      {"Ann, , Bob, ", false, {"Ann, , Bob, "}},
      {"a,b", true, {"a,b"}},
      {"a , b", true, {"a ", "b"}},
      {"", true, {}},
      {"", false, {""}},
      {", , ", true, {}},
      {" lead", true, {" lead"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_list_value(c.value, c.list), c.items) << c.value;
}

TEST(TagTable, BooleanText) {
  // Surrounding whitespace is ignored, including the no-break space written here as C2 A0. After
  // that yes, 1 and true count as True, whatever their case; other text, even "on" or "y", gives
  // False.
  const std::pair<const char*, const char*> cases[] = {
      {" YES ", "True"}, {"1", "True"}, {"true", "True"}, {"True", "True"},
      {"on", "False"},   {"", "False"}, {"0", "False"},   {"\xC2\xA0yes\t", "True"},
      {"y", "False"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(xmp_bool_text(in), out) << in;
}

TEST(TagTable, DateForms) {
  // Conversion needs a full date, alone or with a time down to the seconds; a fraction or zone is
  // carried over. Anything else comes back unchanged, so "2024:05:01 10:20" keeps its colons.
  const std::pair<const char*, const char*> cases[] = {
      {"2024:05:01", "2024-05-01"},
      {"2024:05:01 10:20:30", "2024-05-01T10:20:30"},
      {"2024:05:01 10:20:30+02:00", "2024-05-01T10:20:30+02:00"},
      {"2024:05:01 10:20:30.25", "2024-05-01T10:20:30.25"},
      {" 2024:05:01 ", "2024-05-01"},
      {"2024:05:01 10:20", "2024:05:01 10:20"},
      {"2024-05-01", "2024-05-01"},
      {"2024-05-01T10:20:30", "2024-05-01T10:20:30"},
      {"2024:05", "2024:05"},
      {"2024:05:01T10:20:30", "2024:05:01T10:20:30"},
      {"soon", "soon"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(xmp_date_text(in), out) << in;
}

TEST(TagTable, IimDates) {
  // Ten characters of date are needed, with dashes or colons, and a further digit spoils them:
  // "2024-05-011" gives an empty string. A time is dropped, even one without seconds.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01", "20240501"},
      {"2024:05:01", "20240501"},
      {"2024:05:01 10:20:30", "20240501"},
      {"2024-05-01T10:20", "20240501"},
      {"20240501", ""},
      {"2024-05-011", ""},
      {"2024/05/01", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(iim_date_from_xmp("XMP-photoshop:DateCreated", in), out) << in;
  // Other tags pass through untouched, including their spaces.
  EXPECT_EQ(iim_date_from_xmp("XMP-xmp:CreateDate", "2024:05:01"), "2024:05:01");
  EXPECT_EQ(iim_date_from_xmp("XMP-dc:Title", " x "), " x ");
}

TEST(TagTable, XmlEscape) {
  // Apostrophes are left alone, so the result does not fit inside a single-quoted attribute. The
  // ampersand must not be escaped after the others, or "&lt;" would turn into "&amp;lt;".
  EXPECT_EQ(xml_escape("a&b\"c<d>e'f"), "a&amp;b&quot;c&lt;d&gt;e'f");
  EXPECT_EQ(xml_escape(std::string("\x01\n", 2)), std::string("\x01\n", 2));
}

} // namespace
} // namespace vyn
