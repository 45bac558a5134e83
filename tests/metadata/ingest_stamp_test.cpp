// A card ingested with a template, as the ingest dialog drives it: JPEG copies
// stamped while they copy, the rest written per file after the chunk lands.
// ExifTool must read the same values from every landed photo either way.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/ingest/ingest.hpp"
#include "dng_fixture.hpp"
#include "exif/exiftool_program.hpp"
#include "metadata_support.hpp"
#include "platform/child_process.hpp"
#include "processing/file_facts.hpp"
#include "processing/folder_scan.hpp"
#include "write_support.hpp"

namespace lumora::metadata::testing {
namespace {

namespace fs = std::filesystem;

// Registers the ingest commands beside the metadata ones, so one test can copy from the card and
// then run the per-file pass on the same table.
class IngestStamp : public MetadataCommandTest {
protected:
  IngestStamp() : MetadataCommandTest(register_ingest) {}

  // The last folder name is the value expected in CardFolder, so it has to agree with the one in
  // per_file_item() and in the expected tags.
  fs::path card = dir / "card" / "DCIM" / "100CANON";
  fs::path dest = dir / "shoot";

  std::string card_jpeg(const std::string& name) {
    fs::create_directories(card);
    exif::testing::write_camera_jpeg(card / name);
    return (card / name).string();
  }
  std::string card_dng(const std::string& name) {
    fs::create_directories(card);
    lumora::testing::write_dng(card / name, 8, 6, 1);
    return (card / name).string();
  }
};

// List values are written with a comma and a space between entries. read_back() joins lists with
// the same separator, so the text sent is also the text expected back.
const std::vector<json> kTemplate = {
    {{"tag", "XMP-photoshop:Headline"}, {"value", "Semifinal"}, {"list", false}},
    {{"tag", "XMP-dc:Subject"}, {"value", "Hockey, Playoffs"}, {"list", true}},
    {{"tag", "XMP-photoshop:SupplementalCategories"}, {"value", "Sport, Ice"}, {"list", true}},
    {{"tag", "XMP-photoshop:City"}, {"value", "Denver"}, {"list", false}},
};

// What the per-file pass sends for a landed file the copy did not stamp.
json per_file_item(const std::string& path, const std::string& original, bool is_protected) {
  // Starts from the template and adds the tags that depend on the photo. An unprotected photo gets
  // no Tagged field at all, not a negative one, because the final comparison expects the key to be
  // missing.
  json fields(kTemplate);
  fields.push_back({{"tag", "XMP-xmpMM:PreservedFileName"}, {"value", original}, {"list", false}});
  fields.push_back({{"tag", "XMP-Lumora:CardFolder"}, {"value", "100CANON"}, {"list", false}});
  if (is_protected)
    fields.push_back({{"tag", "XMP-photomech:Tagged"}, {"value", "Yes"}, {"list", false}});
  return {{"file_path", path}, {"fields", fields}};
}

// ExifTool's own reading, with the application's configuration and -n.
json read_back(const fs::path& file) {
  // These go first because ExifTool takes -config only at the start of its command line. Without
  // the configuration it would not know the XMP-Lumora group.
  std::vector<std::string> args = exif::exiftool_config_args();
  // -G1 puts the group into each key, which gives names such as XMP-dc:Subject, and -n returns
  // unconverted values, so Tagged can be compared with a JSON true.
  for (const char* a :
       {"-j", "-G1", "-n", "-sep", ", ", "-XMP-photoshop:Headline", "-XMP-dc:Subject",
        "-XMP-photoshop:SupplementalCategories", "-XMP-photoshop:City",
        "-XMP-xmpMM:PreservedFileName", "-XMP-Lumora:CardFolder", "-XMP-photomech:Tagged", "--"})
    args.emplace_back(a);
  args.push_back(file.string());
  auto r = platform::run_child(exif::testing::exiftool(), args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  json out = json::parse(r.out).at(0);
  // ExifTool adds the path to each object it prints. It is dropped so that the whole object can be
  // compared with the expected tags.
  out.erase("SourceFile");
  return out;
}

// A RAW keeps what is written for it in its sidecar.
fs::path written_file(const fs::path& landed) {
  // The comparison is case-sensitive and fits the upper-case target names used here; a .dng name
  // would be taken for a file that carries its own tags.
  if (landed.extension() != ".DNG") return landed;
  fs::path stem = landed;
  stem.replace_extension(".xmp");
  // Accepts either sidecar name, GAME_2.xmp first and GAME_2.DNG.xmp otherwise.
  return fs::exists(stem) ? stem : fs::path(landed.string() + ".xmp");
}

TEST_F(IngestStamp, NativeAndPerFileStampsReadTheSameAndBothMarkProtection) {
  if (!fs::exists(exif::testing::exiftool())) GTEST_SKIP() << "no ExifTool";
  // Sources, locked flags and targets run in parallel by index. IMG_0002 is a RAW and JPEG pair
  // that lands as GAME_2, so stamping the JPEG must not stand in for writing the RAW.
  const std::vector<std::string> sources = {card_jpeg("IMG_0001.JPG"), card_dng("IMG_0002.DNG"),
                                            card_jpeg("IMG_0002.JPG"), card_jpeg("IMG_0003.JPG"),
                                            card_dng("IMG_0004.DNG"),  card_jpeg("IMG_0005.JPG")};
  const std::vector<bool> locked = {false, false, false, true, true, true};
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (locked[i]) {
      // A read-only mode is how a frame on the card counts as protected.
      ASSERT_EQ(::chmod(sources[i].c_str(), 0444), 0);
    }
  const std::vector<std::string> targets = {"GAME_1.JPG", "GAME_2.DNG", "GAME_2.JPG",
                                            "GAME_3.JPG", "GAME_4.DNG", "GAME_5.JPG"};
  // Takes the half-open range from..to, so (0, 5) covers the first five files and (5, 6) the last.
  // Both calls share one run id.
  auto chunk = [&](std::size_t from, std::size_t to, bool stamp) {
    json args = {
        {"paths", std::vector<std::string>(sources.begin() + from, sources.begin() + to)},
        {"targetNames", std::vector<std::string>(targets.begin() + from, targets.begin() + to)},
        {"dest", dest.string()},
        {"mode", "copy"},
        {"applyXmp", false},
        {"runId", "stamp-run"},
        {"xmpOverwrite", false}};
    // Names and flags are built over the same range as the paths, as they are matched by position
    // within the chunk. Without stamping, all three arguments are left out.
    if (stamp) {
      json names = json::array(), flags = json::array();
      for (std::size_t i = from; i < to; ++i) {
        names.push_back(fs::path(sources[i]).filename().string());
        // The cast gives JSON a plain boolean, as vector<bool> may hand out a proxy object.
        flags.push_back(bool(locked[i]));
      }
      args["stampFields"] = kTemplate;
      args["originalNames"] = names;
      args["protectedFlags"] = flags;
    }
    return ok("files_ingest", args);
  };

  // The first chunk stamps its JPEG copies; the last one goes without, as when
  // a template value changes from photo to photo.
  json first = chunk(0, 5, true);
  ASSERT_EQ(first["succeeded"], 5) << first.dump();
  // Indexes 0, 2 and 3 are the JPEGs of the chunk. The two DNGs are copied but not reported as
  // stamped.
  EXPECT_EQ(first["stamped_paths"],
            json({(dest / "GAME_1.JPG").string(), (dest / "GAME_2.JPG").string(),
                  (dest / "GAME_3.JPG").string()}));
  json second = chunk(5, 6, false);
  ASSERT_EQ(second["succeeded"], 1) << second.dump();
  EXPECT_EQ(second["stamped_paths"], json::array());

  // Exactly the landed files missing from both stamped_paths lists. The names passed are those
  // from the card, since the landed ones were changed by the copy.
  json items = json::array({per_file_item((dest / "GAME_2.DNG").string(), "IMG_0002.DNG", false),
                            per_file_item((dest / "GAME_4.DNG").string(), "IMG_0004.DNG", true),
                            per_file_item((dest / "GAME_5.JPG").string(), "IMG_0005.JPG", true)});
  json written = ok("metadata_apply_per_file", {{"items", items}});
  for (const json& w : written)
    EXPECT_TRUE(w["ok"].get<bool>()) << w.dump();

  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    json want = {{"XMP-photoshop:Headline", "Semifinal"},
                 {"XMP-dc:Subject", "Hockey, Playoffs"},
                 {"XMP-photoshop:SupplementalCategories", "Sport, Ice"},
                 {"XMP-photoshop:City", "Denver"},
                 {"XMP-xmpMM:PreservedFileName", fs::path(sources[i]).filename().string()},
                 {"XMP-Lumora:CardFolder", "100CANON"}};
    // Added for locked frames only. As whole objects are compared, a Tagged flag on an unlocked
    // frame fails too.
    if (locked[i]) want["XMP-photomech:Tagged"] = true;
    EXPECT_EQ(read_back(written_file(dest / targets[i])), want);
  }

  // The copies made writable again: only the Tagged flag can tell the folder
  // listing which frames the camera protected.
  for (const std::string& t : targets)
    fs::permissions(dest / t, fs::perms::owner_write, fs::perm_options::add);
  // Drops facts gathered before the stamps and the mode change, so the listing has to look at the
  // files again.
  browse::clear_facts_cache();
  // Keyed by name, the result does not depend on scan order. Comparing the whole map also shows
  // that the sidecars are not listed as photos.
  std::map<std::string, bool> listed;
  for (const browse::ScannedFile& f : browse::scan_folder(dest, false))
    listed[f.file_name] = f.is_protected;
  EXPECT_EQ(listed, (std::map<std::string, bool>{{"GAME_1.JPG", false},
                                                 {"GAME_2.DNG", false},
                                                 {"GAME_2.JPG", false},
                                                 {"GAME_3.JPG", true},
                                                 {"GAME_4.DNG", true},
                                                 {"GAME_5.JPG", true}}));
}

} // namespace
} // namespace lumora::metadata::testing
