// The catalog's refresh after the application changed photo files.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/metadata/metadata.hpp"
#include "dng_fixture.hpp"
#include "ingest_support.hpp"
#include "lib/catalog_refresh.hpp"
#include "log_capture.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/refresh.hpp"
#include "read_support.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;

void refresh(AppState& app, const std::vector<std::string>& paths) {
  processing::catalog::catalog_refresh_paths(app, paths);
}

// Lookups go by the path relative to the card. asset_of() throws for a path with no cataloged copy
// and hash_of() dereferences the stored hash, so both need a finished ingest().
class CatalogRefresh : public CatalogCard {
protected:
  std::int64_t asset_of(const std::string& rel) { return instances().at(rel).second; }
  std::string hash_of(const std::string& rel) { return *asset_text(asset_of(rel), "content_hash"); }
  // Writes the tag into the file itself: its bytes and hash change, while the catalog keeps the
  // old values until a refresh.
  void caption(const std::string& rel, const std::string& text) {
    exif::testing::tag_files({at(rel)}, {"-XMP-dc:Description=" + text});
  }
};

TEST_F(CatalogRefresh, APairGivenTogetherIsReadOnceFromItsJpeg) {
  jpeg("DCIM/IMG_1.JPG", 24, 16, 1);
  lumora::testing::write_dng(at("DCIM/IMG_1.dng"), 32, 24);
  jpeg("DCIM/other.jpg", 24, 16, 2);
  ASSERT_EQ(ingest().new_assets, 2u);
  const std::int64_t pair = asset_of("DCIM/IMG_1.dng");
  const std::string raw_hash = hash_of("DCIM/IMG_1.dng");
  {
    // TEMP objects belong to one SQLite connection, so the trigger sees just the updates made
    // through this one. It adds a row per updated asset even when meta_mtime is set to the value
    // it had, so reading the pair twice would leave two rows.
    auto w = app.db->writer();
    db::execute(w.conn(), "CREATE TEMP TABLE refreshed (id INTEGER)");
    db::execute(w.conn(), "CREATE TEMP TRIGGER count_refresh AFTER UPDATE OF meta_mtime ON "
                          "cat_assets BEGIN INSERT INTO refreshed VALUES (NEW.id); END");
  }
  caption("DCIM/IMG_1.JPG", "Warm-up");

  // An empty list and paths outside the card must update nothing, even where the file name equals
  // a cataloged one.
  refresh(app, {});
  refresh(app, {"/nowhere/IMG_1.JPG", (home / "elsewhere.jpg").string()});
  EXPECT_EQ(count("SELECT COUNT(*) FROM refreshed"), 0);

  // The caption was written to the JPEG alone, so finding it on the asset shows which of the two
  // files was read.
  refresh(app, {at("DCIM/IMG_1.dng").string(), at("DCIM/IMG_1.JPG").string()});
  EXPECT_EQ(count("SELECT COUNT(*) FROM refreshed"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM refreshed WHERE id = ?1", {pair}), 1);
  EXPECT_EQ(asset_text(pair, "caption"), "Warm-up");
  EXPECT_EQ(hash_of("DCIM/IMG_1.dng"), raw_hash); // the RAW's bytes did not change
}

TEST_F(CatalogRefresh, ReadsOnlyTheDriveWithTheStoredIdentityAtItsPath) {
  struct Case {
    std::string name;
    std::optional<std::string> mounted;
    bool refreshed;
  } cases[] = {
      {"unplugged", std::nullopt, false},
      {"another card at its path", "CARD-2222", false},
      {"the card itself", "CARD-1111", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    jpeg(fmt::format("p{}.jpg", i), 24, 16, static_cast<int>(i));
  ASSERT_EQ(ingest().new_assets, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string rel = fmt::format("p{}.jpg", i);
    const std::string before = hash_of(rel);
    // Seed 100 + i is used by no ingested photo: p1.jpg goes from seed 1 to 101. A hash that stays
    // the same therefore cannot be explained by a collision with another asset.
    jpeg(rel, 24, 16, 100 + static_cast<int>(i));
    caption(rel, "Changed");
    mount_card(c.mounted);
    refresh(app, {at(rel).string()});
    // The stored identity goes back before the next turn, so each case starts from the same
    // mounted card.
    mount_card("CARD-1111");
    EXPECT_EQ(hash_of(rel) != before, c.refreshed);
    EXPECT_EQ(asset_text(asset_of(rel), "caption").has_value(), c.refreshed);
  }
}

TEST_F(CatalogRefresh, ContentOfAnotherAssetKeepsTheHashAndStillReadsTheMetadata) {
  jpeg("a.jpg", 24, 16, 1);
  caption("a.jpg", "From a");
  jpeg("b.jpg", 24, 16, 2);
  ASSERT_EQ(ingest().new_assets, 2u);
  const std::string b_hash = hash_of("b.jpg");
  // b.jpg now has the exact bytes of a.jpg, so its new hash would equal the one already stored for
  // the other asset.
  fs::copy_file(at("a.jpg"), at("b.jpg"), fs::copy_options::overwrite_existing);

  lumora::testing::LogCapture log;
  refresh(app, {at("b.jpg").string()});
  EXPECT_EQ(hash_of("b.jpg"), b_hash);
  EXPECT_EQ(asset_text(asset_of("b.jpg"), "caption"), "From a");
  EXPECT_TRUE(log.contains(
      fmt::format("catalog refresh: hash collision for asset {} — hash kept", asset_of("b.jpg"))))
      << log.text();
}

TEST(CatalogRefreshHook, AMetadataApplyUpdatesTheCatalogedAssetsCaptionAndHash) {
  CatalogCardHarness t(register_metadata);
  t.jpeg("DCIM/shot.jpg", 24, 16, 3);
  ASSERT_EQ(catalog_ingest_guarded(t.h.app, t.card.string()).new_assets, 1u);
  install_catalog_refresher();
  const std::string path = (t.card / "DCIM/shot.jpg").string();
  const Answer a = t.h.call(
      "metadata_apply",
      json{{"filePaths", {path}},
           {"fields", {{{"tag", "XMP-dc:Description"}, {"value", "Kick-off"}, {"list", false}}}}}
          .dump());
  // Cleared before the first ASSERT, which can leave the test early and would keep the refresher
  // installed for later tests.
  set_catalog_refresher(nullptr);
  ASSERT_TRUE(a.ok) << a.text;
  auto w = t.h.app.db->writer();
  const auto [caption, hash] = db::query_row(
      w.conn(), "SELECT caption, content_hash FROM cat_assets", {}, [](const db::Row& r) {
        return std::pair{r.get<std::optional<std::string>>(0), r.get<std::string>(1)};
      });
  EXPECT_EQ(caption, "Kick-off");
  // Hashes the file as the command left it, so a hash taken before the tag was written would not
  // match.
  EXPECT_EQ(hash, file_sha256_hex(path));
}

} // namespace
} // namespace lumora::processing::catalog::testing
