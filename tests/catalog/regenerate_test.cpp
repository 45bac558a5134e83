// Rendering previews again: which assets are skipped as current or offline,
// which copy a preview comes from, and the settings the new rows carry.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/catalog.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "imaging/decode.hpp"
#include "ingest_support.hpp"
#include "log_capture.hpp"
#include "processing/catalog/regenerate.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;
using std::string;

// Filled by position in the cases below. The four numbers of a case add up to 3, the number of
// assets the fixture makes.
struct Counts {
  std::uint64_t regenerated, offline, current, errors;
};

// Needed because the two types refer to each other: the case holds a function taking the fixture,
// and the fixture's base is built on the case.
class Regenerate;

// before runs after the fixture's ingest and ahead of the run under test. dim and quality are what
// the result must report after clamping; their defaults stand for a case that changes no setting.
struct RegenerateCase {
  string name;
  std::function<void(Regenerate&)> before;
  bool force;
  Counts expected;
  std::uint32_t dim = 2048;
  std::uint32_t quality = 80;
};

// The using lines make these members public, because the case lambdas and preview_of() are not
// members of the fixture.
class Regenerate : public CatalogCard, public ::testing::WithParamInterface<RegenerateCase> {
public:
  using CatalogCard::app;
  using CatalogCard::at;
  using CatalogCard::instances;
  using CatalogCard::mount_card;

protected:
  // Four files give three assets, since the RAW and its JPEG form one group. The check is an
  // EXPECT because a gtest ASSERT returns from the function and does not compile in a constructor.
  Regenerate() {
    jpeg("DCIM/a.jpg", 300, 200, 1);
    // A RAW beside its JPEG: garbage bytes, so only the JPEG can give a preview.
    bytes("DCIM/IMG_1.CR3", "not a raw file at all");
    jpeg("DCIM/IMG_1.JPG", 300, 200, 2);
    jpeg("DCIM/gone.jpg", 300, 200, 3);
    const IngestResult r = ingest();
    EXPECT_EQ(r.groups, 3u);
    // Removed after the ingest, so the asset and its preview stay cataloged without a source. It
    // counts as current while its preview is, and as offline once a render is due.
    fs::remove(at("DCIM/gone.jpg"));
  }
};

TEST_P(Regenerate, CountsEachAssetOnce) {
  const RegenerateCase& c = GetParam();
  c.before(*this);
  const RegenerateResult r = catalog_regenerate_previews(app, c.force);
  EXPECT_EQ(r.total, 3u);
  EXPECT_EQ(r.regenerated, c.expected.regenerated);
  EXPECT_EQ(r.skipped_offline, c.expected.offline);
  EXPECT_EQ(r.skipped_current, c.expected.current);
  EXPECT_EQ(r.errors, c.expected.errors);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.preview_dim, c.dim);
  EXPECT_EQ(r.preview_quality, c.quality);
  // True for the clamped case alone. Two rows get 1024 and 95; the asset whose photo is gone keeps
  // its old row and must not be counted.
  if (c.dim != 2048) { // the new rows carry the clamped settings
    EXPECT_EQ(count("SELECT COUNT(*) FROM cat_derivatives WHERE kind = 'preview' AND gen_dim = ?1 "
                    "AND gen_quality = ?2",
                    {std::int64_t(c.dim), std::int64_t(c.quality)}),
              std::int64_t(r.regenerated));
  }
}

// Needs a cataloged preview, since the result is dereferenced. The writer is released on return,
// before the caller deletes the file.
string preview_of(Regenerate& c, const string& rel) {
  const auto asset = c.instances().at(rel).second;
  auto w = c.app.db->writer();
  return *db::cat_derivative_path(w.conn(), asset, "preview");
}

// A preview is current when its file exists and its row matches the settings; force skips that
// test. With the JPEG deleted, the pair still has its RAW on the drive, so it counts as an error
// and not as offline, which gives {1, 1, 0, 1}.
const std::vector<RegenerateCase> kCases = {
    {"AllCurrent", [](Regenerate&) {}, false, {0, 0, 3, 0}},
    {"MissingFileIsRenderedAgain",
     [](Regenerate& c) { fs::remove(preview_of(c, "DCIM/a.jpg")); },
     false,
     {1, 0, 2, 0}},
    // The RAW cannot be read: no error means the JPEG copy was used.
    {"ForceRendersEveryOnlineAssetFromItsJpeg", [](Regenerate&) {}, true, {2, 1, 0, 0}},
    {"OnlyTheRawLeftIsTried",
     [](Regenerate& c) { fs::remove(c.at("DCIM/IMG_1.JPG")); },
     true,
     {1, 1, 0, 1}},
    {"UnpluggedDriveIsOffline",
     [](Regenerate& c) { c.mount_card(std::nullopt); },
     true,
     {0, 3, 0, 0}},
    {"AnotherCardAtTheMountIsOffline",
     [](Regenerate& c) { c.mount_card("CARD-2222"); },
     true,
     {0, 3, 0, 0}},
    {"SettingsAreClamped",
     [](Regenerate& c) {
       // Both values lie outside the accepted range: 900 is raised to 1024 and 99 lowered to 95.
       // The ingested previews then match no longer, so they are rendered without force.
       db::settings_set_value(*c.app.db, "catalog_preview_dim", "900");
       db::settings_set_value(*c.app.db, "catalog_preview_quality", "99");
     },
     false,
     {2, 1, 0, 0},
     1024,
     95},
    {"UnknownGenerationIsNeverCurrent",
     [](Regenerate& c) {
       // A NULL quality equals no setting, so the row counts as outdated although its preview file
       // is there.
       auto w = c.app.db->writer();
       db::execute(w.conn(), "UPDATE cat_derivatives SET gen_quality = NULL");
     },
     false,
     {2, 1, 0, 0}},
};

// gtest builds the test names from these, so each name must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Regenerate, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(CatalogCard, RegeneratedPreviewHasTheNewSizeAndStatsCountIt) {
  // The long edge must exceed 1200, or the new limit would not show in the rendered size: 3000 x
  // 1500 becomes 1200 x 600.
  jpeg("DCIM/wide.jpg", 3000, 1500, 4);
  ingest();
  PreviewStatsResult stats = catalog_preview_stats(*app.db);
  EXPECT_EQ(stats.total, 1);
  EXPECT_EQ(stats.matching, 1);
  // Changing the setting touches no preview, yet matching drops to 0 because the stats compare the
  // rows with the settings in force.
  db::settings_set_value(*app.db, "catalog_preview_dim", "1200");
  stats = catalog_preview_stats(*app.db);
  EXPECT_EQ(stats.matching, 0);
  EXPECT_EQ(stats.preview_dim, 1200u);
  const RegenerateResult r = catalog_regenerate_previews(app, false);
  EXPECT_EQ(r.regenerated, 1u);
  EXPECT_EQ(catalog_preview_stats(*app.db).matching, 1);
  const auto asset = instances().at("DCIM/wide.jpg").second;
  string path;
  {
    auto w = app.db->writer();
    path = *db::cat_derivative_path(w.conn(), asset, "preview");
  }
  const imaging::DecodedImage img = imaging::decode_image_upright(path);
  EXPECT_EQ(std::max(img.width, img.height), 1200u);
  EXPECT_EQ(
      count("SELECT bytes FROM cat_derivatives WHERE asset_id = ?1 AND kind = 'preview'", {asset}),
      std::int64_t(fs::file_size(path)));
}

TEST_F(CatalogCard, ARowThatCannotBeWrittenIsLoggedAndThePreviewStillCounts) {
  jpeg("DCIM/a.jpg", 300, 200, 1);
  jpeg("DCIM/b.jpg", 300, 200, 2); // no instance: not part of the run
  ingest();
  {
    auto w = app.db->writer();
    db::execute(w.conn(), "DELETE FROM cat_file_instances WHERE filename = 'b.jpg'");
    // Planted after the ingest, which has to write its rows first. From here each update of a
    // rendition row aborts with this message.
    db::execute(w.conn(), "CREATE TRIGGER refuse BEFORE UPDATE ON cat_derivatives "
                          "BEGIN SELECT RAISE(ABORT, 'the disk said no'); END");
  }
  lumora::testing::LogCapture log;
  const RegenerateResult r = catalog_regenerate_previews(app, true);
  EXPECT_EQ(r.total, 1u);
  EXPECT_EQ(r.regenerated, 1u);
  EXPECT_EQ(r.errors, 0u);
  EXPECT_TRUE(log.contains("the disk said no")) << log.text();
}

TEST_F(CatalogCard, APhotoRemovedWhileItsPreviewRendersLeavesNoFileInTheStore) {
  jpeg("DCIM/a.jpg", 300, 200, 1);
  jpeg("DCIM/b.jpg", 300, 200, 2);
  ingest();
  const auto gone = instances().at("DCIM/a.jpg").second;
  // What a removal does between the run's listing and the render: the rows
  // and the files go.
  set_catalog_regenerate_hook([&](std::int64_t asset) {
    // The hook gets the id of the asset about to be rendered, and lets the other photo pass
    // untouched.
    if (asset != gone) return;
    auto w = app.db->writer();
    // The paths are read before the asset is deleted, because its rendition rows go with it.
    for (const string& file : db::query_list(
             w.conn(), "SELECT file_path FROM cat_derivatives WHERE asset_id = ?1", {asset},
             [](const db::Row& r) { return r.get<string>(0); }))
      fs::remove(file);
    db::execute(w.conn(), "DELETE FROM cat_assets WHERE id = ?1", {asset});
  });
  const RegenerateResult r = catalog_regenerate_previews(app, true);
  // The hook captures locals by reference, so it must be gone before the test returns.
  set_catalog_regenerate_hook(nullptr);
  EXPECT_EQ(r.total, 2u);

  std::vector<string> rows, files;
  {
    auto w = app.db->writer();
    rows = db::query_list(w.conn(), "SELECT file_path FROM cat_derivatives ORDER BY 1", {},
                          [](const db::Row& row) { return row.get<string>(0); });
  }
  for (const auto& e : fs::recursive_directory_iterator(db::derivative_store_dir(*app.db)))
    if (e.is_regular_file()) files.push_back(e.path().string());
  // SQLite's default text order and std::sort both compare bytes, so the two lists can be compared
  // directly. Equality rules out a file without a row as well as a row without a file.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(rows.size(), 2u); // the kept photo's preview and thumbnail
  EXPECT_EQ(files, rows);
}

TEST_F(CatalogCard, ACancelRightAfterTheStartStillEndsWithAFullProgressEvent) {
  // A different seed per photo keeps the contents distinct, so 60 files make the 60 assets
  // expected below.
  for (int i = 0; i < 60; ++i)
    jpeg(fmt::format("DCIM/{}.jpg", i), 64, 48, i);
  ingest();
  sink->set_hook([](std::string_view name, const json& p) {
    if (name == "catalog-ingest-progress" && p["phase"] == "regenerate" && p["done"] == 25)
      catalog_cancel.store(true);
  });
  const RegenerateResult r = catalog_regenerate_previews(app, true);
  sink->set_hook(nullptr);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.total, 60u);
  EXPECT_LT(r.regenerated, 60u); // each worker ends the job in hand, and takes no other
  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second["phase"], "regenerate");
  // The last event reports all 60 as done although fewer were rendered, so a progress display
  // reaches its end after a cancel too.
  EXPECT_EQ(events.back().second["done"], 60);
  EXPECT_EQ(events.back().second["total"], 60);
}

} // namespace
} // namespace lumora::processing::catalog::testing
