/*
 * Builds small folders of files and checks the lookups that tie a photo to what lies beside it:
 * XMP sidecars, voice memos and photos with the same stem, along with checks on paths and drives.
 * The lookups go by file names, so the contents are just a filler. The fixture creates the files
 * and reduces results to bare names, and the expected lists check order as well as membership. The
 * removal tests also pass in a set of lower-cased paths that stands for the files about to go, and
 * ask what may go with them.
 */
#include "processing/companion_files.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/text.hpp"
#include "exif/xmp_sidecar.hpp"
#include "temp_home.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class Companions : public ::testing::Test {
protected:
  // Returns the full path, so a test can create a file and pass it to a lookup in one step.
  fs::path touch(const std::string& name) {
    testing::write_file(dir / name, "x");
    return dir / name;
  }
  // Drops the folder, which differs from run to run, and keeps the order, so a wrong order fails
  // the comparison.
  std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths)
      out.push_back(p.filename().string());
    return out;
  }
  TempDir dir;
};

TEST_F(Companions, SidecarCandidatesAreTheStemThenTheFileName) {
  fs::path raw = touch("IMG_0001.CR3");
  touch("IMG_0001.xmp");
  touch("IMG_0001.CR3.xmp");
  EXPECT_EQ(names(exif::sidecar_candidates(raw)),
            (std::vector<std::string>{"IMG_0001.xmp", "IMG_0001.CR3.xmp"}));
  EXPECT_EQ(exif::xmp_sidecar_find(raw), dir / "IMG_0001.xmp");
  // Without an extension the stem and the file name are the same, so both candidates are equal and
  // neither is dropped here. README is not created: the candidates are worked out from the path
  // alone.
  EXPECT_EQ(names(exif::sidecar_candidates(dir / "README")),
            (std::vector<std::string>{"README.xmp", "README.xmp"}));
}

TEST_F(Companions, SidecarsAreFoundWhateverTheCaseOfTheirNames) {
  struct Case {
    std::vector<std::string> files; // beside the photo IMG_0001.CR2
    std::vector<std::string> found; // in order; "+" marks one named after the whole file name
  };
  // The last row finds nothing: the first name has another stem, the second belongs to
  // IMG_0001.JPG, and the trailing slash makes the third a folder, which is no sidecar.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"IMG_0001.XMP"}, {"IMG_0001.XMP"}},
      {{"img_0001.xmp"}, {"img_0001.xmp"}},
      {{"IMG_0001.Xmp", "IMG_0001.CR2.XMP"}, {"IMG_0001.Xmp", "+IMG_0001.CR2.XMP"}},
      // The exact spelling first, then the others by name.
      {{"IMG_0001.XMP", "img_0001.xmp", "IMG_0001.xmp"},
       {"IMG_0001.xmp", "IMG_0001.XMP", "img_0001.xmp"}},
      {{"IMG_0001.CR2.xmp"}, {"+IMG_0001.CR2.xmp"}},
      {{"IMG_0002.XMP", "IMG_0001.JPG.XMP", "IMG_0001.XMP/"}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets a folder of its own, so files left by one row can't be found by the next.
    const fs::path folder = dir / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    for (const std::string& f : c.files) {
      if (f.ends_with('/'))
        fs::create_directories(folder / f);
      else
        testing::write_file(folder / f, "x");
    }
    std::vector<std::string> got;
    // The photo itself is not created; its path is enough to look for sidecars.
    for (const exif::FoundSidecar& s : exif::xmp_sidecar_files(folder / "IMG_0001.CR2"))
      got.push_back((s.by_name ? "+" : "") + s.path.filename().string());
    EXPECT_EQ(got, c.found) << folder;
    const auto first = exif::xmp_sidecar_find(folder / "IMG_0001.CR2");
    // The comparison with '+' yields 0 or 1, which substr takes as the start: "+IMG_0001.CR2.xmp"
    // loses its mark, "IMG_0001.XMP" stays whole. The empty list is handled first because front()
    // needs an element.
    EXPECT_EQ(first ? first->filename().string() : "",
              c.found.empty() ? "" : c.found.front().substr(c.found.front()[0] == '+'));
  }
}

TEST_F(Companions, ASidecarAddedToASettledFolderIsFound) {
  const fs::path folder = dir / "settled";
  fs::create_directories(folder);
  testing::write_file(folder / "IMG_0001.CR2", "x");
  // A folder unchanged for long: its listing is kept between lookups.
  const timespec old[2] = {{1714979289, 0}, {1714979289, 0}};
  // Must come after the photo is written, since creating an entry sets the folder's modification
  // time to now.
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
  EXPECT_FALSE(exif::xmp_sidecar_find(folder / "IMG_0001.CR2"));
  testing::write_file(folder / "IMG_0001.XMP", "x");
  // Adding the sidecar changed the folder's modification time, so the lookup must see the new file
  // and not answer from the listing it kept.
  EXPECT_EQ(exif::xmp_sidecar_find(folder / "IMG_0001.CR2"), folder / "IMG_0001.XMP");
  fs::remove(folder / "IMG_0001.XMP");
  // The folder gets the very stamp it had at the first lookup, although a listing with the sidecar
  // was read in between. The answer must be none again.
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
  EXPECT_FALSE(exif::xmp_sidecar_find(folder / "IMG_0001.CR2"));
}

TEST_F(Companions, VoiceMemoIsTheFirstSpellingThatExists) {
  fs::path jpg = touch("IMG_0001.JPG");
  EXPECT_FALSE(find_voice_memo(jpg));
  touch("IMG_0001.wave");
  EXPECT_EQ(find_voice_memo(jpg), dir / "IMG_0001.wave");
  touch("IMG_0001.wav");
  touch("IMG_0001.WAV");
  // The upper-case spelling wins although it was created last, so the order of spellings decides
  // and not the order of creation.
  EXPECT_EQ(find_voice_memo(jpg), dir / "IMG_0001.WAV");
  fs::create_directory(dir / "IMG_0002.WAV"); // a folder is no memo
  EXPECT_FALSE(find_voice_memo(dir / "IMG_0002.JPG"));
}

TEST_F(Companions, PhotoExtensionsAreJpegHeicAndRaw) {
  // A text without a dot is taken as the extension itself, so "jpg" passes, while "photo." ends in
  // an empty extension and fails. Letter case doesn't matter.
  struct Case {
    std::string name;
    bool photo;
  } cases[] = {{"photo.DNG", true},  {"photo.heif", true}, {"a.JFIF", true}, {"x.cr3", true},
               {"photo.png", false}, {"photo.psd", false}, {"a.tif", false}, {"photo.", false},
               {"jpg", true},        {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(is_photo_extension(c.name), c.photo) << c.name;
}

TEST_F(Companions, CompanionsAreTheSameStemPhotosInListOrder) {
  fs::path raw = touch("IMG_0001.CR3");
  touch("IMG_0001.JPG");
  touch("IMG_0001.TIF");
  // The photo is not its own companion, and TIF is not among the photo extensions.
  EXPECT_EQ(names(companion_files(raw)), (std::vector<std::string>{"IMG_0001.JPG"}));

  fs::path jpg = touch("IMG_0002.JPG");
  touch("IMG_0002.NEF");
  touch("IMG_0002.CR2");
  touch("IMG_0002.heic");
  // This is neither the order of creation (NEF, CR2, heic) nor that of the alphabet; it follows
  // the list of extensions.
  EXPECT_EQ(names(companion_files(jpg)),
            (std::vector<std::string>{"IMG_0002.heic", "IMG_0002.CR2", "IMG_0002.NEF"}));
  // The lower-case spelling is tried first.
  touch("IMG_0002.nef");
  EXPECT_EQ(names(companion_files(jpg)).back(), "IMG_0002.nef");
}

TEST_F(Companions, RawTwinTest) {
  fs::path jpg = touch("IMG_0001.JPG");
  touch("IMG_0001.ARW");
  EXPECT_TRUE(has_raw_companion(jpg));
  EXPECT_FALSE(has_raw_companion(touch("LONE.JPG")));
  // A raw photo counts as having a raw even when it stands alone.
  EXPECT_TRUE(has_raw_companion(touch("ONLY.DNG")));
  EXPECT_FALSE(has_raw_companion(dir / "missing.JPG"));
}

TEST_F(Companions, SidecarsOfATrashedJpegLeaveTheStemSidecarToTheRawThatStays) {
  fs::path jpg = touch("IMG_0001.JPG");
  fs::path raw = touch("IMG_0001.CR3");
  touch("IMG_0001.xmp");
  touch("IMG_0001.JPG.xmp");
  // Just the JPEG goes. The raw still needs IMG_0001.xmp, so that one is held back and only the
  // sidecar with the JPEG's full name is returned.
  RemovalSet only_jpeg{lower_case(jpg.string())};
  EXPECT_EQ(names(xmp_sidecar_paths(jpg, only_jpeg)),
            (std::vector<std::string>{"IMG_0001.JPG.xmp"}));
  EXPECT_TRUE(has_companion_outside(jpg, only_jpeg));
  EXPECT_TRUE(has_raw_companion_outside(jpg, only_jpeg));

  // With both photos going, nothing is left to need the stem's sidecar, so it joins the list,
  // ahead of the other.
  RemovalSet both{lower_case(jpg.string()), lower_case(raw.string())};
  EXPECT_EQ(names(xmp_sidecar_paths(jpg, both)),
            (std::vector<std::string>{"IMG_0001.xmp", "IMG_0001.JPG.xmp"}));
  EXPECT_FALSE(has_companion_outside(jpg, both));

  // The set holds lower-cased texts.
  RemovalSet upper{jpg.string(), raw.string()};
  // Keys with upper-case letters match nothing, so the raw counts as staying although it was put
  // in the set.
  EXPECT_TRUE(has_raw_companion_outside(jpg, upper));
  // No extension: its one sidecar name is its own.
  fs::path readme = touch("README");
  touch("README.xmp");
  EXPECT_EQ(names(xmp_sidecar_paths(readme, {})), (std::vector<std::string>{"README.xmp"}));
}

TEST_F(Companions, PresenceAncestorsSpaceAndDevices) {
  touch("file");
  EXPECT_EQ(path_presence(dir / "file"), PathPresence::Present);
  EXPECT_EQ(path_presence(dir / "nothing"), PathPresence::Missing);
  EXPECT_EQ(path_presence(dir / "file/below"), PathPresence::Unreadable); // ENOTDIR

  fs::create_directories(dir / "DEST");
  EXPECT_EQ(nearest_existing_ancestor(dir / "DEST/2024/Game1"), dir / "DEST");
  EXPECT_EQ(nearest_existing_ancestor(dir / "DEST/2024/Game1/"), dir / "DEST");
  EXPECT_EQ(nearest_existing_ancestor(dir / "DEST"), dir / "DEST");
  // When no part of a relative path exists, the climb ends at its first component and not at an
  // empty path.
  EXPECT_EQ(nearest_existing_ancestor("no/such/relative"), fs::path("no"));

  auto space = disk_free_space(dir.path());
  ASSERT_TRUE(space);
  EXPECT_GE(space->block_size, 1u);
  EXPECT_FALSE(disk_free_space(dir / "nothing"));
  // The explicit length keeps the NUL inside the path. Cut at the NUL, it would ask about "a"
  // instead, so it must yield no result.
  EXPECT_FALSE(disk_free_space(fs::path(std::string("a\0b", 3))));

  // Neither path exists yet, so the answer has to come from DEST, the nearest folder that does.
  EXPECT_TRUE(same_device(dir / "DEST/a/b", dir / "DEST/c"));
  EXPECT_FALSE(same_device(dir / "DEST", "/proc"));
}

} // namespace
} // namespace lumora::processing
