// The catalog ingest over a generated card: grouping, identity by content,
// unchanged re-runs, the prune and the sizes it stores.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/catalog.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "dng_fixture.hpp"
#include "fixtures.hpp"
#include "ingest_support.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/derivatives.hpp"
#include "read_support.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;

class CatalogIngest : public CatalogCard {
protected:
  std::string table_snapshot();
};

// Turns the three tables into one string, so that a single comparison shows whether a run wrote
// anything. Timestamps are included on purpose: a row rewritten with the same content would still
// show.
std::string CatalogIngest::table_snapshot() {
  auto w = app.db->writer();
  std::string out;
  // In SQL, joining NULL to a text gives NULL, so one unset column would blank out its whole row.
  // IFNULL prevents that for the columns that may be unset.
  for (const char* sql :
       {"SELECT id || content_hash || IFNULL(width, '') || IFNULL(height, '') || updated_at || "
        "IFNULL(meta_mtime, '') FROM cat_assets ORDER BY id",
        "SELECT id || asset_id || rel_path || bytes || role || IFNULL(verified_at, '-') FROM "
        "cat_file_instances ORDER BY id",
        "SELECT id || asset_id || kind || file_path || bytes FROM cat_derivatives ORDER BY id"}) {
    for (const std::string& row :
         db::query_list(w.conn(), sql, {}, [](const db::Row& r) { return r.get<std::string>(0); }))
      out += row + "\n";
  }
  return out;
}

TEST_F(CatalogIngest, GroupsRolesAndAssetsFollowTheTree) {
  bytes("DCIM/IMG_0001.CR3", [] {
    const fx::Bytes b = fx::raw_container("cr3", fx::ExifFields{.orientation = 1});
    return std::string(b.begin(), b.end());
  }());
  // The stem differs from the raw file's only in case, and the two must still form one group.
  jpeg("DCIM/img_0001.JPG", 24, 16, 1);
  jpeg("DCIM/a.jpg", 24, 16, 2);
  {
    const fx::Bytes grey(8 * 6 * 3, 90);
    fx::write_tiff(at("DCIM/a.tif"), 8, 6, 3, grey);
  }
  lumora::testing::write_dng(at("DCIM/IMG_2.dng"), 32, 24);
  exif::testing::write_title_sidecar(at("DCIM/IMG_2.xmp"), "From the sidecar");
  jpeg("A/dup.jpg", 24, 16, 3);
  // An exact copy in another folder is a group of its own but has to end up on the same asset.
  fs::create_directories(at("B"));
  fs::copy_file(at("A/dup.jpg"), at("B/copy.jpg"));
  jpeg("DCIM/.hidden.jpg", 24, 16, 4);
  jpeg("DCIM/._IMG_1.JPG", 24, 16, 5);
  jpeg(".cache/p.jpg", 24, 16, 6);
  bytes("notes.txt", "not a photo");
  {
    // A "._" row an earlier run left on another drive goes too.
    auto w = app.db->writer();
    // These rows belong to a drive that the walk never visits, so they can only go through a
    // cleanup that looks beyond the walked card.
    const auto other = db::cat_volume_upsert(w.conn(), "OTHER", "OTHER", "/media/x", std::nullopt);
    const auto asset = db::cat_asset_insert(w.conn(), std::string(64, 'e'), std::nullopt);
    db::cat_instance_upsert(w.conn(), asset, other, "._OLD.JPG", "._OLD.JPG", 4, "original");
  }

  const IngestResult r = ingest();
  EXPECT_EQ(r.root, card.string());
  EXPECT_EQ(r.volume_label, "CARD");
  // Eight photos count: the raw pair, a.jpg with a.tif, the DNG, the two copies and .cache/p.jpg.
  // The sidecar, the text file and the two files whose names start with a dot do not. They make
  // six groups, and since the copies share an asset, five assets are new and one is found
  // existing.
  EXPECT_EQ(r.files_seen, 8u);
  EXPECT_EQ(r.groups, 6u);
  EXPECT_EQ(r.new_assets, 5u);
  EXPECT_EQ(r.existing_assets, 1u);
  EXPECT_EQ(r.instances_written, 8u);
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(r.hash_errors.empty()) << r.hash_errors.front();
  EXPECT_EQ(r.orphans_removed, 1u); // the asset of the "._" row

  struct Expect {
    std::string rel, role, asset;
  };
  // Rows with the same tag must share an asset and rows with different tags must not. The tags are
  // labels of this test and are not stored anywhere.
  const std::vector<Expect> table = {
      {"DCIM/IMG_0001.CR3", "raw", "pair"},  {"DCIM/img_0001.JPG", "jpeg", "pair"},
      {"DCIM/a.jpg", "original", "a"},       {"DCIM/a.tif", "original", "a"},
      {"DCIM/IMG_2.dng", "original", "dng"}, {"A/dup.jpg", "original", "dup"},
      {"B/copy.jpg", "original", "dup"},     {".cache/p.jpg", "original", "hidden folder"},
  };
  const auto rows = instances();
  std::set<std::string> expected_paths;
  std::map<std::string, std::int64_t> asset_of_tag;
  std::set<std::int64_t> distinct;
  for (const Expect& e : table) {
    SCOPED_TRACE(e.rel);
    expected_paths.insert(e.rel);
    const auto row = rows.find(e.rel);
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->second.first, e.role);
    // The first row of a tag records its asset, which must not belong to an earlier tag. For later
    // rows emplace changes nothing and returns the recorded entry to compare with.
    const auto [tag, fresh] = asset_of_tag.emplace(e.asset, row->second.second);
    if (fresh) {
      EXPECT_TRUE(distinct.insert(row->second.second).second) << "shares another group's asset";
    } else {
      EXPECT_EQ(tag->second, row->second.second);
    }
  }
  std::set<std::string> stored_paths;
  for (const auto& [rel, row] : rows)
    stored_paths.insert(rel);
  // The loop above only proves that the expected rows exist; comparing the sets proves that there
  // are no others.
  EXPECT_EQ(stored_paths, expected_paths); // no dot-file, no "._" file, no text file

  EXPECT_EQ(asset_text(asset_of_tag["dng"], "title"), "From the sidecar");
  // A pair is identified by the bytes of its raw file, not by those of the JPEG.
  EXPECT_EQ(asset_text(asset_of_tag["pair"], "content_hash"),
            file_sha256_hex(at("DCIM/IMG_0001.CR3")));
  // The walk began at the mount itself, hence the empty rel_path.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_roots WHERE rel_path = '' AND label = 'CARD'"), 1);
  // Every group that rendered has both renditions in its shard of the store.
  const std::string dup_hash = *asset_text(asset_of_tag["dup"], "content_hash");
  // The first two characters of the hash name the folder, and the thumbnail is the full hash
  // followed by "-t.jpg".
  EXPECT_TRUE(fs::is_regular_file(db::derivative_store_dir(*app.db) / dup_hash.substr(0, 2) /
                                  (dup_hash + "-t.jpg")));
}

TEST_F(CatalogIngest, ASecondWalkChangesNothingUntilARenditionGoes) {
  for (int i = 0; i < 5; ++i)
    jpeg("DCIM/p" + std::to_string(i) + ".jpg", 24, 16, 10 + i);
  const IngestResult first = ingest();
  ASSERT_EQ(first.new_assets, 5u);
  ASSERT_TRUE(first.derivative_errors.empty()) << first.derivative_errors.front();
  const std::string before = table_snapshot();

  const IngestResult again = ingest();
  EXPECT_EQ(again.skipped_unchanged, 5u);
  // The counts are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(again.new_assets + again.existing_assets + again.instances_written, 0u);
  EXPECT_EQ(table_snapshot(), before);

  std::string thumb;
  {
    auto w = app.db->writer();
    thumb = db::query_scalar<std::string>(
        w.conn(), "SELECT file_path FROM cat_derivatives WHERE kind = 'thumb' LIMIT 1");
  }
  // Only the file is deleted and its row stays. A photo may therefore be skipped only if its
  // renditions are really on disk: four are skipped, and the fifth is rendered again under its
  // existing asset.
  fs::remove(thumb);
  const IngestResult third = ingest();
  EXPECT_EQ(third.skipped_unchanged, 4u);
  EXPECT_EQ(third.existing_assets, 1u);
  EXPECT_TRUE(fs::is_regular_file(thumb));
}

TEST_F(CatalogIngest, AReplacementOfTheSameSizeIsCataloguedAgain) {
  struct Case {
    const char* name;
    bool replaced;
    // How far the modification time moves between the two runs; the size stays the same in each
    // case.
    std::chrono::nanoseconds later;
    bool skipped;
  } cases[] = {
      {"untouched", false, std::chrono::nanoseconds(0), true},
      {"replaced, a second later", true, std::chrono::seconds(1), false},
      {"replaced within the same second", true, std::chrono::milliseconds(300), false},
      {"the same bytes touched", false, std::chrono::milliseconds(300), false},
  };
  // The time is cut to a whole second and set 100 ms into it. Adding 300 ms then gives 400 ms
  // within the same second, so a comparison by whole seconds would miss the change.
  const auto base = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                             std::chrono::hours(30)) +
                    std::chrono::milliseconds(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the array serves as file name and also sets the seed, so each case adds a
    // new photo and the first ingest of each round finds exactly one new asset.
    const std::string rel = fmt::format("DCIM/{}.jpg", static_cast<int>(&c - cases));
    jpeg(rel, 24, 16, 40 + static_cast<int>(&c - cases));
    fs::last_write_time(at(rel), base);
    ASSERT_EQ(ingest().new_assets, 1u);
    // Looked up afresh on each call, because a replaced file may belong to another asset after the
    // second run.
    auto hash_of = [&] { return *asset_text(instances().at(rel).second, "content_hash"); };
    const std::string hash = hash_of();
    if (c.replaced) {
      std::string data;
      {
        std::ifstream in(at(rel), std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
      }
      // XOR with a value other than zero always changes the byte. The third from the end lies just
      // before the two-byte marker that closes a JPEG.
      data[data.size() - 3] ^= 0x5a; // inside the scan: the same size, another photo
      bytes(rel, data);
    }
    // Set after the write, which would otherwise leave the current time on the file.
    fs::last_write_time(at(rel), base + c.later);
    // Photos of earlier rounds stay on the card and are skipped as well. In the second round there
    // are 2 files, so a replaced one leaves 1 skipped.
    const auto files = static_cast<std::uint64_t>(count("SELECT COUNT(*) FROM cat_file_instances"));
    EXPECT_EQ(ingest().skipped_unchanged, c.skipped ? files : files - 1);
    // Touched but identical bytes are read again, and the hash must come out the same.
    EXPECT_EQ(hash_of() != hash, c.replaced);
  }
}

TEST_F(CatalogIngest, IdenticalBytesMetByManyWorkersAreOneAsset) {
  jpeg("f00/x.jpg", 64, 48, 7);
  // Forty folders with one file each make forty groups, which several workers hash at the same
  // time. One of them creates the asset and the other 39 must find it, without an error for having
  // lost the race.
  for (int i = 1; i < 40; ++i) {
    fs::create_directories(at(fmt::format("f{:02}", i)));
    fs::copy_file(at("f00/x.jpg"), at(fmt::format("f{:02}/x.jpg", i)));
  }
  const IngestResult r = ingest();
  EXPECT_EQ(r.groups, 40u);
  EXPECT_EQ(r.new_assets, 1u);
  EXPECT_EQ(r.existing_assets, 39u);
  EXPECT_EQ(r.instances_written, 40u);
  EXPECT_TRUE(r.hash_errors.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets"), 1);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT asset_id) FROM cat_file_instances"), 1);
  // One preview and one thumbnail in all, not a pair for each copy.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_derivatives"), 2);
}

TEST_F(CatalogIngest, StoresThePhotosTrueUprightSize) {
  // The small preview is what makes this test bite: if the size were taken from the reduced
  // decode, the stored width could not be 1800.
  db::settings_set_value(*app.db, "catalog_preview_dim", std::string("1024"));
  // Decoded at a reduced DCT scale for a 1,024 preview, turned by orientation 6.
  jpeg("portrait.jpg", 2400, 1800, 1, 6);
  lumora::testing::write_dng(at("turned.dng"), 60, 40, 6);
  const IngestResult r = ingest();
  ASSERT_TRUE(r.derivative_errors.empty()) << r.derivative_errors.front();
  // Orientation 6 is a quarter turn, so width and height swap: 2400 × 1800 is stored as 1800 ×
  // 2400, and 60 × 40 as 40 × 60.
  struct Case {
    std::string rel;
    std::int64_t width, height;
  } cases[] = {{"portrait.jpg", 1800, 2400}, {"turned.dng", 40, 60}};
  const auto rows = instances();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::int64_t asset = rows.at(c.rel).second;
    EXPECT_EQ(asset_text(asset, "width"), std::to_string(c.width));
    EXPECT_EQ(asset_text(asset, "height"), std::to_string(c.height));
  }
  auto w = app.db->writer();
  // Confirms that the setting took effect; with a larger preview the sizes above would prove much
  // less.
  EXPECT_EQ(db::query_scalar<std::int64_t>(w.conn(), "SELECT MIN(gen_dim) FROM cat_derivatives "
                                                     "WHERE kind = 'preview'"),
            1024);
}

TEST_F(CatalogIngest, RefusesASecondRunAndARootThatIsNoFolder) {
  jpeg("file.jpg");
  const std::string file = at("file.jpg").string();
  // Reaching ADD_FAILURE means that nothing was thrown. The catch block then checks the exact
  // text, which EXPECT_THROW alone would not do.
  try {
    catalog_ingest_guarded(app, file);
    ADD_FAILURE() << "ingested a file";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "not a folder: " + file);
  }
  EXPECT_FALSE(catalog_busy.load());

  // Setting both flags by hand makes it look as if another task were running and had just been
  // cancelled.
  catalog_busy.store(true);
  catalog_cancel.store(true);
  try {
    ingest();
    ADD_FAILURE() << "ran beside another task";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), kIngestBusyText);
  }
  // A refused run never took the guard, so it must not free it either, or a third task could start
  // beside the first.
  EXPECT_TRUE(catalog_busy.load());
  EXPECT_TRUE(catalog_cancel.load()); // the other task's cancel is left alone
  // Only the guard is freed. The cancel flag stays set on purpose, so that the next run has a
  // stale cancel to forget.
  catalog_busy.store(false);

  // A cancel from before the run is forgotten.
  const IngestResult r = ingest();
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.new_assets, 1u);
}

TEST(DriveSystemFolders, AreKnownByNameInAnyCase) {
  for (const char* name : {".Trashes", ".Trash-1000", ".Trash-0", "$RECYCLE.BIN", "$Recycle.Bin",
                           ".Spotlight-V100", ".fseventsd", "System Volume Information"})
    EXPECT_TRUE(is_drive_system_folder(name)) << name;
  // The per-user trash needs at least one digit after the dash and nothing but digits, so .Trash-,
  // .Trash-10a0 and .Trash-1000x all fail. A leading dot alone is not enough either, as
  // .thumbnails shows.
  for (const char* name : {"Trashes", ".Trash", ".Trash-", ".Trash-10a0", ".Trash-1000x",
                           "$RECYCLE.BIN2", "System Volume", ".thumbnails", "DCIM"})
    EXPECT_FALSE(is_drive_system_folder(name)) << name;
}

TEST_F(CatalogIngest, TheDrivesSystemFoldersAreNotCatalogued) {
  jpeg("DCIM/a.jpg", 24, 16, 1);
  // The bytes equal those of DCIM/a.jpg, so cataloguing it would add no asset but a second
  // instance. The set of paths below is what would reveal that.
  jpeg(".Trashes/501/a.jpg", 24, 16, 1); // a deleted copy of the same photo
  jpeg(".Trash-1000/files/b.jpg", 24, 16, 2);
  jpeg("$RECYCLE.BIN/S-1-5-21/c.jpg", 24, 16, 3);
  jpeg(".Spotlight-V100/d.jpg", 24, 16, 4);
  jpeg(".fseventsd/e.jpg", 24, 16, 5);
  jpeg("System Volume Information/f.jpg", 24, 16, 6);
  // System folders are skipped at any depth, not just at the top of the drive.
  jpeg("DCIM/.Trashes/g.jpg", 24, 16, 7);
  jpeg("Trashes/h.jpg", 24, 16, 8); // the user's own folder
  const IngestResult r = ingest();
  EXPECT_EQ(r.new_assets, 2u);
  std::set<std::string> paths;
  for (const auto& [rel, role_asset] : instances())
    paths.insert(rel);
  EXPECT_EQ(paths, (std::set<std::string>{"DCIM/a.jpg", "Trashes/h.jpg"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets"), 2);
}

TEST_F(CatalogIngest, AFileThatDoesNotDecodeFailsOnlyItsOwnGroup) {
  jpeg("good.jpg", 24, 16, 1);
  // The number goes into the content too, so that each bad file has bytes of its own. With equal
  // bytes the 205 files would share one asset and the count of 206 would not hold.
  for (int i = 0; i < 205; ++i)
    bytes(fmt::format("bad/{:03}.jpg", i), fmt::format("not a jpeg {}", i));
  const IngestResult r = ingest();
  EXPECT_EQ(r.groups, 206u);
  EXPECT_EQ(r.new_assets, 206u); // a failed render still catalogues the file
  // The list stops at its limit however many groups fail, while the counts above still cover all
  // of them.
  ASSERT_EQ(r.derivative_errors.size(), kMaxIngestErrors);
  const std::string& first = r.derivative_errors.front();
  // Which bad file is reported first is left open, so only the folder at the start and the form of
  // the message are checked.
  EXPECT_TRUE(first.starts_with(at("bad").string() + "/")) << first;
  EXPECT_NE(first.find(".jpg: decode "), std::string::npos) << first;
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_derivatives"), 2); // the good photo's
}

struct PruneCase {
  std::string name;
  // Makes listing folder C fail, although the file that has gone is in B.
  bool unreadable_folder;
  bool cancel;
  bool pruned;
};

class CatalogIngestPrune : public CatalogCard, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(CatalogIngestPrune, ForgetsAGoneFileOnlyAfterACompleteWalk) {
  const PruneCase& c = GetParam();
  jpeg("A/one.jpg", 24, 16, 1);
  jpeg("B/two.jpg", 24, 16, 2);
  jpeg("C/three.jpg", 24, 16, 3);
  ASSERT_EQ(ingest().new_assets, 3u);
  // The path is read now because the row that holds it disappears with a successful prune.
  std::string preview;
  {
    auto w = app.db->writer();
    preview = db::query_scalar<std::string>(
        w.conn(), "SELECT d.file_path FROM cat_derivatives d JOIN cat_file_instances i ON "
                  "i.asset_id = d.asset_id WHERE i.rel_path = 'B/two.jpg' AND d.kind = 'preview'");
  }
  fs::remove(at("B/two.jpg"));
  // B is still listed in full, so its loss could be noticed. Nothing may be pruned all the same,
  // since one folder that can't be read makes the walk incomplete.
  if (c.unreadable_folder)
    set_catalog_walk_list_fault([this](const fs::path& p) { return p == at("C"); });
  if (c.cancel) {
    // The cancel has to come from inside the run, because one set beforehand is forgotten at the
    // start.
    sink->set_hook([](std::string_view name, const json& payload) {
      if (name == kCatalogProgressEvent && payload["phase"] == "check") catalog_cancel.store(true);
    });
  }
  const IngestResult r = ingest();
  sink->set_hook(nullptr);
  EXPECT_EQ(r.cancelled, c.cancel);
  EXPECT_EQ(r.pruned_missing, c.pruned ? 1u : 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances WHERE rel_path = 'B/two.jpg'"),
            c.pruned ? 0 : 1);
  // Pruning the last instance of an asset also takes its preview file from the store; without a
  // prune the file has to stay.
  EXPECT_EQ(fs::exists(preview), !c.pruned);
  // The folder that could not be listed keeps its rows whatever happened.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances WHERE rel_path = 'C/three.jpg'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Walks, CatalogIngestPrune,
                         ::testing::Values(PruneCase{"complete", false, false, true},
                                           PruneCase{"unreadable", true, false, false},
                                           PruneCase{"cancelled", false, true, false}),
                         [](const ::testing::TestParamInfo<PruneCase>& i) { return i.param.name; });

} // namespace
} // namespace lumora::processing::catalog::testing
