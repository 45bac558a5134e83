// Stamped and merged files read back by two tools we did not write: what
// they show is what a photographer's other software will show.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "platform/child_process.hpp"
#include "readers.hpp"
#include "temp_home.hpp"
#include "vyn/merge.hpp"
#include "vyn/stamp.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;
namespace fx = lumora::imaging::fixtures;
namespace fs = std::filesystem;
using nlohmann::json;
using Kind = JpegMergeOutcome::Kind;

// A profile installed on the machine, not a fixture; the two tests that embed it need it at this
// path.
const fs::path kIcc = "/usr/share/color/icc/colord/sRGB.icc";

fs::path write_jpeg(const lumora::testing::TempDir& dir, const std::string& name,
                    const std::string& bytes) {
  fs::path p = dir / name;
  lumora::testing::write_file(p, bytes);
  return p;
}

// Every test here starts from this file. It has no XMP or IIM, but its EXIF holds an orientation,
// which must survive, and a capture time, which the writers carry over as the creation date.
std::string camera_jpeg() {
  fx::Bytes rgb(32 * 24 * 3);
  // The product wraps at 256, so i = 37 gives 259 and is stored as 3. This gives the encoder
  // varied pixels instead of one flat colour.
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>(i * 7);
  return str(
      fx::jpeg(32, 24, rgb,
               fx::exif_block(
                   {.orientation = 1,
                    .exif_entries = {{0x9003, 2, 20, std::string("2023:07:15 18:30:00\0", 20)}}})));
}

// Covers lists, plain text, a language alternative and a non-ASCII city. No date is given on
// purpose: the one the readers show later has to come from the camera's EXIF.
const std::vector<WriteField> kPeople = {
    {"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
    {"XMP-dc:Description", "Ann Lee and Bo Berg at the net", false},
    {"XMP-dc:Subject", "volleyball, final", true},
    {"XMP-photoshop:City", "Malm\xC3\xB6", false},
    {"XMP-dc:Title", "Final", false},
};

// ExifTool's validation, less what it says of the fixture's minimal EXIF block.
std::vector<std::string> validation_warnings(const fs::path& file) {
  // Both options are needed: one runs the checks, the other makes their findings appear in the
  // output.
  json j = exiftool(file, {"-validate", "-warning"});
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // Matching by prefix also takes in keys that continue after the word, not just the bare one.
    if (!it.key().starts_with("ExifTool:Warning") && !it.key().starts_with("ExifTool:Error"))
      continue;
    std::string w = it.value().get<std::string>();
    // Messages are dropped by the directory they name, so an empty result speaks for the XMP, IIM
    // and file structure but not for the EXIF block.
    if (w.find("ExifIFD") == std::string::npos && w.find("IFD0") == std::string::npos)
      out.push_back(w);
  }
  return out;
}

// Expects a file made from camera_jpeg() with kPeople written to it. A tag that ExifTool doesn't
// report becomes null in the json lookup and shows up as a mismatch, so one missing tag doesn't
// hide the checks after it.
void expect_people_everywhere(const fs::path& file) {
  EXPECT_EQ(validation_warnings(file), std::vector<std::string>{});
  json j = exiftool(file);
  EXPECT_FALSE(j.contains("ExifTool:Warning")) << j.dump(1);
  EXPECT_FALSE(j.contains("ExifTool:Error")) << j.dump(1);
  EXPECT_EQ(j["XMP-iptcExt:PersonInImage"], json({"Ann Lee", "Bo Berg"}));
  EXPECT_EQ(j["XMP-dc:Description"], "Ann Lee and Bo Berg at the net");
  EXPECT_EQ(j["XMP-dc:Subject"], json({"volleyball", "final"}));
  EXPECT_EQ(j["XMP-photoshop:City"], "Malm\xC3\xB6");
  EXPECT_EQ(j["XMP-dc:Title"], "Final");
  // Not among the written fields: this is the EXIF DateTimeOriginal carried over. XMP keeps date
  // and time, while the IIM date below holds the day alone.
  EXPECT_EQ(j["XMP-photoshop:DateCreated"], "2023:07:15 18:30:00");
  EXPECT_EQ(j["IPTC:Caption-Abstract"], "Ann Lee and Bo Berg at the net");
  EXPECT_EQ(j["IPTC:Keywords"], json({"volleyball", "final"}));
  EXPECT_EQ(j["IPTC:City"], "Malm\xC3\xB6");
  EXPECT_EQ(j["IPTC:ObjectName"], "Final");
  EXPECT_EQ(j["IPTC:DateCreated"], "2023:07:15");
  EXPECT_EQ(j["IPTC:CodedCharacterSet"], "UTF8");
  EXPECT_EQ(j["IFD0:Orientation"], "Horizontal (normal)");
  // The digest resource matches the IIM, so readers take IIM and XMP as in step.
  json d = exiftool(file, {"-CurrentIPTCDigest", "-IPTCDigest"});
  // ExifTool computes one digest from the IIM it finds and reads the other from the resource,
  // which makes this independent of the library's own MD5.
  EXPECT_EQ(d["Photoshop:IPTCDigest"], d["File:CurrentIPTCDigest"]) << d.dump(1);

  auto e = exiv2(file);
  // exiv2 prints an XMP list as one value joined with commas, but IIM keywords as one entry for
  // each dataset. That is why the expected vectors below have one element for dc.subject and two
  // for Keywords.
  EXPECT_EQ(e["Xmp.iptcExt.PersonInImage"], std::vector<std::string>{"Ann Lee, Bo Berg"});
  EXPECT_EQ(e["Xmp.dc.subject"], std::vector<std::string>{"volleyball, final"});
  EXPECT_EQ(e["Xmp.dc.description"],
            std::vector<std::string>{"lang=\"x-default\" Ann Lee and Bo Berg at the net"});
  EXPECT_EQ(e["Xmp.photoshop.City"], std::vector<std::string>{"Malm\xC3\xB6"});
  // The stored form is ISO 8601. ExifTool turns it into its own colon style, exiv2 shows it as
  // written.
  EXPECT_EQ(e["Xmp.photoshop.DateCreated"], std::vector<std::string>{"2023-07-15T18:30:00"});
  EXPECT_EQ(e["Iptc.Application2.Keywords"], (std::vector<std::string>{"volleyball", "final"}));
  EXPECT_EQ(e["Iptc.Application2.Caption"],
            std::vector<std::string>{"Ann Lee and Bo Berg at the net"});
  EXPECT_EQ(e["Iptc.Application2.City"], std::vector<std::string>{"Malm\xC3\xB6"});
  EXPECT_EQ(e["Iptc.Application2.DateCreated"], std::vector<std::string>{"2023-07-15"});
  EXPECT_EQ(e["Exif.Photo.DateTimeOriginal"], std::vector<std::string>{"2023:07:15 18:30:00"});
}

// The stamp answers with the bytes of a complete file, which are written out without further work.
TEST(Interop, StampedJpegReadsBackInBothTools) {
  lumora::testing::TempDir dir;
  auto r = stamp_xmp_into_jpeg(camera_jpeg(), kPeople);
  ASSERT_TRUE(r.ok()) << r.error();
  expect_people_everywhere(write_jpeg(dir, "stamped.jpg", str(r->bytes)));
}

TEST(Interop, MergedJpegReadsBackInBothTools) {
  lumora::testing::TempDir dir;
  auto o = merge_fields_into_jpeg(camera_jpeg(), kPeople);
  // The camera file has no packet to update, so the merge has to build the whole file anew.
  ASSERT_EQ(o.kind, Kind::Rewrite) << o.error;
  const std::string once = str(o.bytes);
  expect_people_everywhere(write_jpeg(dir, "merged.jpg", once));
  // A second write of the same fields goes in place and still reads the same.
  auto again = merge_fields_into_jpeg(once, kPeople);
  // The first merge left a packet with room for the same fields, so this answer holds patches
  // against the bytes passed in, not a new file.
  ASSERT_EQ(again.kind, Kind::InPlace) << again.error;
  std::string twice = once;
  // As many bytes are taken out as the patch puts in, so the file keeps its length and nothing
  // behind the patch moves.
  twice.replace(again.patches[0].offset, again.patches[0].bytes.size(),
                str(again.patches[0].bytes));
  expect_people_everywhere(write_jpeg(dir, "twice.jpg", twice));
}

// One field per namespace we write, read back by ExifTool under its own group
// name and by exiv2; both writers.
TEST(Interop, EveryNamespaceReadsBack) {
  // The ExifTool value is json because its type varies: text for most tags, a boolean for Marked,
  // an array for a list of two names.
  struct Case {
    WriteField field;
    const char* exiftool_key;
    json exiftool_value;
    const char* exiv2_key; // nullptr: exiv2 does not know the namespace
    const char* exiv2_value;
  };
  // Written and read forms can differ. "yes" is shown as true by one tool and "True" by the other,
  // the Tagged value "1" is shown as "Yes", and a list with a single item comes back as plain
  // text. CreatorCity is stored inside the contact info struct, which exiv2's longer key spells
  // out.
  const Case cases[] = {
      {{"XMP-dc:Creator", "Kim Dahl", true},
       "XMP-dc:Creator",
       "Kim Dahl",
       "Xmp.dc.creator",
       "Kim Dahl"},
      {{"XMP-photoshop:Headline", "Gold", false},
       "XMP-photoshop:Headline",
       "Gold",
       "Xmp.photoshop.Headline",
       "Gold"},
      {{"XMP-iptcCore:Location", "Arena", false},
       "XMP-iptcCore:Location",
       "Arena",
       "Xmp.iptc.Location",
       "Arena"},
      {{"XMP-iptcCore:CreatorCity", "Oslo", false},
       "XMP-iptcCore:CreatorCity",
       "Oslo",
       "Xmp.iptc.CreatorContactInfo/Iptc4xmpCore:CiAdrCity",
       "Oslo"},
      {{"XMP-iptcExt:Event", "Cup final", false},
       "XMP-iptcExt:Event",
       "Cup final",
       "Xmp.iptcExt.Event",
       "lang=\"x-default\" Cup final"},
      {{"XMP-xmp:CreateDate", "2024:05:01 10:20:30", false},
       "XMP-xmp:CreateDate",
       "2024:05:01 10:20:30",
       "Xmp.xmp.CreateDate",
       "2024-05-01T10:20:30"},
      {{"XMP-xmpRights:Marked", "yes", false},
       "XMP-xmpRights:Marked",
       true,
       "Xmp.xmpRights.Marked",
       "True"},
      {{"XMP-xmpMM:PreservedFileName", "DSC_0001.NEF", false},
       "XMP-xmpMM:PreservedFileName",
       "DSC_0001.NEF",
       "Xmp.xmpMM.PreservedFileName",
       "DSC_0001.NEF"},
      {{"XMP-photomech:Tagged", "1", false}, "XMP-photomech:Tagged", "Yes", nullptr, nullptr},
      {{"XMP-plus:ImageSupplierImageID", "ID-42", false},
       "XMP-plus:ImageSupplierImageID",
       "ID-42",
       "Xmp.plus.ImageSupplierImageID",
       "ID-42"},
      {{"XMP-getty:Personality", "Ann Lee, Bo Berg", true},
       "XMP-getty:Personality",
       json({"Ann Lee", "Bo Berg"}),
       nullptr,
       nullptr},
      {{"XMP-Lumora:CardFolder", "100ND850", false},
       "XMP-Lumora:CardFolder",
       "100ND850",
       nullptr,
       nullptr},
  };
  lumora::testing::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> files;
    // Contact info fields are tried with the merge alone; the stamp is left out for them.
    if (!contact_info_field(c.field.tag)) {
      auto s = stamp_xmp_into_jpeg(camera_jpeg(), {c.field});
      ASSERT_TRUE(s.ok()) << c.field.tag << ": " << s.error();
      files.emplace_back("stamp", str(s->bytes));
    }
    auto m = merge_fields_into_jpeg(camera_jpeg(), {c.field});
    ASSERT_EQ(m.kind, Kind::Rewrite) << c.field.tag << ": " << m.error;
    files.emplace_back("merge", str(m.bytes));
    for (const auto& [how, bytes] : files) {
      // The running number gives each file its own name within the one directory the loop shares.
      fs::path p = write_jpeg(dir, std::to_string(n++) + ".jpg", bytes);
      json j = exiftool(p);
      // A missing tag falls back to null here, so it fails the comparison with its tag and writer
      // named, instead of throwing out of the loop.
      EXPECT_EQ(j.value(c.exiftool_key, json()), c.exiftool_value) << how << " " << c.field.tag;
      if (c.exiv2_key) {
        auto e = exiv2(p);
        EXPECT_EQ(e[c.exiv2_key], std::vector<std::string>{c.exiv2_value})
            << how << " " << c.field.tag;
      }
    }
  }
}

// XMP has no length limits, so it must keep what IIM loses. The title is 67 bytes and its two-byte
// character would cover bytes 64 and 65, so IIM stops at 63. Keywords are cut one by one: the
// 70-byte one becomes 64 and "short" is untouched.
TEST(Interop, LongValuesAreCutInIimOnly) {
  lumora::testing::TempDir dir;
  // 63 ASCII bytes and a two-byte character straddling the 64-byte limit.
  const std::string title = std::string(63, 't') + "\xC3\xA9" + "nd";
  const std::string keyword = std::string(70, 'k');
  auto r = stamp_xmp_into_jpeg(camera_jpeg(), {{"XMP-dc:Title", title, false},
                                               {"XMP-dc:Subject", keyword + ", short", true}});
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path p = write_jpeg(dir, "long.jpg", str(r->bytes));
  json j = exiftool(p);
  EXPECT_EQ(j["XMP-dc:Title"], title);
  EXPECT_EQ(j["IPTC:ObjectName"], std::string(63, 't'));
  EXPECT_EQ(j["XMP-dc:Subject"], json({keyword, "short"}));
  EXPECT_EQ(j["IPTC:Keywords"], json({std::string(64, 'k'), "short"}));
  auto e = exiv2(p);
  EXPECT_EQ(e["Iptc.Application2.ObjectName"], std::vector<std::string>{std::string(63, 't')});
}

TEST(Interop, MergeKeepsAnotherToolsMetadata) {
  lumora::testing::TempDir dir;
  fs::path src = write_jpeg(dir, "camera.jpg", camera_jpeg());
  fs::path foreign = dir / "foreign.jpg";
  // ExifTool plays the other tool: -o writes a new file and leaves the camera file alone, and "<="
  // makes it read a tag's value from a file. The title, keywords and caption collide with kPeople,
  // the other tags don't.
  auto made = lumora::platform::run_child(
      kExiftool,
      {"-q", "-o", foreign.string(), "-XMP-tiff:Make=Acme", "-XMP-xmp:Rating=3",
       "-XMP-dc:Title=Old title", "-XMP-dc:Subject=old", "-XMP-lr:HierarchicalSubject=a|b",
       "-IPTC:Keywords=old", "-IPTC:Caption-Abstract=Old caption", "-IPTC:Credit=Agency",
       "-codedcharacterset=utf8", "-Photoshop:XResolution=300", "-ICC_Profile<=" + kIcc.string(),
       src.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const json before = exiftool(foreign);
  // The later comparisons treat a tag absent from both reads as equal, so the starting file is
  // first shown to hold foreign XMP and a colour profile.
  ASSERT_EQ(before["XMP-tiff:Make"], "Acme");
  ASSERT_TRUE(before.contains("ICC-header:ProfileDescription") ||
              before.contains("ICC_Profile:ProfileDescription"))
      << before.dump(1);

  const std::string bytes = lumora::testing::read_file(foreign);
  auto o = merge_fields_into_jpeg(bytes, kPeople);
  // Either kind of success will do, since the test is about content and not about how it was
  // written. A rewrite brings the whole file; otherwise the patches are laid over a copy, each
  // replacing its own number of bytes, so the offsets of later patches stay valid.
  ASSERT_NE(o.kind, Kind::Failed) << o.error;
  std::string out = bytes;
  if (o.kind == Kind::Rewrite)
    out = str(o.bytes);
  else
    for (const auto& p : o.patches)
      out.replace(p.offset, p.bytes.size(), str(p.bytes));
  fs::path merged = write_jpeg(dir, "merged.jpg", out);
  json j = exiftool(merged);
  // Ours replaced, the rest untouched.
  EXPECT_EQ(j["XMP-dc:Title"], "Final");
  EXPECT_EQ(j["XMP-dc:Subject"], json({"volleyball", "final"}));
  EXPECT_EQ(j["IPTC:Keywords"], json({"volleyball", "final"}));
  EXPECT_EQ(j["IPTC:ObjectName"], "Final");
  // None of these is in kPeople. They sit in XMP, IIM, another Photoshop resource and EXIF, so
  // each container the merge passes through is checked for losses.
  for (const char* key :
       {"XMP-tiff:Make", "XMP-xmp:Rating", "XMP-lr:HierarchicalSubject", "IPTC:Credit",
        "Photoshop:XResolution", "IFD0:Orientation", "ExifIFD:DateTimeOriginal"})
    EXPECT_EQ(j.value(key, json()), before.value(key, json())) << key;
  // Compares whatever profile tags the first read produced, so the test doesn't depend on what
  // this profile happens to contain.
  for (auto it = before.begin(); it != before.end(); ++it)
    if (it.key().starts_with("ICC")) {
      EXPECT_EQ(j.value(it.key(), json()), it.value()) << it.key();
    }
  // The original had a caption in IIM, so the capture date is not carried.
  EXPECT_EQ(j["IPTC:Caption-Abstract"], "Ann Lee and Bo Berg at the net");
  // The old digest covered the old keywords and caption, so it can only match if the merge
  // computed it again.
  json d = exiftool(merged, {"-CurrentIPTCDigest", "-IPTCDigest"});
  EXPECT_EQ(d["Photoshop:IPTCDigest"], d["File:CurrentIPTCDigest"]);
  auto e = exiv2(merged);
  EXPECT_EQ(e["Xmp.tiff.Make"], std::vector<std::string>{"Acme"});
  EXPECT_EQ(e["Iptc.Application2.Credit"], std::vector<std::string>{"Agency"});
}

TEST(Interop, StampKeepsAnotherToolsXmp) {
  lumora::testing::TempDir dir;
  fs::path src = write_jpeg(dir, "camera.jpg", camera_jpeg());
  fs::path with_icc = dir / "icc.jpg";
  auto made = lumora::platform::run_child(
      kExiftool, {"-q", "-o", with_icc.string(), "-ICC_Profile<=" + kIcc.string(), src.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  // A single-description packet of another tool, placed after the ICC profile.
  const std::string packet = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                             "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Other 2.1'>\n"
                             " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                             "  <rdf:Description rdf:about=''\n"
                             "    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
                             "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
                             "    tiff:Make='Acme' xmp:Rating='3'>\n"
                             "   <xmp:Label>Red</xmp:Label>\n"
                             "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n" +
                             std::string(500, ' ') + "\n<?xpacket end='w'?>";
  std::string bytes = lumora::testing::read_file(with_icc);
  // The end of the segment walk is where the image data starts, so inserting there puts the packet
  // behind all the headers, the profile included.
  std::size_t image = walk_jpeg_segments(bytes).end;
  bytes.insert(image, xmp_segment(packet));
  fs::path foreign = write_jpeg(dir, "foreign.jpg", bytes);
  const json before = exiftool(foreign);
  // Shows that ExifTool finds the inserted packet; otherwise the loop below would have no foreign
  // XMP to compare.
  ASSERT_EQ(before["XMP-xmp:Label"], "Red");

  auto r = stamp_xmp_into_jpeg(bytes, kPeople);
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path stamped = write_jpeg(dir, "stamped.jpg", str(r->bytes));
  EXPECT_EQ(validation_warnings(stamped), std::vector<std::string>{});
  json j = exiftool(stamped);
  EXPECT_EQ(j["XMP-iptcExt:PersonInImage"], json({"Ann Lee", "Bo Berg"}));
  EXPECT_EQ(j["IPTC:Keywords"], json({"volleyball", "final"}));
  // Everything reported before must be reported the same afterwards. That works because the packet
  // holds only a make, a rating and a label, none of which kPeople sets. Path, size and similar
  // facts about the file itself differ by nature and are skipped.
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (it.key().starts_with("System:") || it.key().starts_with("File:") ||
        it.key() == "SourceFile")
      continue;
    EXPECT_EQ(j.value(it.key(), json()), it.value()) << it.key();
  }
  // The other tool's packet text is still there byte for byte around our insert.
  const std::string out = str(r->bytes);
  // The packet is searched in two pieces because the insert goes between them: up to the first
  // attribute, and from the label to the trailer. The second piece includes all 500 spaces, so the
  // stamp makes the packet longer and doesn't use up its padding.
  EXPECT_NE(out.find(packet.substr(0, packet.find("    tiff:Make"))), std::string::npos);
  EXPECT_NE(
      out.find("   <xmp:Label>Red</xmp:Label>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n" +
               std::string(500, ' ') + "\n<?xpacket end='w'?>"),
      std::string::npos);
}

} // namespace
} // namespace vyn
