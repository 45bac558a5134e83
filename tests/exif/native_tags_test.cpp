// The native read of the fields templates fill from, against ExifTool's own
// answer for the same files: camera samples when fetched, and files made here.
#include <fstream>

#include <gtest/gtest.h>

#include "exif/native_tags.hpp"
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

fx::ExifEntry text(std::uint16_t tag, const std::string& value) {
  return {tag, 2, static_cast<std::uint32_t>(value.size() + 1), value + '\0'};
}

fx::Bytes camera_exif(bool little_endian) {
  fx::ExifFields exif;
  exif.little_endian = little_endian;
  exif.orientation = 1;
  exif.ifd0_entries = {text(271, "NIKON CORPORATION"), text(272, "NIKON D850"),
                       text(305, "Ver.1.10")};
  const std::string iso = little_endian ? std::string("\x90\x01", 2) : std::string("\x01\x90", 2);
  exif.exif_entries = {text(0x9003, "2024:05:06 07:08:09"),
                       {0x8827, 3, 1, iso},
                       text(0xa431, "3012345"),
                       text(0xa434, "24.0-70.0 mm f/2.8")};
  return fx::exif_block(exif);
}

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
  testing::tag_files({d / "numeric.jpg"}, {"-IFD0:Model=1.50", "-IFD0:Make=Canon "});
  fx::write(d / "truncated.jpg", fx::Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00});
  fx::write(d / "empty.jpg", fx::Bytes{});
  testing::write_camera_jpeg(d / "a-jpeg.DNG");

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
    EXPECT_EQ(native_read_tags(paths.back(), kTags, options).has_value(), c.native) << c.name;
  }
  expect_same(paths, options);
  EXPECT_EQ(answered, 6u);

  // The camera's own values, as the front end shows them.
  auto camera = native_read_tags(paths[0], kTags, options);
  ASSERT_TRUE(camera);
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
  ReadOptions numbers;
  numbers.extra_args = {"-n"};
  EXPECT_FALSE(native_read_tags(photo.native(), {"IFD0:Make"}, numbers));
  EXPECT_FALSE(native_read_tags(photo.native(), {"ExifIFD:ExposureTime"}, {}));
  EXPECT_FALSE(native_read_tags(photo.native(), {"Make"}, {}));
  EXPECT_TRUE(native_read_tags(photo.native(), {"IFD0:Make"}, {}));
}

// The index's XMP texts, from a photo's own packet or a RAW's sidecar: the
// ordinary shapes are read natively with ExifTool's answer, every doubtful one
// is left to it.
TEST_F(NativeTags, IndexTextsFromXmpReadAsExifToolReadsThem) {
  const std::vector<std::string> index_tags = {
      "XMP-iptcExt:PersonInImage", "XMP-dc:Subject",     "XMP-dc:Title",
      "XMP-photoshop:Headline",    "XMP-dc:Description", "XMP-xmpMM:PreservedFileName"};
  const fs::path d = dir.path();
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
  const std::string bag = "<dc:subject><rdf:Bag><rdf:li>Hockey</rdf:li><rdf:li>Playoffs &amp; "
                          "Finals</rdf:li></rdf:Bag></dc:subject>";
  const std::string alt = "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Game 7</rdf:li>"
                          "<rdf:li xml:lang='fr'>Match 7</rdf:li></rdf:Alt></dc:title>";
  const struct Sidecar {
    std::string name;
    std::string xmp;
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
  for (const Sidecar& c : sidecars) {
    fx::write(d / (c.name + ".dng"), fx::raw_container("dng", {.orientation = 1}));
    lumora::testing::write_file(d / (c.name + ".xmp"), c.xmp);
    cases.push_back({c.name + ".dng", c.native});
  }
  // Packets inside JPEGs as ExifTool writes them, beside IPTC or not.
  const struct Jpeg {
    std::string name;
    std::vector<std::string> assignments;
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
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no samples (scripts/fetch-exif-samples)";
  std::vector<std::string> paths;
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
  EXPECT_GE(native, 1u);
}

} // namespace
} // namespace lumora::exif
