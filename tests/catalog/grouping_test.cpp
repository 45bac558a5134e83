// How the walk groups photo files, names their drive-relative paths and sizes its pool.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processing/catalog/ingest.hpp"

namespace lumora::processing::catalog {
namespace {

namespace fs = std::filesystem;

// A raw file outranks its JPEG as primary, while the JPEG serves as preview source. Files of equal
// standing take the first in path order: a.jpg before a.tif, and b.NEF before b.dng because
// capitals sort first.
TEST(CatalogGrouping, PrimaryPreviewSourceAndRolesFollowTheFileKinds) {
  struct Case {
    std::vector<fs::path> paths;
    fs::path primary, preview;
    std::vector<std::string> roles; // in path order
  } cases[] = {
      {{"/c/img_0001.JPG", "/c/IMG_0001.CR3"},
       "/c/IMG_0001.CR3",
       "/c/img_0001.JPG",
       {"raw", "jpeg"}},
      {{"/c/a.tif", "/c/a.jpg"}, "/c/a.jpg", "/c/a.jpg", {"original", "original"}},
      {{"/c/b.NEF", "/c/b.dng"}, "/c/b.NEF", "/c/b.NEF", {"original", "original"}},
      {{"/c/x.heic"}, "/c/x.heic", "/c/x.heic", {"original"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primary.string());
    const IngestGroup g = make_ingest_group(c.paths);
    EXPECT_EQ(g.primary, c.primary);
    EXPECT_EQ(g.preview_source, c.preview);
    std::vector<std::string> roles;
    for (const IngestMember& m : g.members)
      roles.push_back(m.role);
    EXPECT_EQ(roles, c.roles);
    // The roles above are compared by position, so they mean something only if members come sorted
    // by path and not in the order given: the first case passes the JPEG first and still expects
    // raw, jpeg.
    EXPECT_TRUE(std::is_sorted(g.members.begin(), g.members.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
  }
}

// CARD2 begins with the text CARD but is another folder, so its file keeps its full path. A
// trailing slash on the mount changes nothing, and the mount itself gives an empty string.
TEST(CatalogGrouping, RelativePathsDropTheMountAsWholeComponents) {
  struct Case {
    fs::path file, mount;
    std::string rel;
  } cases[] = {
      {"/media/ann/CARD/DCIM/a.jpg", "/media/ann/CARD", "DCIM/a.jpg"},
      {"/media/ann/CARD/DCIM/a.jpg", "/media/ann/CARD/", "DCIM/a.jpg"},
      {"/home/ann/a.jpg", "/", "home/ann/a.jpg"},
      {"/media/ann/CARD2/a.jpg", "/media/ann/CARD", "/media/ann/CARD2/a.jpg"},
      {"/media/ann/CARD", "/media/ann/CARD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string() + " on " + c.mount.string());
    EXPECT_EQ(catalog_rel_path(c.file, c.mount), c.rel);
  }
}

// Zero threads, which the standard library reports when it can't tell, gives 4. One thread must
// give 2, although 1 - 2 in unsigned arithmetic would wrap to a huge number and end at the upper
// bound of 8.
TEST(CatalogGrouping, WorkerCountIsTwoBelowTheThreadsWithinTwoAndEight) {
  const std::pair<unsigned, unsigned> cases[] = {{0, 4}, {1, 2},  {2, 2}, {4, 2},
                                                 {6, 4}, {10, 8}, {32, 8}};
  for (const auto& [threads, workers] : cases)
    EXPECT_EQ(catalog_worker_count(threads), workers) << threads << " threads";
}

} // namespace
} // namespace lumora::processing::catalog
