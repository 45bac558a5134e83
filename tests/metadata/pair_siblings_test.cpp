// The pair members a requested photo brings along, over folders made per case.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processing/pair_siblings.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Each case creates its files in a new folder, asks for some of them and compares the siblings
// that come back. An expected entry pairs a position in the request with a file name, so {0,
// "IMG_1.CR3"} means that the first requested photo brought that file.
TEST(PairSiblings, FindsTheOtherMembersOfEachRequestedPhotosPair) {
  struct Case {
    const char* name;
    std::vector<std::string> files;     // in the folder, "@" marks a link to the next name
    std::vector<std::string> requested; // file names
    std::vector<std::pair<std::size_t, std::string>> expected;
  };
  // A RAW has to be involved for a pair: JPEG and HEIC alone bring nothing. In the repeat case
  // three requested files belong to one pair, yet its RAW comes back once, owned by position 0.
  const std::vector<Case> cases = {
      {"jpeg brings its raw", {"IMG_1.JPG", "IMG_1.CR3"}, {"IMG_1.JPG"}, {{0, "IMG_1.CR3"}}},
      {"both requested", {"IMG_1.JPG", "IMG_1.CR3"}, {"IMG_1.JPG", "IMG_1.CR3"}, {}},
      {"raw brings jpeg and heic",
       {"IMG_1.CR3", "IMG_1.JPG", "IMG_1.HEIC"},
       {"IMG_1.CR3"},
       {{0, "IMG_1.HEIC"}, {0, "IMG_1.JPG"}}},
      {"jpeg and heic are no pair", {"IMG_1.JPG", "IMG_1.HEIC"}, {"IMG_1.JPG"}, {}},
      {"tif is not pair-capable", {"IMG_1.TIF", "IMG_1.CR3"}, {"IMG_1.TIF"}, {}},
      {"png is never a sibling", {"IMG_1.CR3", "IMG_1.PNG", "IMG_1.tif"}, {"IMG_1.CR3"}, {}},
      {"stems in another case pair up",
       {"IMG_0042.CR3", "img_0042.jpg"},
       {"IMG_0042.CR3"},
       {{0, "img_0042.jpg"}}},
      {"a longer stem is another frame", {"IMG_1.CR3", "IMG_10.JPG"}, {"IMG_1.CR3"}, {}},
      {"two of one pair bring no repeat",
       {"A.CR3", "A.JPG", "A.HEIC"},
       {"A.JPG", "A.HEIC", "A.JPG"},
       {{0, "A.CR3"}}},
      {"a link does not count", {"B.JPG", "@", "B.CR3"}, {"B.JPG"}, {}},
      {"two raws of a stem", {"C.NEF", "C.DNG"}, {"C.NEF"}, {{0, "C.DNG"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      // Takes two entries: the index moves on to the link's name, so "@" must not be the last one.
      // The link's target has another stem and cannot be picked up as a sibling itself.
      if (c.files[i] == "@") {
        testing::write_file(dir / "elsewhere.bin", "x");
        fs::create_symlink(dir / "elsewhere.bin", dir / c.files[++i]);
        continue;
      }
      testing::write_file(dir / c.files[i], "x");
    }
    std::vector<std::string> requested;
    for (const auto& r : c.requested)
      requested.push_back((dir / r).string());
    std::vector<std::pair<std::size_t, std::string>> got;
    // Only the file name is kept, as the folder differs from case to case.
    for (const auto& s : processing::paths_expand_pairs(requested))
      got.emplace_back(s.owner, fs::path(s.path).filename().string());
    // Listing order is the folder's own: compare sets of one owner as sorted.
    std::sort(got.begin(), got.end());
    auto expected = c.expected;
    // Sorted the same way, by owner and then by name, so a case may list its siblings in any
    // order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
}

TEST(PairSiblings, AnUnlistableFolderGivesNothingAndTheOthersStillExpand) {
  testing::TempDir dir;
  fs::create_directory(dir / "ok");
  testing::write_file(dir / "ok" / "D.JPG", "x");
  testing::write_file(dir / "ok" / "D.ARW", "x");
  // The folder "gone" is never created. Its photo comes first, so the failure is met before the
  // good folder, and the owner of the result must still be 1, its place in the full request.
  const std::vector<std::string> requested = {(dir / "gone" / "E.JPG").string(),
                                              (dir / "ok" / "D.JPG").string()};
  const auto got = processing::paths_expand_pairs(requested);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].owner, 1u);
  // The sibling comes back with its full path in the requested photo's folder.
  EXPECT_EQ(got[0].path, (dir / "ok" / "D.ARW").string());
}

} // namespace
} // namespace lumora
