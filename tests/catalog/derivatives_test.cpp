// The derivative store's layout, the preview settings and one asset's render.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/derivative_store.hpp"
#include "db/pool.hpp"
#include "db/settings.hpp"
#include "imaging/decode.hpp"
#include "ingest_support.hpp"
#include "processing/catalog/derivatives.hpp"
#include "temp_home.hpp"

namespace lumora::processing::catalog {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempHome;

// Whole numbers are clamped to 1024–4096 for the size and 60–95 for the quality: "800" becomes
// 1024 and "99" becomes 95. Text that does not parse, or a number too large to hold, gives the
// default of 2048 or 80 instead of the nearest limit: "2k" and "99999999999" give 2048, and
// quality "300" gives 80, not 95. A leading plus is accepted.
TEST(CatalogDerivatives, PreviewSettingsParseWholeNumbersAndClamp) {
  TempHome home;
  auto pool = db::DbPool::open(home / "lumora-local.db");
  struct Case {
    std::optional<std::string> dim, quality;
    std::uint32_t want_dim;
    unsigned want_quality;
  } cases[] = {
      {std::nullopt, std::nullopt, 2048, 80},
      {"800", "300", 1024, 80},
      {"5000", "0", 4096, 60},
      {"2k", "99", 2048, 95},
      {" 2048", "+70", 2048, 70},
      {"-1", "-5", 2048, 80},
      {"+3000", "", 3000, 80},
      {"99999999999", "61", 2048, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dim.value_or("(none)") + " / " + c.quality.value_or("(none)"));
    // Both settings are written in every round, nullopt included, so that no value is left over
    // from the case before.
    db::settings_set_value(*pool, kPreviewDimSetting, c.dim);
    db::settings_set_value(*pool, kPreviewQualitySetting, c.quality);
    const PreviewSettings s = catalog_preview_settings(*pool);
    EXPECT_EQ(s.dim, c.want_dim);
    EXPECT_EQ(unsigned(s.quality), c.want_quality);
  }
}

TEST(CatalogDerivatives, ShardsByTheHashsFirstTwoDigitsInTheStoreTheSettingNames) {
  TempHome home;
  auto pool = db::DbPool::open(home / "lumora-local.db");
  const std::string hash = "0f" + std::string(62, 'a');
  // This call creates the folder as well as naming it, which the directory check below confirms.
  const fs::path shard = derivative_shard_dir(*pool, hash);
  EXPECT_EQ(shard, db::derivative_store_dir(*pool) / "0f");
  EXPECT_TRUE(fs::is_directory(shard));
  EXPECT_EQ(preview_file_name(hash), hash + "-p.jpg");
  EXPECT_EQ(thumb_file_name(hash), hash + "-t.jpg");

  // The trailing space is deliberate: the setting is used as stored, without trimming.
  const fs::path moved = home / "moved store ";
  db::settings_set_value(*pool, "catalog_derivatives_dir", moved.string());
  // The new setting applies from the next call on the same pool. The call also creates the moved
  // store, in which the file ab is placed below.
  EXPECT_EQ(derivative_shard_dir(*pool, hash), moved / "0f");

  // A shard where a file stands cannot be made.
  lumora::testing::write_file(moved / "ab", "");
  try {
    derivative_shard_dir(*pool, "ab" + std::string(62, 'c'));
    ADD_FAILURE() << "made a shard over a file";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "creating " + (moved / "ab").string());
  }
}

TEST(CatalogDerivatives, OnlyFilesInsideTheStoreCountAsItsOwn) {
  TempHome home;
  const fs::path store = home / "store";
  fs::create_directories(store / "ab");
  // Leads from inside the store back to the home folder, so a path can start with the store's name
  // and still end outside it.
  fs::create_symlink(home.path(), store / "ab" / "out");
  // x-p.jpg is never created, so a file need not exist to count as inside. "storefront" begins
  // with the same letters as "store" but is a different folder, so comparing the paths as plain
  // text would be wrong. The store itself is not inside itself.
  struct Case {
    fs::path file;
    bool inside;
  } cases[] = {
      {store / "ab" / "x-p.jpg", true},
      {store / "ab" / ".." / ".." / "lumora-local.db", false},
      {store / "ab" / "out" / "lumora-local.db", false}, // through a link
      {home / "storefront" / "x.jpg", false},
      {store, false},
      {"relative/x.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(path_inside_store(store, c.file), c.inside);
  }
}

TEST(CatalogDerivatives, ThumbnailAloneComesFromTheRenderedPreviewAndNothingIsEnlarged) {
  TempHome home;
  const fs::path photo = home / "small.jpg";
  testing::write_seeded_jpeg(photo, 300, 200, 4);
  const DerivativeRequest preview{home / "p.jpg", 1024, 80};
  const DerivativeRequest thumb{home / "t.jpg", 64, 80};
  // With both requests and no stored preview, the photo itself is decoded, and width and height
  // report its own 300 × 200 instead of either target's size.
  const CatalogRender first = render_catalog_derivatives(photo, std::nullopt, preview, thumb, {});
  EXPECT_EQ(first.width, 300u);
  EXPECT_EQ(first.height, 200u);
  EXPECT_FALSE(first.from_rendered_preview);
  const imaging::DecodedImage p = imaging::open_image_any(preview.target);
  EXPECT_EQ(p.width, 300u); // never enlarged to the preview size
  const imaging::DecodedImage t = imaging::open_image_any(thumb.target);
  // The thumbnail is reduced to its limit of 64, while the preview above keeps 300 because its
  // limit of 1024 is larger than the photo.
  EXPECT_EQ(t.width, 64u);

  // With the photo gone only the stored preview can serve, and ExifTool is not asked for.
  fs::remove(photo);
  // Removed so that the file found at the end can only come from the second render.
  fs::remove(thumb.target);
  // Only the thumbnail is requested here, and the preview written by the first render is passed as
  // the source.
  const CatalogRender again = render_catalog_derivatives(photo, fs::path("/nonexistent/exiftool"),
                                                         std::nullopt, thumb, preview.target);
  EXPECT_TRUE(again.from_rendered_preview);
  // 300 is the preview's width, the same as the lost photo's only because the preview was not
  // enlarged.
  EXPECT_EQ(again.width, 300u);
  EXPECT_TRUE(fs::is_regular_file(thumb.target));
}

} // namespace
} // namespace lumora::processing::catalog
