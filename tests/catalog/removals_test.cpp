// Forgetting a folder, chosen assets or a whole drive: which rows go, which
// assets stay, which of the catalog's own renditions are deleted, and that
// the photos on the drive are never touched.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "commands/catalog/catalog.hpp"
#include "db/catalog.hpp"
#include "db/derivative_store.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using std::int64_t;
using std::string;
using testing::write_file;

// Seeds the catalog with rows and small stand-alone files instead of running an ingest, so the
// renditions need not be real images. The card is a real folder under the temporary home; the
// other drive exists as rows alone.
class CatalogRemovals : public ::testing::Test {
protected:
  CatalogRemovals() : h(register_catalog) {
    h.app.db = db::DbPool::open(home / "lumora-local.db");
    store = db::derivative_store_dir(*h.app.db);
    fs::create_directories(drive);
    auto w = h.app.db->writer();
    card = db::cat_volume_upsert(w.conn(), "CARD-1", "CARD", drive.string(), std::nullopt);
    other = db::cat_volume_upsert(w.conn(), "DISK-2", "DISK", "/media/ann/DISK", std::nullopt);
  }

  // An asset with a thumbnail and a preview in the store, and one copy per
  // (volume, rel_path); a copy on the card is a real file there as well.
  int64_t asset(const string& tag, const std::vector<std::pair<int64_t, string>>& copies) {
    auto w = h.app.db->writer();
    db::Connection& c = w.conn();
    // The number is padded with zeros to 64 characters and stays unique while tags are shorter
    // than 1000 characters: the first asset, tagged "both", gives 4 + 1000 = 1004 behind 60 zeros.
    const string hash = fmt::format("{:0>64}", tag.size() + 1000 * (++made));
    const int64_t id = db::cat_asset_insert(c, hash, std::nullopt);
    // Two files per asset, which is why the tests expect derivative_files_removed to be twice the
    // number of assets removed.
    for (const char* kind : {"thumb", "preview"}) {
      const fs::path f = store / hash.substr(0, 2) / fmt::format("{}-{}.jpg", hash, kind);
      fs::create_directories(f.parent_path());
      write_file(f, "jpeg");
      db::cat_derivative_upsert(c, id, kind, f.string(), 4, 512, 80);
      renditions[tag].push_back(f);
    }
    for (const auto& [volume, rel] : copies) {
      db::cat_instance_upsert(c, id, volume, rel, fs::path(rel).filename().string(), 4, "original");
      if (volume == card) {
        fs::create_directories((drive / rel).parent_path());
        write_file(drive / rel, "photo");
      }
    }
    // A fixed old date makes any later touch visible, where two writes within the same second
    // could look alike. It comes last so that adding the copies cannot replace it.
    db::execute(c, "UPDATE cat_assets SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", {id});
    ids[tag] = id;
    return id;
  }
  // Written as rows: registering would fold nested roots into their parent.
  void root(int64_t volume, const string& rel) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "INSERT INTO cat_roots (volume_id, rel_path, label) VALUES (?1, ?2, ?2)",
                {volume, rel});
  }

  // A failed command is reported but does not stop the test: the caller gets a null json, which
  // then fails its own comparison.
  json ok(const string& name, const json& args) {
    const Answer a = h.call(name, args.dump());
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // The counterpart of ok() for commands that must fail; returns the error text so that the test
  // can compare it.
  string err(const string& name, const json& args) {
    const Answer a = h.call(name, args.dump());
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }
  // Reads the first column as text, so a numeric column has to be cast in the SQL. Duplicates and
  // row order are lost.
  std::set<string> column_set(const string& sql) {
    auto w = h.app.db->writer();
    const auto rows =
        db::query_list(w.conn(), sql, {}, [](const db::Row& r) { return r.get<string>(0); });
    return {rows.begin(), rows.end()};
  }
  // Translates the ids still in cat_assets back to tags. Assets inserted without asset() have no
  // tag and do not show up here.
  std::set<string> kept_assets() {
    std::set<string> out;
    const std::set<string> present = column_set("SELECT CAST(id AS TEXT) FROM cat_assets");
    for (const auto& [tag, id] : ids)
      if (present.count(std::to_string(id))) out.insert(tag);
    return out;
  }
  // Valid for an asset that is still cataloged; there is no row to read after a removal.
  string updated_at(const string& tag) {
    auto w = h.app.db->writer();
    return db::query_scalar<string>(w.conn(), "SELECT updated_at FROM cat_assets WHERE id = ?1",
                                    {ids.at(tag)});
  }
  // False as soon as one file is missing, so it does not prove that both are gone. The tests pair
  // it with the number of files the command says it removed.
  bool renditions_exist(const string& tag) {
    for (const fs::path& f : renditions.at(tag))
      if (!fs::exists(f)) return false;
    return true;
  }
  int64_t count(const string& sql) {
    auto w = h.app.db->writer();
    return db::query_scalar<int64_t>(w.conn(), sql);
  }

  // Declared first because drive is built from it, and so that it is destroyed last, after the
  // harness that holds the database inside it.
  testing::TempHome home;
  testing::Harness h;
  fs::path store;
  fs::path drive = home / "CARD";
  int64_t card = 0, other = 0;
  // Counts the calls of asset() and feeds the hash, so two assets with tags of equal length still
  // differ.
  int made = 0;
  std::map<string, int64_t> ids;
  std::map<string, std::vector<fs::path>> renditions;
};

// Each path in files is also the tag of its asset. The two kept sets list what must remain on the
// card; whatever is in files or roots but not there must go.
struct FolderCase {
  string name;
  string folder;
  std::vector<string> files; // one asset each on the card
  std::vector<string> roots;
  std::set<string> files_kept;
  std::set<string> roots_kept;
};

class CatalogRemoveFolder : public CatalogRemovals,
                            public ::testing::WithParamInterface<FolderCase> {};

TEST_P(CatalogRemoveFolder, TakesTheFolderByItsExactBytes) {
  const FolderCase& c = GetParam();
  for (const string& f : c.files)
    asset(f, {{card, f}});
  for (const string& r : c.roots)
    root(card, r);
  // The same folder and root on a second drive must survive, which shows that the removal is bound
  // to the volume and not to the path alone. The top folder has no name to prefix, hence the bare
  // file name.
  asset("same folder, other drive", {{other, c.folder.empty() ? "top.jpg" : c.folder + "/o.jpg"}});
  root(other, c.folder);

  const json r = ok("catalog_remove_folder", {{"volumeId", card}, {"folder", c.folder}});
  // Works because each file here is the sole copy of its asset. The first case has 7 files and
  // keeps 5, so 2 assets and 4 rendition files go.
  const std::size_t gone = c.files.size() - c.files_kept.size();
  EXPECT_EQ(r, json({{"folder", c.folder},
                     {"assets_removed", gone},
                     {"derivative_files_removed", 2 * gone}}));
  EXPECT_EQ(
      column_set(fmt::format("SELECT rel_path FROM cat_file_instances WHERE volume_id = {}", card)),
      c.files_kept);
  EXPECT_EQ(column_set(fmt::format("SELECT rel_path FROM cat_roots WHERE volume_id = {}", card)),
            c.roots_kept);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM cat_roots WHERE volume_id = {}", other)), 1);
  EXPECT_TRUE(kept_assets().count("same folder, other drive"));
  for (const string& f : c.files) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(fs::exists(drive / f)); // the photo itself stays on the drive
    // A kept photo must have both renditions, and a removed one must lack at least one; the total
    // checked above covers the second file.
    EXPECT_EQ(renditions_exist(f), c.files_kept.count(f) == 1);
  }
}

// SQLite's LIKE ignores ASCII case and treats _ and % as wildcards, so a plain LIKE on "a_b%"
// would also take axbz and A_B%. Roots nested below the folder go with it when it is a root or
// lies inside one, as with "Shoots/Day 1/x". When it is merely above a root, as "home" is, that
// root and its files stay. The empty folder stands for files directly at the top of the drive.
INSTANTIATE_TEST_SUITE_P(
    Folders, CatalogRemoveFolder,
    ::testing::Values(
        FolderCase{"case_and_prefix_siblings_stay",
                   "Shoots",
                   {"Shoots/a.jpg", "Shoots/Day 1/b.jpg", "shoots/c.jpg", "Shoots 2/d.jpg",
                    "ShootsX/e.jpg", "SHOOTS/f.jpg", "top.jpg"},
                   {"Shoots", "Shoots/Day 1", "shoots", "Shoots 2", "SHOOTS"},
                   {"shoots/c.jpg", "Shoots 2/d.jpg", "ShootsX/e.jpg", "SHOOTS/f.jpg", "top.jpg"},
                   {"shoots", "Shoots 2", "SHOOTS"}},
        FolderCase{"the_parent_root_stays",
                   "Shoots/Day 1",
                   {"Shoots/Day 1/a.jpg", "Shoots/Day 1/x/b.jpg", "Shoots/Day 10/c.jpg"},
                   {"Shoots", "Shoots/Day 1/x"},
                   {"Shoots/Day 10/c.jpg"},
                   {"Shoots"}},
        FolderCase{"like_characters_match_only_themselves",
                   "a_b%",
                   {"a_b%/1.jpg", "axbz/2.jpg", "a_b%x/3.jpg", "A_B%/4.jpg"},
                   {"a_b%", "axbz"},
                   {"axbz/2.jpg", "a_b%x/3.jpg", "A_B%/4.jpg"},
                   {"axbz"}},
        FolderCase{"a_folder_above_a_root_keeps_the_root",
                   "home",
                   {"home/u/Shoot/a.jpg", "home/u/Shoot/day/b.jpg", "home/u/Other/c.jpg",
                    "home/u/Shootout/d.jpg", "home/e.jpg", "homes/f.jpg"},
                   {"home/u/Shoot", "homes"},
                   {"home/u/Shoot/a.jpg", "home/u/Shoot/day/b.jpg", "homes/f.jpg"},
                   {"home/u/Shoot", "homes"}},
        FolderCase{"the_top_folder_takes_only_its_own_files",
                   "",
                   {"top.jpg", "TOP2.JPG", "Shoots/a.jpg"},
                   {"", "Shoots"},
                   {"Shoots/a.jpg"},
                   {"Shoots"}}),
    [](const ::testing::TestParamInfo<FolderCase>& i) { return i.param.name; });

TEST_F(CatalogRemovals, AnAssetWithACopyElsewhereStaysAndEveryOrphanGoes) {
  asset("both", {{card, "Shoots/both.jpg"}, {other, "Backup/both.jpg"}});
  // Two copies of one asset, both inside the folder: the asset loses its last copy and counts
  // once, not twice.
  asset("pair", {{card, "Shoots/p.NEF"}, {card, "Shoots/p.JPG"}});
  asset("outside", {{card, "Other/o.jpg"}});
  asset("orphan", {}); // had no copy before the command
  const json r = ok("catalog_remove_folder", {{"volumeId", card}, {"folder", "Shoots"}});
  EXPECT_EQ(r["assets_removed"], 2); // the pair and the orphan
  EXPECT_EQ(r["derivative_files_removed"], 4);
  EXPECT_EQ(kept_assets(), (std::set<string>{"both", "outside"}));
  // Losing one of its copies marks the asset as changed, while an asset with no copy in the folder
  // keeps its date.
  EXPECT_NE(updated_at("both"), "2000-01-01 00:00:00");
  EXPECT_EQ(updated_at("outside"), "2000-01-01 00:00:00");
  EXPECT_TRUE(renditions_exist("both"));
  // Two kept assets with a thumbnail and a preview each.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_derivatives"), 4);
}

TEST_F(CatalogRemovals, ForgettingADriveKeepsWhatAnotherDriveHolds) {
  asset("both", {{card, "DCIM/both.jpg"}, {other, "Backup/both.jpg"}});
  asset("only", {{card, "DCIM/only.jpg"}});
  asset("hand", {{card, "DCIM/hand.jpg"}});
  asset("elsewhere", {{other, "x.jpg"}});
  root(card, "DCIM");
  // Takes the thumbnail away, so 3 files are left to delete: two of "only" and the preview of
  // "hand". A file that is already missing is neither an error nor part of the number.
  fs::remove(renditions["hand"].front()); // deleted by hand earlier
  const json r = ok("catalog_forget_volume", {{"volumeId", card}});
  EXPECT_EQ(
      r, json({{"volume_label", "CARD"}, {"assets_removed", 2}, {"derivative_files_removed", 3}}));
  EXPECT_EQ(kept_assets(), (std::set<string>{"both", "elsewhere"}));
  EXPECT_NE(updated_at("both"), "2000-01-01 00:00:00");
  EXPECT_EQ(updated_at("elsewhere"), "2000-01-01 00:00:00");
  EXPECT_TRUE(renditions_exist("both"));
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM cat_volumes WHERE id = {}", card)), 0);
  EXPECT_EQ(
      count(fmt::format("SELECT COUNT(*) FROM cat_file_instances WHERE volume_id = {}", card)), 0);
  // The card's root goes with the volume; no other root was added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_roots"), 0);
  EXPECT_TRUE(fs::exists(drive / "DCIM" / "only.jpg"));
}

TEST_F(CatalogRemovals, AnUnknownDriveChangesNothing) {
  asset("orphan", {});
  asset("kept", {{card, "a.jpg"}});
  // The fixture makes two volumes, so 42 is the id of none.
  EXPECT_EQ(err("catalog_forget_volume", {{"volumeId", 42}}), "volume 42: Query returned no rows");
  // The orphan is still there, so a failed command must not leave the sweep of assets without
  // copies behind.
  EXPECT_EQ(kept_assets(), (std::set<string>{"orphan", "kept"}));
  EXPECT_TRUE(renditions_exist("orphan"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_volumes"), 2);
}

TEST_F(CatalogRemovals, RemovingAssetsTakesThemFromEveryDrive) {
  // An empty list is a valid request that answers with zeros.
  EXPECT_EQ(ok("catalog_remove_assets", {{"assetIds", json::array()}}),
            json({{"assets_removed", 0}, {"derivative_files_removed", 0}}));
  const int64_t both = asset("both", {{card, "a.jpg"}, {other, "a.jpg"}});
  asset("kept", {{card, "b.jpg"}});
  asset("orphan", {});
  {
    // A pending edit refers to the asset, so its row has to go together with it.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO cat_pending_edits (asset_id, field_id, label, tag, value) VALUES "
                "(?1, 'city', '', '', '\"Bern\"')",
                {both});
  }
  // The repeated id counts once and the unknown id 9999 is passed over without an error.
  const json r = ok("catalog_remove_assets", {{"assetIds", {both, both, 9999}}});
  EXPECT_EQ(r, json({{"assets_removed", 1}, {"derivative_files_removed", 2}}));
  EXPECT_EQ(kept_assets(), (std::set<string>{"kept", "orphan"})); // no orphan sweep here
  // The copy of "kept"; both copies of the removed asset are gone, on the card and on the other
  // drive.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_pending_edits"), 0);
  EXPECT_TRUE(fs::exists(drive / "a.jpg"));
}

TEST_F(CatalogRemovals, ARootRemovalForgetsOnlyTheRoot) {
  asset("a", {{card, "Shoots/a.jpg"}});
  root(card, "Shoots");
  // The answer is the number of roots removed. Paths compare with case, so "shoots" finds nothing,
  // and a second removal of the same root is no error.
  EXPECT_EQ(ok("catalog_root_remove", {{"volumeId", card}, {"relPath", "shoots"}}), 0);
  EXPECT_EQ(ok("catalog_root_remove", {{"volumeId", card}, {"relPath", "Shoots"}}), 1);
  EXPECT_EQ(ok("catalog_root_remove", {{"volumeId", card}, {"relPath", "Shoots"}}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances"), 1);
  EXPECT_TRUE(renditions_exist("a"));
}

// 1,200 ids go in statements of 500, 500 and 200: a refusal planted on one
// asset fails exactly the batch that holds it and none before.
class CatalogRemoveAssetBatches : public CatalogRemovals,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(CatalogRemoveAssetBatches, EachBatchStandsOnItsOwn) {
  const int refused = GetParam(); // position in the list, 0 for none
  std::vector<int64_t> list;
  std::vector<string> files;
  {
    auto w = h.app.db->writer();
    db::Connection& c = w.conn();
    // One transaction for all the rows, which spares SQLite a commit per insert.
    db::immediate_transaction(c, [&] {
      for (int i = 0; i < 1200; ++i) {
        const string hash = fmt::format("{:064}", i);
        const int64_t id = db::cat_asset_insert(c, hash, std::nullopt);
        // With i below 1200 the padded hash begins with 00, so the folder name equals its first
        // two characters, the same layout asset() uses.
        const fs::path f = store / "00" / (hash + "-t.jpg");
        fs::create_directories(f.parent_path());
        write_file(f, "jpeg");
        files.push_back(f.string());
        db::cat_derivative_upsert(c, id, "thumb", f.string(), 4, 512, 80);
        db::cat_instance_upsert(c, id, card, fmt::format("{}.jpg", i), "x.jpg", 1, "original");
        list.push_back(id);
      }
      // The position counts from 1, hence the index refused - 1. The trigger can be made only now,
      // because it needs the id the insert gave.
      if (refused > 0)
        db::execute(c, fmt::format("CREATE TRIGGER refuse BEFORE DELETE ON cat_assets WHEN "
                                   "OLD.id = {} BEGIN SELECT RAISE(ABORT, 'refused here'); END",
                                   list[refused - 1]));
    });
  }
  const Answer a = h.call("catalog_remove_assets", json({{"assetIds", list}}).dump());
  // Integer division finds the whole batches before the refused asset: 500 gives 499 / 500 * 500 =
  // 0, 501 gives 500, and 1200 gives 1000.
  const int removed = refused == 0 ? 1200 : (refused - 1) / 500 * 500;
  if (refused == 0) {
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(json::parse(a.text),
              json({{"assets_removed", 1200}, {"derivative_files_removed", 1200}}));
  } else {
    EXPECT_FALSE(a.ok);
    // The trigger's own message comes back as the whole answer, without a word on the batches that
    // did go through.
    EXPECT_EQ(a.text, "refused here");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets"), 1200 - removed);
  // Files and ids were added in the same order, so index i also tells the batch. Files below
  // removed must be gone and the rest must exist; the loop stops at the first mismatch to avoid up
  // to 1200 failures.
  for (int i = 0; i < 1200; ++i) {
    // Renditions of the batches that went are deleted even when a later one fails.
    if (fs::exists(files[i]) != (i >= removed)) {
      ADD_FAILURE() << "rendition " << i << (i >= removed ? " deleted" : " left");
      break;
    }
  }
}

// The last and first positions around each batch border, the very last asset, and 0 for a run
// without a refusal.
INSTANTIATE_TEST_SUITE_P(RefusedAt, CatalogRemoveAssetBatches,
                         ::testing::Values(0, 500, 501, 1000, 1001, 1200));

} // namespace
} // namespace lumora
