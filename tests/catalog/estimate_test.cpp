// The preview storage estimate: which files make which would-be assets, which
// of them are sampled, and runs that overlap keeping to their own scratch.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "ingest_support.hpp"
#include "platform/temp_files.hpp"
#include "processing/catalog/estimate.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;
using std::string;

// Checks the estimate at three levels: the choice of sample positions, the grouping of files into
// would-be assets, and whole runs over folders of small images. Each run works in an "estimate-"
// folder of its own inside the private temp directory, and the tests look there afterwards for
// anything left behind. The sample hook is set outside any one run, so the fixture has to clear it
// after each test.
TEST(EstimateSampling, StepsAndCaps) {
  struct Case {
    std::size_t groups, samples, last;
  };
  // Above 24 groups the step is groups / 24 rounded down, and 24 positions are taken. 100 groups
  // give step 4 and a last position of 23 * 4 = 92; 30 give step 1, so the last is 23. With 24
  // groups or fewer each one is sampled.
  for (const Case c :
       {Case{30, 24, 23}, Case{48, 24, 46}, Case{100, 24, 92}, Case{10, 10, 9}, Case{1, 1, 0}}) {
    const auto positions = estimate_sample_positions(c.groups);
    ASSERT_EQ(positions.size(), c.samples) << c.groups;
    EXPECT_EQ(positions.front(), 0u);
    EXPECT_EQ(positions.back(), c.last) << c.groups;
  }
}

std::size_t estimate_folders_left() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(platform::private_temp_dir()))
    if (e.path().filename().string().starts_with("estimate-")) ++n;
  return n;
}

class Estimate : public CatalogCard {
protected:
  // The hook captures a test's local variables by reference. Clearing it here also covers a test
  // that an ASSERT ends early; a later estimate would otherwise call into variables that are gone.
  ~Estimate() override { set_estimate_sample_hook(nullptr); }
};

TEST_F(Estimate, GroupsFollowFolderAndStemIgnoringCaseAndHiddenFiles) {
  // The stems differ only in case, so the CR3 and the JPEG form one group, and the JPEG is its
  // preview source. The CR3 holds no image, yet the group can still be sampled.
  bytes("DCIM/IMG_1.CR3", "raw bytes");
  jpeg("DCIM/img_1.jpg", 40, 30, 1);
  jpeg("DCIM/.hidden.jpg", 40, 30, 2);
  jpeg("DCIM/._img_1.jpg", 40, 30, 3);
  bytes("DCIM/IMG_1.xmp", "<x/>");
  jpeg("OTHER/IMG_1.jpg", 40, 30, 4);
  jpeg(".Trashes/501/IMG_2.jpg", 40, 30, 5); // a drive's trash is not catalogued
  std::uint64_t seen = 0;
  const std::vector<EstimateGroup> groups = estimate_groups(card, seen);
  // Three files count: the CR3 and the two visible JPEGs. The sidecar, the dot files and the trash
  // do not.
  EXPECT_EQ(seen, 3u);
  ASSERT_EQ(groups.size(), 2u);
  std::vector<string> sources;
  for (const EstimateGroup& g : groups)
    sources.push_back(g.preview_source.lexically_relative(card).string());
  // Sorted so that the check does not depend on the order in which the folders are walked.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<string>{"DCIM/img_1.jpg", "OTHER/IMG_1.jpg"}));

  const EstimateResult r = catalog_estimate_previews(*app.db, card.string());
  EXPECT_EQ(r.files_seen, 3u);
  EXPECT_EQ(r.groups, 2u);
  EXPECT_EQ(r.sampled, 2u);
  EXPECT_GT(r.avg_preview_bytes, 0u);
  EXPECT_GT(r.avg_thumb_bytes, 0u);
  // The total is the number of groups times the average preview plus thumbnail, here for two
  // groups.
  EXPECT_EQ(r.est_total_bytes, 2 * (r.avg_preview_bytes + r.avg_thumb_bytes));
  EXPECT_EQ(r.preview_dim, 2048u);
  EXPECT_EQ(r.preview_quality, 80u);
  EXPECT_EQ(estimate_folders_left(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets"), 0);
}

TEST_F(Estimate, OverlappingEstimatesKeepApart) {
  for (int i = 0; i < 6; ++i)
    jpeg("A/" + std::to_string(i) + ".jpg", 60, 40, i);
  for (int i = 0; i < 4; ++i)
    jpeg("B/" + std::to_string(i) + ".jpg", 60, 40, 10 + i);
  std::atomic<bool> once{false};
  std::optional<EstimateResult> inner;
  std::vector<fs::path> scratches;
  std::mutex lock;
  set_estimate_sample_hook([&](const fs::path& scratch) {
    {
      // The lock ends with this block, before the inner estimate starts. That run calls the hook
      // again, and holding the mutex would block it for good.
      std::lock_guard hold(lock);
      scratches.push_back(scratch);
    }
    // The second estimate runs start to end while the first is half-way.
    if (!once.exchange(true)) inner = catalog_estimate_previews(*app.db, at("B").string());
  });
  const EstimateResult outer = catalog_estimate_previews(*app.db, at("A").string());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->sampled, 4u);
  EXPECT_EQ(outer.sampled, 6u);
  // The same folder is reported more than once, so a set reduces the calls to one path per run.
  std::set<fs::path> distinct(scratches.begin(), scratches.end());
  EXPECT_EQ(distinct.size(), 2u);
  for (const fs::path& s : distinct) {
    EXPECT_EQ(s.parent_path(), platform::private_temp_dir());
    EXPECT_FALSE(fs::exists(s));
  }
}

TEST_F(Estimate, RefusalsNameTheFolder) {
  bytes("file.jpg", "not a jpeg");
  bytes("broken/a.jpg", "not a jpeg");
  bytes("broken/b.png", "not a png");
  fs::create_directories(at("empty"));
  bytes("notes/readme.txt", "x");
  struct Case {
    string root, error;
  };
  // The files in "broken" have supported extensions, so they pass the search and fail only when a
  // preview is made. That gives a different message from a folder with no photos.
  for (const Case& c : {
           Case{"", "not a folder: "},
           Case{at("file.jpg").string(), "not a folder: " + at("file.jpg").string()},
           Case{at("missing").string(), "not a folder: " + at("missing").string()},
           Case{at("empty").string(), "no supported photos found in " + at("empty").string()},
           Case{at("notes").string(), "no supported photos found in " + at("notes").string()},
           Case{at("broken").string(),
                "could not generate sample previews from " + at("broken").string()},
       }) {
    try {
      catalog_estimate_previews(*app.db, c.root);
      ADD_FAILURE() << "estimated " << c.root;
    } catch (const CommandError& e) {
      EXPECT_EQ(string(e.what()), c.error);
    }
  }
  // The "broken" run got as far as sampling, so its scratch folder must be removed on failure too.
  EXPECT_EQ(estimate_folders_left(), 0u);
}

} // namespace
} // namespace lumora::processing::catalog::testing
