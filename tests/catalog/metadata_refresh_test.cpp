// Bringing the catalog's metadata back in step with its files: what is read
// again, what is skipped, batches, and records that belong to other files.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "db/catalog.hpp"
#include "dng_fixture.hpp"
#include "exif/exiftool_program.hpp"
#include "ingest_support.hpp"
#include "processing/catalog/metadata_refresh.hpp"
#include "processing/catalog/task_state.hpp"
#include "read_support.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;
using std::int64_t;
using std::string;

// Files set back to this time get an mtime about 30 hours newer when a test rewrites them, so a
// quick edit cannot be lost to coarse timestamps.
const fs::file_time_type kLongAgo = fs::file_time_type::clock::now() - std::chrono::hours(30);
// Tests append the asset id, which keeps the values distinct and makes them longer than 64
// characters, so no real SHA-256 hex digest can equal one.
const string kSentinelHash(64, 'f');

// Tests bring the catalog and the card out of step, through SQL in set() or by touching files,
// then call run() and compare the counts and the stored values. A NULL meta_mtime is the usual way
// to make an asset due for reading.
class CatalogMetadataRefresh : public CatalogCard {
protected:
  MetadataRefreshResult run(bool force = false, MetadataRefreshOptions options = {}) {
    return catalog_refresh_metadata(app, force, options);
  }
  int64_t asset_of(const string& rel) { return instances().at(rel).second; }
  // The assignments are pasted into the statement as they stand, with values either written inline
  // or bound as ?1 onwards. The writer is given back on return, before the test starts a run that
  // needs the database.
  void set(int64_t asset, const string& sql_assignments, const db::Params& params = {}) {
    auto w = app.db->writer();
    db::execute(w.conn(),
                fmt::format("UPDATE cat_assets SET {} WHERE id = {}", sql_assignments, asset),
                params);
  }
  void age(const string& rel) { fs::last_write_time(at(rel), kLongAgo); }
  std::vector<std::pair<string, json>> progress(const string& phase) {
    std::vector<std::pair<string, json>> out;
    for (const auto& [name, payload] : sink->events())
      if (name == kCatalogProgressEvent && payload["phase"] == phase)
        out.emplace_back(name, payload);
    return out;
  }
  // Comparing JSON lets one expectation cover all seven result fields and print them together on
  // failure.
  static json counts(const MetadataRefreshResult& r) { return to_json(r); }
};

TEST_F(CatalogMetadataRefresh, OnlyChangedFilesAreReadAgainAndASidecarIsNotHashed) {
  jpeg("DCIM/plain.jpg", 24, 16, 1);
  jpeg("DCIM/edited.jpg", 24, 16, 2);
  lumora::testing::write_dng(at("DCIM/IMG_1.dng"), 32, 24);
  exif::testing::write_title_sidecar(at("DCIM/IMG_1.xmp"), "Before");
  // Done before the ingest, so the old times are the ones it sees, for the sidecar as well as for
  // the photos.
  for (const char* rel : {"DCIM/plain.jpg", "DCIM/edited.jpg", "DCIM/IMG_1.dng", "DCIM/IMG_1.xmp"})
    age(rel);
  // Four files but three assets: the .xmp belongs to the DNG and is no asset of its own.
  ASSERT_EQ(ingest().new_assets, 3u);
  const int64_t raw = asset_of("DCIM/IMG_1.dng");
  const int64_t edited = asset_of("DCIM/edited.jpg");
  const int64_t plain = asset_of("DCIM/plain.jpg");
  EXPECT_EQ(asset_text(raw, "title"), "Before");

  EXPECT_EQ(counts(run()), json::parse(R"({"total":3,"refreshed":0,"unchanged":0,
      "skipped_current":3,"skipped_offline":0,"errors":0,"cancelled":false})"));

  // Hashes the refresh would only put back by reading the photo itself.
  for (int64_t a : {raw, edited})
    set(a, "content_hash = ?1", {kSentinelHash + std::to_string(a)});
  // Only the sidecar changes here. The DNG keeps its old mtime, so its refresh has to be triggered
  // by the sidecar's.
  exif::testing::write_title_sidecar(at("DCIM/IMG_1.xmp"), "After");
  exif::testing::tag_files({at("DCIM/edited.jpg")}, {"-XMP-dc:Title=Edited"});
  set(plain, "updated_at = '2000-01-01 00:00:00'");

  EXPECT_EQ(counts(run()), json::parse(R"({"total":3,"refreshed":2,"unchanged":0,
      "skipped_current":1,"skipped_offline":0,"errors":0,"cancelled":false})"));
  EXPECT_EQ(asset_text(raw, "title"), "After");
  // The sentinel survives because a sidecar edit leaves the photo's bytes alone; the edited JPEG
  // below was itself rewritten, so its sentinel must give way to a fresh hash.
  EXPECT_EQ(asset_text(raw, "content_hash"), kSentinelHash + std::to_string(raw));
  EXPECT_EQ(asset_text(edited, "title"), "Edited");
  EXPECT_NE(asset_text(edited, "content_hash"), kSentinelHash + std::to_string(edited));

  // Forced: everything read, nothing differs, nothing rewritten.
  EXPECT_EQ(counts(run(true)), json::parse(R"({"total":3,"refreshed":0,"unchanged":3,
      "skipped_current":0,"skipped_offline":0,"errors":0,"cancelled":false})"));
  // The planted date shows that a forced read with equal values leaves the row's timestamp alone.
  EXPECT_EQ(asset_text(plain, "updated_at"), "2000-01-01 00:00:00");
}

TEST_F(CatalogMetadataRefresh, ManyJobsAreReadInBatchesOf400) {
  jpeg("p/0.jpg", 24, 16, 1);
  ASSERT_EQ(ingest().new_assets, 1u);
  {
    // The inner scope releases the writer before the refresh begins.
    auto w = app.db->writer();
    // Read while the catalog holds a single instance, so the query has just one row to return.
    const int64_t volume =
        db::query_scalar<int64_t>(w.conn(), "SELECT volume_id FROM cat_file_instances");
    // One transaction around some 1,800 inserts avoids a commit for each of them.
    db::immediate_transaction(w.conn(), [&] {
      for (int i = 1; i < 900; ++i) {
        const string rel = fmt::format("p/{}.jpg", i);
        fs::copy_file(at("p/0.jpg"), at(rel));
        // The copies are identical, so each gets a made-up hash instead: 7 becomes 63 zeros and a
        // 7.
        const int64_t a = db::cat_asset_insert(w.conn(), fmt::format("{:064}", i), std::nullopt);
        db::cat_instance_upsert(w.conn(), a, volume, rel, fmt::format("{}.jpg", i), 1, "jpeg");
      }
      // Clears the ingested photo too, so all 900 are due and none counts as current.
      db::execute(w.conn(), "UPDATE cat_assets SET meta_mtime = NULL");
    });
  }
  const MetadataRefreshResult r = run();
  EXPECT_EQ(r.total, 900u);
  // Only the sum is fixed: the ingested photo already has its values, while the 899 rows added by
  // hand have none.
  EXPECT_EQ(r.refreshed + r.unchanged, 900u);
  EXPECT_EQ(r.errors, 0u);
  std::vector<json> done;
  for (const auto& [name, payload] : progress("metadata-refresh")) {
    EXPECT_EQ(payload["total"], 900);
    done.push_back(payload["done"]);
  }
  // Two events report 0 before any batch is finished, then come 400, 800 and the last 100.
  EXPECT_EQ(done, (std::vector<json>{0, 0, 400, 800, 900}));
  // Every row now counts as current, so the first run recorded its read even where no value
  // changed.
  EXPECT_EQ(counts(run())["skipped_current"], 900);
}

// Both photos are named DSC_0001.JPG, so matching answers to jobs by file name or by position
// could give one photo the other's title.
TEST_F(CatalogMetadataRefresh, AFileExifToolSkipsKeepsItsValuesAndLendsThemToNoOne) {
  fs::create_directories(at("day1"));
  fs::create_directories(at("day2"));
  exif::testing::write_tagged_jpeg(at("day1/DSC_0001.JPG"), {"-XMP-dc:Title=Day one"});
  exif::testing::write_tagged_jpeg(at("day2/DSC_0001.JPG"), {"-XMP-dc:Title=Day two"});
  ASSERT_EQ(ingest().new_assets, 2u);
  const int64_t one = asset_of("day1/DSC_0001.JPG");
  const int64_t two = asset_of("day2/DSC_0001.JPG");
  for (int64_t a : {one, two})
    set(a, "title = 'Stale', meta_mtime = NULL");

  MetadataRefreshOptions options;
  // Gone between the check and the read: ExifTool answers only for day2.
  options.before_read = [&](std::size_t jobs) {
    EXPECT_EQ(jobs, 2u);
    fs::remove(at("day1/DSC_0001.JPG"));
  };
  const MetadataRefreshResult r = run(false, options);
  EXPECT_EQ(r.refreshed, 1u);
  // The missing answer costs one error and does not stop the other photo from being stored.
  EXPECT_EQ(r.errors, 1u);
  EXPECT_EQ(asset_text(two, "title"), "Day two");
  EXPECT_EQ(asset_text(one, "title"), "Stale");
  EXPECT_EQ(asset_text(one, "meta_mtime"), std::nullopt); // read again next time
}

// The run is forced, so the skip can only come from the card's identity, not from the file being
// current. A card with a different UUID and one with none at all are both treated as offline.
TEST_F(CatalogMetadataRefresh, AnotherCardAtTheCataloguedCardsPathIsNotRead) {
  exif::testing::write_tagged_jpeg(at("a.jpg"), {"-XMP-dc:Title=Card"});
  ASSERT_EQ(ingest().new_assets, 1u);
  const int64_t a = asset_of("a.jpg");
  set(a, "title = 'Kept', meta_mtime = NULL");
  for (const std::optional<string>& mounted :
       {std::optional<string>("CARD-2222"), std::optional<string>()}) {
    mount_card(mounted);
    EXPECT_EQ(counts(run(true)), json::parse(R"({"total":1,"refreshed":0,"unchanged":0,
        "skipped_current":0,"skipped_offline":1,"errors":0,"cancelled":false})"));
    EXPECT_EQ(asset_text(a, "title"), "Kept");
  }
}

TEST_F(CatalogMetadataRefresh, ACardSwappedInBeforeTheReadLendsItsValuesToNoOne) {
  exif::testing::write_tagged_jpeg(at("a.jpg"), {"-XMP-dc:Title=Other card"});
  ASSERT_EQ(ingest().new_assets, 1u);
  const int64_t a = asset_of("a.jpg");
  set(a, "title = 'Kept', meta_mtime = NULL");
  MetadataRefreshOptions options;
  // The swap happens after the job has been prepared, so the card's identity has to be confirmed
  // again after this hook. The job then counts as offline, not as an error.
  options.before_read = [&](std::size_t) { mount_card("CARD-2222"); };
  EXPECT_EQ(counts(run(false, options)), json::parse(R"({"total":1,"refreshed":0,"unchanged":0,
      "skipped_current":0,"skipped_offline":1,"errors":0,"cancelled":false})"));
  EXPECT_EQ(asset_text(a, "title"), "Kept");
  EXPECT_EQ(asset_text(a, "meta_mtime"), std::nullopt);
}

TEST_F(CatalogMetadataRefresh, ACancelAnotherTaskOrNoExifToolStopsIt) {
  jpeg("a.jpg", 24, 16, 1);
  ASSERT_EQ(ingest().new_assets, 1u);
  {
    // The claim lasts until the end of this block; the runs after it need it released.
    CatalogTaskClaim other;
    try {
      run();
      ADD_FAILURE() << "ran beside another catalog task";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), kCatalogBusyText);
    }
  }
  {
    const char* saved = std::getenv("LUMORA_EXIFTOOL");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::optional<string> before = saved ? std::optional<string>(saved) : std::nullopt;
    setenv("LUMORA_EXIFTOOL", "", 1);
    try {
      run();
      ADD_FAILURE() << "ran without ExifTool";
    } catch (const CommandError& e) {
      EXPECT_EQ(string(e.what()), fmt::format("ExifTool unavailable: {}", exif::kExifToolMissing));
    }
    // An unset variable and a set one are restored differently, so later tests in this process
    // find the environment as it was.
    if (before)
      setenv("LUMORA_EXIFTOOL", before->c_str(), 1);
    else
      unsetenv("LUMORA_EXIFTOOL");
  }
  MetadataRefreshOptions options;
  // A normal run straight after two refusals shows that neither left the busy flag set.
  const MetadataRefreshResult quiet = run(false, options);
  EXPECT_FALSE(quiet.cancelled);
  EXPECT_FALSE(catalog_busy.load());

  // Set once the run has cleared the flag: seen before the first batch.
  set(asset_of("a.jpg"), "meta_mtime = NULL");
  options.before_read = [](std::size_t) { catalog_cancel.store(true); };
  const MetadataRefreshResult r = run(false, options);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.refreshed + r.unchanged, 0u);
  // The last event still reaches 1, although the cancelled run refreshed nothing.
  EXPECT_EQ(progress("metadata-refresh").back().second["done"], 1);
  // The flag is shared by the whole process, so it is lowered again for whatever runs next.
  catalog_cancel.store(false);
}

} // namespace
} // namespace lumora::processing::catalog::testing
