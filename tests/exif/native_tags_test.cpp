// The native read of the fields templates fill from, against ExifTool's own
// answer for the same files: camera samples when fetched, and files made here.
#include <algorithm>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "exif/exiftool.hpp"
#include "exif/native_tags.hpp"
#include "exif/native_write.hpp"
#include "exif/xmp_sidecar.hpp"
#include "fixtures.hpp"
#include "preview_fixtures.hpp"
#include "read_support.hpp"
#include "temp_home.hpp"
#include "write_support.hpp"

namespace lumora::exif {
namespace {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
namespace pf = imaging::preview_fixtures;
using lumora::testing::TempDir;
using lumora::testing::TempHome;

// What an ingest pass and the index ask for: every camera token, the text
// fields with their IPTC fallbacks, and the raw-number form of an enum.
const std::vector<std::string> kTags = {
    "XMP-dc:Title",
    "IPTC:ObjectName",
    "XMP-photoshop:Headline",
    "IPTC:Headline",
    "XMP-dc:Description",
    "IPTC:Caption-Abstract",
    "XMP-dc:Subject",
    "IPTC:Keywords",
    "XMP-iptcExt:PersonInImage",
    "XMP-photoshop:City",
    "IPTC:City",
    "XMP-photoshop:DateCreated",
    "XMP-photoshop:Urgency#",
    "IPTC:Urgency#",
    "XMP-dc:Creator",
    "XMP-xmpMM:PreservedFileName",
    "XMP-photomech:Tagged",
    "IFD0:Make",
    "IFD0:Model",
    "ExifIFD:LensModel",
    "ExifIFD:SerialNumber",
    "ExifIFD:DateTimeOriginal",
    "Composite:DateTimeOriginal",
    "ExifIFD:ISO",
    "GPS:GPSLatitude",
    "GPS:GPSLongitude",
    "IFD0:Software",
    "ExifIFD:UserComment",
};

// Builds an entry of type 2, the TIFF text type, whose count includes the closing NUL: "NIKON"
// gives count 6 and six bytes of value.
fx::ExifEntry text(std::uint16_t tag, const std::string& value) {
  return {tag, 2, static_cast<std::uint32_t>(value.size() + 1), value + '\0'};
}

// The same camera values in either byte order. Text is stored alike in both, so of the entries
// listed here only the ISO number needs its bytes swapped.
fx::Bytes camera_exif(bool little_endian) {
  fx::ExifFields exif;
  exif.little_endian = little_endian;
  exif.orientation = 1;
  exif.ifd0_entries = {text(271, "NIKON CORPORATION"), text(272, "NIKON D850"),
                       text(305, "Ver.1.10")};
  // ISO 400 is 0x0190, stored as 90 01 in little-endian order and 01 90 in big-endian. The entry
  // carries raw bytes, so they must already match the order set in exif.little_endian.
  const std::string iso = little_endian ? std::string("\x90\x01", 2) : std::string("\x01\x90", 2);
  exif.exif_entries = {text(0x9003, "2024:05:06 07:08:09"),
                       {0x8827, 3, 1, iso},
                       text(0xa431, "3012345"),
                       text(0xa434, "24.0-70.0 mm f/2.8")};
  return fx::exif_block(exif);
}

// name is a file name inside the test folder and also labels a failure.
struct Case {
  std::string name;
  bool native; // whether the native read must answer it
};

class NativeTags : public ::testing::Test {
protected:
  TempHome home;
  TempDir dir;
  const fs::path program = testing::exiftool();

  // Every record the native read gives equals ExifTool's, field for field.
  void expect_same(const std::vector<std::string>& paths, const ReadOptions& options) {
    const auto slow = run_chunks_parallel(program, paths, kTags, options);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto fast = native_read_tags(paths[i], kTags, options);
      if (!fast) continue;
      ++answered;
      EXPECT_EQ(fast->path, slow[i].path);
      EXPECT_EQ(fast->fields, slow[i].fields) << paths[i];
      EXPECT_EQ(fast->reported, slow[i].reported) << paths[i];
      EXPECT_EQ(fast->error, slow[i].error) << paths[i];
    }
  }
  // Adds up over all calls of expect_same within one test and starts from zero in the next, since
  // each test has its own fixture.
  std::size_t answered = 0;
};

TEST_F(NativeTags, AnswersPlainCameraFilesAsExifToolDoesAndLeavesTheRestToIt) {
  const fs::path d = dir.path();
  const fx::Bytes rgb = pf::solid_rgb(16, 12, 10, 200, 30);
  fx::write(d / "camera.jpg", fx::jpeg(16, 12, rgb, camera_exif(true)));
  fx::write(d / "motorola.jpg", fx::jpeg(16, 12, rgb, camera_exif(false)));
  fx::write(d / "no-exif.jpg", fx::jpeg(16, 12, rgb));
  fx::write(d / "camera.nef",
            fx::raw_container("nef", {.orientation = 1, .ifd0_entries = {text(271, "NIKON")}}));
  fx::write(d / "camera.orf", fx::raw_container("orf", {.orientation = 1}));
  // This raw file has a sidecar beside it. With use_sidecar set and the full kTags list, the
  // native read is expected to decline it.
  fx::write(d / "sidecar.dng", fx::raw_container("dng", {.orientation = 1}));
  testing::write_title_sidecar(d / "sidecar.xmp", "From the sidecar");
  testing::write_small_tiff(d / "small.tif");
  testing::write_camera_jpeg(d / "titled.jpg");
  testing::tag_files({d / "titled.jpg"}, {"-XMP-dc:Title=Final"});
  testing::write_camera_jpeg(d / "iptc.jpg");
  testing::tag_files({d / "iptc.jpg"}, {"-IPTC:Headline=Final"});
  testing::write_camera_jpeg(d / "gps.jpg");
  testing::tag_files({d / "gps.jpg"}, {"-GPSLatitude=55.5", "-GPSLongitude=8.25"});
  testing::write_camera_jpeg(d / "comment.jpg");
  testing::tag_files({d / "comment.jpg"}, {"-ExifIFD:UserComment=hello"});
  testing::write_camera_jpeg(d / "numeric.jpg");
  // Two awkward values in one file: a model that reads as a number and a make that ends in a
  // space. The case shows that the file is declined, not which of the two causes it.
  testing::tag_files({d / "numeric.jpg"}, {"-IFD0:Model=1.50", "-IFD0:Make=Canon "});
  // A JPEG start marker and an APP1 marker, followed by only the first of the two length bytes.
  fx::write(d / "truncated.jpg", fx::Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00});
  fx::write(d / "empty.jpg", fx::Bytes{});
  // JPEG bytes under a raw file's name. The native read is expected to answer it, so the extension
  // alone must not decide how the bytes are parsed.
  testing::write_camera_jpeg(d / "a-jpeg.DNG");

  // Six cases are marked true, and the expected value of answered below must change with them.
  // camera.jpg has to stay first, because paths[0] is used for the exact values.
  const std::vector<Case> cases = {
      {"camera.jpg", true},   {"motorola.jpg", true},   {"no-exif.jpg", true},
      {"camera.nef", true},   {"small.tif", true},      {"a-jpeg.DNG", true},
      {"camera.orf", false},  {"sidecar.dng", false},   {"titled.jpg", false},
      {"iptc.jpg", false},    {"gps.jpg", false},       {"comment.jpg", false},
      {"numeric.jpg", false}, {"truncated.jpg", false}, {"empty.jpg", false},
      {"missing.jpg", false},
  };
  ReadOptions options;
  options.use_sidecar = true;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    paths.push_back((d / c.name).native());
    // This checks only whether the native read answers; expect_same then checks what it answers. A
    // wrong refusal and a wrong value therefore fail in different places.
    EXPECT_EQ(native_read_tags(paths.back(), kTags, options).has_value(), c.native) << c.name;
  }
  expect_same(paths, options);
  // Without this count expect_same would also pass if every file were declined, since nothing
  // would then be compared.
  EXPECT_EQ(answered, 6u);

  // The camera's own values, as the front end shows them.
  auto camera = native_read_tags(paths[0], kTags, options);
  ASSERT_TRUE(camera);
  // The whole map is compared, so an extra field fails as well as a missing one. Requested tags
  // without a value have no key at all, and Composite:DateTimeOriginal is among them although the
  // EXIF date is present.
  const std::map<std::string, std::string> want = {
      {"IFD0:Make", "NIKON CORPORATION"},
      {"IFD0:Model", "NIKON D850"},
      {"IFD0:Software", "Ver.1.10"},
      {"ExifIFD:DateTimeOriginal", "2024:05:06 07:08:09"},
      {"ExifIFD:ISO", "400"},
      {"ExifIFD:SerialNumber", "3012345"},
      {"ExifIFD:LensModel", "24.0-70.0 mm f/2.8"}};
  EXPECT_EQ(camera->fields, want);

  // Mixed requests keep their order, whichever reader answered each.
  const auto mixed = read_tags_native_first(program, paths, kTags, options);
  const auto slow = run_chunks_parallel(program, paths, kTags, options);
  ASSERT_EQ(mixed.size(), slow.size());
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_EQ(mixed[i].path, slow[i].path);
    EXPECT_EQ(mixed[i].fields, slow[i].fields) << paths[i];
    EXPECT_EQ(mixed[i].error, slow[i].error) << paths[i];
  }
}

TEST_F(NativeTags, CallersOwnExifToolOptionsAndUnknownTagsGoToExifTool) {
  const fs::path photo = dir.path() / "camera.jpg";
  fx::write(photo, fx::jpeg(16, 12, pf::solid_rgb(16, 12, 1, 2, 3), camera_exif(true)));
  // "-n" changes how ExifTool prints values, so a native answer could differ from what the caller
  // asked for. The same photo and tag are answered in the last check, which shows that the option
  // alone causes the refusal.
  ReadOptions numbers;
  numbers.extra_args = {"-n"};
  EXPECT_FALSE(native_read_tags(photo.native(), {"IFD0:Make"}, numbers));
  EXPECT_FALSE(native_read_tags(photo.native(), {"ExifIFD:ExposureTime"}, {}));
  // A tag without its group is left to ExifTool, even where the grouped form of the same tag is
  // answered.
  EXPECT_FALSE(native_read_tags(photo.native(), {"Make"}, {}));
  EXPECT_TRUE(native_read_tags(photo.native(), {"IFD0:Make"}, {}));
}

// The index's XMP texts, from a photo's own packet or a RAW's sidecar: the
// ordinary shapes are read natively with ExifTool's answer, every doubtful one
// is left to it.
TEST_F(NativeTags, IndexTextsFromXmpReadAsExifToolReadsThem) {
  // All six tags are XMP. That is why a JPEG with IPTC beside its packet can be answered here,
  // while a request that includes IPTC tags is declined for such a file in the test above.
  const std::vector<std::string> index_tags = {
      "XMP-iptcExt:PersonInImage", "XMP-dc:Subject",     "XMP-dc:Title",
      "XMP-photoshop:Headline",    "XMP-dc:Description", "XMP-xmpMM:PreservedFileName"};
  const fs::path d = dir.path();
  // The first argument goes inside the opening rdf:Description tag, the second between the tags,
  // so one helper makes both the attribute and the element form. The prefixes ps, ext and mm are
  // not ExifTool's group names photoshop, iptcExt and xmpMM, so a reader has to go by the
  // namespace address and not by the prefix.
  const auto packet = [](const std::string& description_attrs, const std::string& body) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
           " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
           " xmlns:ps='http://ns.adobe.com/photoshop/1.0/'"
           " xmlns:ext='http://iptc.org/std/Iptc4xmpExt/2008-02-29/'"
           " xmlns:mm='http://ns.adobe.com/xap/1.0/mm/' " +
           description_attrs + ">\n" + body +
           "\n </rdf:Description>\n</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
  };
  // The second item holds an escaped ampersand, which must come out decoded: "Hockey, Playoffs &
  // Finals".
  const std::string bag = "<dc:subject><rdf:Bag><rdf:li>Hockey</rdf:li><rdf:li>Playoffs &amp; "
                          "Finals</rdf:li></rdf:Bag></dc:subject>";
  // Only the x-default text may become the title. The French one is there to show that it is
  // neither chosen nor joined on.
  const std::string alt = "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Game 7</rdf:li>"
                          "<rdf:li xml:lang='fr'>Match 7</rdf:li></rdf:Alt></dc:title>";
  // In "two-descriptions" the body closes the packet's own rdf:Description and opens another,
  // which the packet's closing tag then ends. The second one declares dc again, because a
  // namespace declared on the first is out of scope there.
  const struct Sidecar {
    std::string name;
    std::string xmp;
    // False marks what is left to ExifTool: text that reads as a number, also inside a bag, a line
    // break, a space at the edge, alternatives without x-default, plain text where a bag belongs,
    // a property given twice, a qualified value, and XML that breaks off. The "empty" packet is
    // still answered natively, with no fields.
    bool native;
  } sidecars[] = {
      {"element-form", packet("", bag + alt + "<ps:Headline>Final</ps:Headline>"), true},
      {"attribute-form", packet("ps:Headline=\"Final\" mm:PreservedFileName='IMG_1.CR3'", ""),
       true},
      {"persons", packet("", "<ext:PersonInImage><rdf:Bag><rdf:li>Ava Tran</rdf:li><rdf:li>"
                             "Zoë Lee</rdf:li></rdf:Bag></ext:PersonInImage>"),
       true},
      {"empty", packet("", ""), true},
      {"two-descriptions",
       packet("", "<ps:Headline>Final</ps:Headline></rdf:Description><rdf:Description "
                  "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>" +
                      bag),
       true},
      {"number", packet("", "<ps:Headline>1.50</ps:Headline>"), false},
      {"digits-in-bag", packet("", "<dc:subject><rdf:Bag><rdf:li>2024</rdf:li><rdf:li>Cup"
                                   "</rdf:li></rdf:Bag></dc:subject>"),
       false},
      {"newline", packet("", "<ps:Headline>Final&#xA;Game</ps:Headline>"), false},
      {"attribute-newline", packet("ps:Headline='Final\nGame'", ""), false},
      {"edge-space", packet("", "<ps:Headline> Final</ps:Headline>"), false},
      {"no-default", packet("", "<dc:title><rdf:Alt><rdf:li xml:lang='fr'>Match</rdf:li>"
                                "</rdf:Alt></dc:title>"),
       false},
      {"bag-as-text", packet("", "<dc:subject>Hockey</dc:subject>"), false},
      {"twice", packet("ps:Headline='A'", "<ps:Headline>B</ps:Headline>"), false},
      {"qualified", packet("", "<ps:Headline rdf:parseType='Resource'><rdf:value>A</rdf:value>"
                               "</ps:Headline>"),
       false},
      {"broken", "<x:xmpmeta><rdf:RDF>", false},
  };
  std::vector<Case> cases;
  // Each sidecar goes beside a DNG made with nothing but an orientation, so the texts can come
  // only from the sidecar. Cases are added in table order, which keeps "element-form" at paths[0]
  // for the exact check below.
  for (const Sidecar& c : sidecars) {
    fx::write(d / (c.name + ".dng"), fx::raw_container("dng", {.orientation = 1}));
    lumora::testing::write_file(d / (c.name + ".xmp"), c.xmp);
    cases.push_back({c.name + ".dng", c.native});
  }
  // Packets inside JPEGs as ExifTool writes them, beside IPTC or not.
  const struct Jpeg {
    std::string name;
    std::vector<std::string> assignments;
    // "template.jpg" also carries a city that index_tags does not ask for. Its presence must
    // neither stop the native read nor show up in the result.
    bool native;
  } jpegs[] = {
      {"template.jpg",
       {"-XMP-dc:Subject=Hockey", "-XMP-dc:Subject=Playoffs", "-XMP-photoshop:Headline=Final",
        "-XMP-dc:Title=Game 7", "-XMP-dc:Description=Third period",
        "-XMP-photoshop:City=Denver"},
       true},
      {"with-iptc.jpg", {"-XMP-photoshop:Headline=Final", "-IPTC:Keywords=Hockey"}, true},
      {"long-text.jpg", {"-XMP-dc:Description=" + std::string(3000, 'x')}, true},
  };
  for (const Jpeg& j : jpegs) {
    testing::write_camera_jpeg(d / j.name);
    testing::tag_files({d / j.name}, j.assignments);
    cases.push_back({j.name, j.native});
  }
  testing::write_camera_jpeg(d / "trailer.jpg");
  testing::tag_files({d / "trailer.jpg"}, {"-XMP-photoshop:Headline=Final"});
  {
    // Appends after the end of the JPEG. The headline is an ordinary one, so the extra bytes are
    // the reason to decline. The inner block closes the stream, so the bytes are in the file
    // before it is read.
    std::ofstream out(d / "trailer.jpg", std::ios::app | std::ios::binary);
    out << "trailing bytes";
  }
  cases.push_back({"trailer.jpg", false});

  ReadOptions options;
  options.use_sidecar = true;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    paths.push_back((d / c.name).native());
    EXPECT_EQ(native_read_tags(paths.back(), index_tags, options).has_value(), c.native)
        << c.name;
  }
  const auto slow = run_chunks_parallel(program, paths, index_tags, options);
  // The same comparison as expect_same, but for index_tags instead of kTags. Declined files are
  // skipped, as their refusal was already checked in the loop above.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto fast = native_read_tags(paths[i], index_tags, options);
    if (!fast) continue;
    EXPECT_EQ(fast->fields, slow[i].fields) << paths[i];
    EXPECT_EQ(fast->reported, slow[i].reported) << paths[i];
    EXPECT_EQ(fast->error, slow[i].error) << paths[i];
  }
  const auto element = native_read_tags(paths[0], index_tags, options);
  ASSERT_TRUE(element);
  const std::map<std::string, std::string> want = {{"XMP-dc:Subject", "Hockey, Playoffs & Finals"},
                                                   {"XMP-dc:Title", "Game 7"},
                                                   {"XMP-photoshop:Headline", "Final"}};
  EXPECT_EQ(element->fields, want);
  // Tags beyond the index's still go to ExifTool.
  EXPECT_FALSE(native_read_tags(paths[0], {"XMP-dc:Title", "XMP-photoshop:City"}, options));
}

TEST_F(NativeTags, CameraSamplesReadAsExifToolReadsThem) {
  const fs::path samples = LUMORA_EXIF_SAMPLES_DIR;
  // The samples are fetched separately, so the test is skipped without them. Once the folder
  // exists, finding no .jpg in it is a failure.
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no samples (scripts/fetch-exif-samples)";
  std::vector<std::string> paths;
  // The order of a folder walk is not fixed, which does no harm here: both readers get the same
  // list and are compared by index.
  for (const auto& e : fs::recursive_directory_iterator(samples))
    if (e.is_regular_file() && e.path().extension() == ".jpg") paths.push_back(e.path().native());
  ASSERT_FALSE(paths.empty());
  for (bool sidecar : {false, true}) {
    ReadOptions options;
    options.use_sidecar = sidecar;
    expect_same(paths, options);
  }
  // Without the GPS fields the phone's photo, EXIF alone, is read natively.
  std::vector<std::string> tags;
  // Dropping the GPS tags lets a photo be answered whose position would otherwise send it to
  // ExifTool.
  for (const auto& t : kTags)
    if (!t.starts_with("GPS:")) tags.push_back(t);
  const auto slow = run_chunks_parallel(program, paths, tags, {});
  std::size_t native = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto fast = native_read_tags(paths[i], tags, {});
    if (!fast) continue;
    ++native;
    EXPECT_EQ(fast->fields, slow[i].fields) << paths[i];
  }
  // The comparison above skips declined files, so at least one native answer is needed for it to
  // mean anything.
  EXPECT_GE(native, 1u);
}

// A 1 × 1 grey TIFF whose IFD0 holds the given entries besides the picture's
// own, and, when given, a SubIFD and an IFD1 each with an orientation.
struct TiffEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string value; // little- or big-endian bytes, as the file's order says
};
// Lays out the header, then IFD0, the SubIFD and IFD1 directly after one another, then the values
// too long for their entries. All offsets are worked out before any directory is written, so no
// entry may be added once the sizes are taken.
fx::Bytes tiff_file(bool little, std::vector<TiffEntry> ifd0, std::optional<std::uint16_t> sub,
                    std::optional<std::uint16_t> ifd1) {
  const auto u16 = [&](std::uint32_t v) {
    return little ? std::string{char(v), char(v >> 8)} : std::string{char(v >> 8), char(v)};
  };
  const auto u32 = [&](std::uint32_t v) {
    return little ? u16(v & 0xffff) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xffff);
  };
  // A 16-bit value fills the first two bytes of the four-byte field in either byte order, with
  // zeros after it: 8 becomes 08 00 00 00 or 00 08 00 00.
  const auto shorts = [&](std::uint16_t v) { return u16(v) + u16(0); };
  // Adds the five entries describing the 1 × 1 picture, and an orientation only if one is given.
  // IFD0 is called with none, because its orientation comes from the caller's entries.
  const auto picture = [&](std::vector<TiffEntry> e, std::optional<std::uint16_t> o) {
    e.push_back({256, 3, 1, shorts(1)});
    e.push_back({257, 3, 1, shorts(1)});
    e.push_back({258, 3, 1, shorts(8)});
    e.push_back({259, 3, 1, shorts(1)});
    e.push_back({262, 3, 1, shorts(1)});
    if (o) e.push_back({274, 3, 1, shorts(*o)});
    return e;
  };
  // The order matters further down: a SubIFD is always at index 1, and an IFD1 is always last.
  std::vector<std::vector<TiffEntry>> dirs = {picture(ifd0, std::nullopt)};
  if (sub) dirs.push_back(picture({}, sub));
  if (ifd1) dirs.push_back(picture({}, ifd1));
  // The placeholder has to be in place now, since it adds 12 bytes to IFD0 and so moves whatever
  // follows.
  if (sub) dirs[0].push_back({330, 4, 1, std::string(4, '\0')}); // filled in below
  // A directory is a two-byte count, 12 bytes for each entry and a four-byte link to the next
  // directory. Six entries take 2 + 72 + 4 = 78 bytes.
  const auto dir_size = [](const std::vector<TiffEntry>& e) { return 2 + 12 * e.size() + 4; };
  std::vector<std::uint32_t> at = {8};
  // With an orientation, a SubIFD and an IFD1, IFD0 has seven entries and takes 90 bytes. The
  // SubIFD then starts at 8 + 90 = 98, IFD1 at 98 + 78 = 176, and the data area at 254.
  for (std::size_t d = 1; d < dirs.size(); ++d)
    at.push_back(at.back() + static_cast<std::uint32_t>(dir_size(dirs[d - 1])));
  std::uint32_t data_at = at.back() + static_cast<std::uint32_t>(dir_size(dirs.back()));
  // The lengths are given because both marks contain a NUL, which would otherwise end the string
  // early. The header closes with the offset of IFD0, straight after its own eight bytes.
  std::string out = (little ? std::string("II*\0", 4) : std::string("MM\0*", 4)) + u32(8);
  std::string data;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    auto& e = dirs[d];
    for (TiffEntry& entry : e)
      if (entry.tag == 330) entry.value = u32(at[1]);
    // TIFF wants the entries in ascending tag order, but the picture's tags were added after the
    // caller's: 274 may stand before 256 until this sort.
    std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    out += u16(static_cast<std::uint32_t>(e.size()));
    for (const TiffEntry& entry : e) {
      out += u16(entry.tag) + u16(entry.type) + u32(entry.count);
      // A value of up to four bytes sits in the entry itself, padded with zeros. A longer one goes
      // to the data area, and the entry holds its offset: the start of that area plus what has
      // been collected so far.
      if (entry.value.size() <= 4) {
        out += entry.value + std::string(4 - entry.value.size(), '\0');
      } else {
        out += u32(data_at + static_cast<std::uint32_t>(data.size()));
        data += entry.value;
      }
    }
    // Only IFD0 links onward, and only to IFD1. The SubIFD is reached through entry 330 alone, and
    // a zero link ends the chain.
    const bool links_ifd1 = d == 0 && ifd1;
    out += u32(links_ifd1 ? at.back() : 0);
  }
  out += data + std::string(8, '\x80');
  return fx::Bytes(out.begin(), out.end());
}

TEST_F(NativeTags, OrientationComesFromIfd0AsExifToolTakesItOrIsLeftToExifTool) {
  // six_le is the value 6 as a four-byte little-endian number, for the entry of the wrong type.
  // The packet says 3 where the tag beside it says 6, so the two sources disagree.
  const std::string six_le{6, 0, 0, 0}, packet = R"(<x:xmpmeta xmlns:x='adobe:ns:meta/'>)"
                                                 R"(<rdf:RDF xmlns:rdf='http://www.w3.org/1999/)"
                                                 R"(02/22-rdf-syntax-ns#'><rdf:Description )"
                                                 R"(xmlns:tiff='http://ns.adobe.com/tiff/1.0/' )"
                                                 R"(tiff:Orientation='3'/></rdf:RDF></x:xmpmeta>)";
  const auto orientation = [](std::uint16_t v, bool little = true) {
    return TiffEntry{274, 3, 1,
                     little ? std::string{char(v), 0, 0, 0} : std::string{0, char(v), 0, 0}};
  };
  // IFD0's value wins over the others: 6 is expected although the SubIFD says 3 and IFD1 says 8.
  // An orientation found only in those two is declined, as are the value 9, which is outside 1 to
  // 8, an entry of type 4 instead of 3, a file with an XMP packet, one with entry 34310, a JPEG,
  // and the ORF container.
  struct OrientationCase {
    std::string name;
    fx::Bytes bytes;
    std::optional<std::uint32_t> native; // none: ExifTool's to answer
  } cases[] = {
      {"over-sub-and-ifd1.dng", tiff_file(true, {orientation(6)}, 3, 8), 6},
      {"motorola.tif", tiff_file(false, {orientation(8, false)}, std::nullopt, std::nullopt), 8},
      {"upright.nef", tiff_file(true, {orientation(1)}, 1, std::nullopt), 1},
      {"only-sub.dng", tiff_file(true, {}, 3, std::nullopt), std::nullopt},
      {"only-ifd1.dng", tiff_file(true, {}, std::nullopt, 8), std::nullopt},
      {"none.dng", tiff_file(true, {}, std::nullopt, std::nullopt), std::nullopt},
      {"nine.dng", tiff_file(true, {orientation(9)}, std::nullopt, std::nullopt), std::nullopt},
      {"as-long.dng", tiff_file(true, {{274, 4, 1, six_le}}, std::nullopt, std::nullopt),
       std::nullopt},
      {"with-xmp.dng",
       tiff_file(true,
                 {orientation(6), {700, 7, static_cast<std::uint32_t>(packet.size()), packet}},
                 std::nullopt, std::nullopt),
       std::nullopt},
      {"leaf.mos",
       tiff_file(true, {orientation(6), {34310, 7, 8, std::string(8, 'L')}}, std::nullopt,
                 std::nullopt),
       std::nullopt},
      {"camera.jpg", fx::jpeg(2, 2, fx::Bytes(12, 128), fx::exif_block({.orientation = 6})),
       std::nullopt},
      {"orf-magic.orf", fx::raw_container("orf", {.orientation = 6}), std::nullopt},
  };
  // "-n" makes ExifTool give the orientation as a number instead of a phrase, so it can be
  // compared with the native value directly.
  std::vector<std::string> args = {"-j", "-n", "-charset", "filename=utf8", "-Orientation"};
  for (const auto& c : cases) {
    fx::write(dir.path() / c.name, c.bytes);
    args.push_back(file_argument((dir.path() / c.name).native()));
  }
  const nlohmann::json told = nlohmann::json::parse(shared_exiftool(program).run(args).out);
  // The answers are matched to the cases by index, so a file left out of the output must stop the
  // test here.
  ASSERT_EQ(told.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto native = native_tiff_orientation((dir.path() / c.name).native());
    EXPECT_EQ(native, c.native) << c.name;
    if (native) {
      // A missing orientation reads as 0, which equals none of the expected native values, so it
      // fails instead of passing by chance.
      EXPECT_EQ(told[i].value("Orientation", 0), static_cast<int>(*native)) << c.name;
    }
  }
}

// A folder that keeps changing (an ingest copying into it) is never settled, so
// a lookup of each RAW's sidecar listed it again: a batch grew with the square of
// the folder. One batch, read or write, now lists it once, whatever its size,
// and still finds a sidecar whose name only differs in case.
TEST_F(NativeTags, ABatchListsAChangingFolderOnceHoweverManyPhotosItHolds) {
  const fx::Bytes rgb = pf::solid_rgb(16, 12, 10, 200, 30);
  // These JPEG bytes are saved under .DNG names below. They are quick to make and carry a known
  // date, and the write at the end is expected to put the city into a sidecar.
  const fx::Bytes camera = fx::jpeg(16, 12, rgb, camera_exif(true));
  const std::vector<std::string> tags = {"XMP-dc:Title", "ExifIFD:DateTimeOriginal"};
  // The limit of one listing is the same for 2, 12 and 60 photos, so a listing for each photo
  // would fail even at the smallest size.
  for (const std::size_t photos : {std::size_t{2}, std::size_t{12}, std::size_t{60}}) {
    SCOPED_TRACE(photos);
    const fs::path d = dir.path() / std::to_string(photos);
    fs::create_directories(d);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < photos; ++i) {
      paths.push_back((d / ("IMG_" + std::to_string(i) + ".DNG")).string());
      fx::write(paths.back(), camera);
    }
    // Only the first photo gets a sidecar, with its extension in upper case. The others show what
    // happens without one.
    testing::write_title_sidecar(d / "IMG_0.XMP", "Upper case");

    ReadOptions options;
    options.use_sidecar = true;
    std::size_t before = xmp_folder_listings_read();
    const std::vector<TagRecord> read = read_tags_native_first(program, paths, tags, options);
    // The counter is a running total, so only the difference counts. It is taken before
    // expect_same, whose own lookups would add to it.
    EXPECT_LE(xmp_folder_listings_read() - before, 1u);
    ASSERT_EQ(read.size(), photos);
    // With a sidecar in use the photo's own EXIF is not mixed in: the first record has the title
    // but no date. The second photo has no sidecar and gives its own date.
    EXPECT_EQ(read[0].fields, (std::map<std::string, std::string>{{"XMP-dc:Title", "Upper case"}}));
    EXPECT_EQ(read[1].fields, (std::map<std::string, std::string>{
                                  {"ExifIFD:DateTimeOriginal", "2024:05:06 07:08:09"}}));
    expect_same(paths, options);

    std::vector<WriteItem> items;
    for (const std::string& p : paths)
      items.push_back({p, {{"XMP-photoshop:City", "Denver", false}}});
    before = xmp_folder_listings_read();
    const auto written = native_write_batch(items);
    EXPECT_LE(xmp_folder_listings_read() - before, 1u);
    for (const auto& o : written) {
      // An item without a value means that the native write declined it, a different outcome from
      // an attempt that failed with an error. Either one stops the test.
      ASSERT_TRUE(o && o->ok) << (o ? o->error.value_or("") : "declined");
    }
    // The write went into the sidecar the camera named, not a second one beside it.
    EXPECT_FALSE(fs::exists(d / "IMG_0.xmp"));
    // The second photo had no sidecar, so the write must have made one, with a lower-case
    // extension.
    EXPECT_TRUE(fs::exists(d / "IMG_1.xmp"));
    // ExifTool reads the result back: the city was added and the title that was already in the
    // sidecar is still there.
    EXPECT_EQ(run_chunks_parallel(program, {paths[0]}, {"XMP-dc:Title", "XMP-photoshop:City"},
                                  options)[0]
                  .fields,
              (std::map<std::string, std::string>{{"XMP-dc:Title", "Upper case"},
                                                  {"XMP-photoshop:City", "Denver"}}));
  }
}

} // namespace
} // namespace lumora::exif
