// XMP preset files written and read back through ExifTool.
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/granted_folders.hpp"
#include "metadata_support.hpp"
#include "odd_paths.hpp"

namespace lumora::metadata::testing {
namespace {

namespace fs = std::filesystem;

class XmpPresets : public MetadataCommandTest {
protected:
  XmpPresets() {
    grant_folder(dir.path()); // the folder the user opened to pick from
  }
  // Hands back the command's own answer, which is null after a successful export.
  json export_fields(const std::string& path, const std::vector<json>& fields) {
    return ok("metadata_export_xmp", {{"xmpPath", path}, {"fields", list(fields)}});
  }
  json load(const std::string& path) { return ok("metadata_load_xmp_file", {{"xmpPath", path}}); }
};

// Covers a plain value, an empty one and a list. The old content is not XMP, so the export has to
// replace the file and cannot edit it in place.
TEST_F(XmpPresets, AnExportReplacesAnExistingFileAndReadsBackTheSameFields) {
  const std::string path = (dir / "preset.xmp").string();
  lumora::testing::write_file(path, "an older preset");
  // The true marks the field as a list, so its text is split at the commas into separate items.
  EXPECT_EQ(export_fields(path, {field("XMP-photoshop:City", "North"), field("XMP-dc:Title", ""),
                                 field("XMP-dc:Subject", "a, b, c", true)}),
            nullptr);
  json tags = load(path);
  EXPECT_EQ(tags["XMP-photoshop:City"], "North");
  // An empty value is kept as an empty tag and not dropped, so loading the preset can still tell
  // "empty" from "not set".
  EXPECT_EQ(tags["XMP-dc:Title"], "");
  EXPECT_EQ(tags["XMP-dc:Subject"], "a, b, c");
  // ExifTool adds SourceFile to its JSON output by itself; it is not a tag and must not reach the
  // caller.
  EXPECT_FALSE(tags.contains("SourceFile"));
  EXPECT_EQ(read({path}, {"XMP-dc:Subject"})[0].at("XMP-dc:Subject"), "a, b, c");
  // Three items, not one text with commas.
  EXPECT_NE(file_bytes(path).find("<rdf:li>c</rdf:li>"), std::string::npos);
}

// All six exports are started before the first is awaited. Each has its own path and city, so a
// shared temporary file or mixed-up arguments would show as the wrong city in some preset.
TEST_F(XmpPresets, TwoExportsAtOnceKeepApart) {
  std::vector<std::future<Answer>> running;
  for (int i = 0; i < 6; ++i) {
    json args = {{"xmpPath", (dir / fmt::format("p{}.xmp", i)).string()},
                 {"fields", list({field("XMP-photoshop:City", fmt::format("City {}", i))})}};
    running.push_back(h.start("metadata_export_xmp", args.dump()));
  }
  for (auto& f : running) {
    Answer a = f.get();
    EXPECT_TRUE(a.ok) << a.text;
  }
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(load((dir / fmt::format("p{}.xmp", i)).string())["XMP-photoshop:City"],
              fmt::format("City {}", i));
}

TEST_F(XmpPresets, LoadGivesNumbersAndBooleansAsTextAndRefusesWhatIsNoFile) {
  const std::string path = (dir / "n.xmp").string();
  // ExifTool's JSON gives a value such as 3 as a bare number, while a preset field is text, so the
  // load has to turn it into "3".
  export_fields(path, {field("XMP-xmp:Rating", "3"), field("XMP-photomech:Tagged", "True")});
  json tags = load(path);
  EXPECT_EQ(tags["XMP-xmp:Rating"], "3");
  EXPECT_TRUE(tags.contains("System:FileName")); // other groups of -all:all come along

  // rfind with position 0 tests for a prefix: 0 means the message starts with it. What follows the
  // prefix is left open.
  EXPECT_EQ(err("metadata_load_xmp_file", {{"xmpPath", (dir / "none.xmp").string()}})
                .rfind("exiftool read_xmp_file failed: ", 0),
            0u);
  // Both directions must refuse each of these paths, with their own prefix.
  for (const auto& odd : lumora::testing::make_odd_paths(dir.path(), ".xmp", false)) {
    SCOPED_TRACE(odd.name);
    EXPECT_EQ(err("metadata_load_xmp_file", {{"xmpPath", odd.path.string()}})
                  .rfind("exiftool read_xmp_file failed: ", 0),
              0u);
    EXPECT_EQ(err("metadata_export_xmp",
                  {{"xmpPath", odd.path.string()}, {"fields", list({field("XMP-dc:Title", "v")})}})
                  .rfind("export_xmp failed: ", 0),
              0u);
  }
  // With "=v" added, this name would become -XMP-dc:Title<=v, which tells ExifTool to read the
  // value from a file called v. The name has to be turned down.
  EXPECT_EQ(err("metadata_export_xmp", {{"xmpPath", (dir / "x.xmp").string()},
                                        {"fields", list({field("XMP-dc:Title<", "v")})}})
                .rfind("export_xmp failed: ", 0),
            0u);
  // The refused export leaves no file behind.
  EXPECT_FALSE(fs::exists(dir / "x.xmp"));
}

} // namespace
} // namespace lumora::metadata::testing
