// Forgetting files that left the drive: the missing test and the prune.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/catalog.hpp"
#include "db/derivative_store.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "processing/catalog/prune.hpp"
#include "temp_home.hpp"

namespace lumora::processing::catalog {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempHome;
using lumora::testing::write_file;

// A path counts as missing when nothing has that name or when its parent is not a directory.
// Whatever does occupy the name counts as present, even a folder, so the answer is about the entry
// and not about a readable photo.
TEST(CatalogPrune, OnlyAPathThatIsNotThereIsMissing) {
  TempHome home;
  write_file(home / "here.jpg", "x");
  write_file(home / "plain", "x");
  // The target is never created, so a check that follows links would report this path as gone; the
  // expected false holds only if the link itself is examined.
  fs::create_symlink(home / "gone.jpg", home / "dangling.jpg");
  struct Case {
    fs::path path;
    bool missing;
  } cases[] = {
      {home / "here.jpg", false},
      {home / "gone.jpg", true},
      {home / "plain" / "x.jpg", true}, // its folder is now a file
      {home / "dangling.jpg", false},   // the link itself is there
      {home.path(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(instance_file_missing(c.path), c.missing);
  }
}

TEST(CatalogPrune, RemovesInstancesEmptiedAssetsAndTheirFilesInsideTheStoreOnly) {
  TempHome home;
  auto pool = db::DbPool::open(home / "lumora-local.db");
  // Run while the catalog is still empty: an empty list of ids is valid input and removes no
  // instance.
  EXPECT_EQ(prune_derivatives(*pool, {}).instances, 0u);
  const fs::path store = db::derivative_store_dir(*pool);
  fs::create_directories(store / "aa");
  // Declared outside the block below because the ids are needed after its writer has been
  // released.
  std::int64_t pair_raw = 0, lone = 0, outside = 0, pair = 0;
  std::vector<fs::path> files;
  {
    auto w = pool->writer();
    auto& c = w.conn();
    const auto vol = db::cat_volume_upsert(c, "u", "CARD", "/media/ann/CARD", std::nullopt);
    auto asset = [&](char h, bool in_store) {
      // The hash is one letter repeated 64 times, so each letter gives a distinct asset.
      const auto id = db::cat_asset_insert(c, std::string(64, h), std::nullopt);
      for (const char* kind : {"thumb", "preview"}) {
        const fs::path f = in_store ? store / "aa" / (std::string(1, h) + kind + ".jpg")
                                    : home / (std::string(1, h) + kind + ".jpg");
        write_file(f, "jpeg");
        // Each call appends its thumb, then its preview, so the order of the asset() calls fixes
        // the indexes that kept[] relies on below.
        files.push_back(f);
        db::cat_derivative_upsert(c, id, kind, f.string(), 4, 512, 80);
      }
      return id;
    };
    pair = asset('a', true);
    const auto b = asset('b', true);
    asset('c', true); // no instance at all
    const auto d = asset('d', false);
    // A fixed old time lets the later check detect a new stamp by inequality alone, without
    // waiting for the clock to move.
    db::execute(c, "UPDATE cat_assets SET updated_at = '2000-01-01 00:00:00'");
    // Two files share this asset and only the NEF is pruned, so the JPG must keep the asset and
    // its derivatives alive.
    db::cat_instance_upsert(c, pair, vol, "x/P.NEF", "P.NEF", 1, "raw");
    db::cat_instance_upsert(c, pair, vol, "x/P.JPG", "P.JPG", 1, "jpeg");
    db::cat_instance_upsert(c, b, vol, "x/b.jpg", "b.jpg", 1, "original");
    db::cat_instance_upsert(c, d, vol, "x/d.jpg", "d.jpg", 1, "original");
    // The relative path alone identifies a row here, since there is one volume and no path
    // repeats.
    auto id_of = [&](const char* rel) {
      return db::query_scalar<std::int64_t>(
          c, "SELECT id FROM cat_file_instances WHERE rel_path = ?1", {rel});
    };
    pair_raw = id_of("x/P.NEF");
    lone = id_of("x/b.jpg");
    outside = id_of("x/d.jpg");
  }
  // Four ids but three rows: lone is passed twice and must be counted once.
  const PruneCounts counts = prune_derivatives(*pool, {pair_raw, lone, lone, outside});
  EXPECT_EQ(counts.instances, 3u);
  // The asset without instances was not reachable from the ids passed, so the prune also sweeps
  // assets that were already empty.
  EXPECT_EQ(counts.assets, 3u); // b, the one that had none, d
  EXPECT_EQ(counts.files, 4u);  // b's and c's; d's lie outside the store
  auto w = pool->writer();
  auto& c = w.conn();
  EXPECT_EQ(db::query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM cat_assets"), 1);
  EXPECT_NE(
      db::query_scalar<std::string>(c, "SELECT updated_at FROM cat_assets WHERE id = ?1", {pair}),
      "2000-01-01 00:00:00");
  // Eight rows were written and the pair's two remain; d's rows go although its files stay on
  // disk.
  EXPECT_EQ(db::query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM cat_derivatives"), 2);
  // Two entries per asset in the order a, b, c, d: a survives, b and c lose their files, d's are
  // left alone.
  const bool kept[] = {true, true, false, false, false, false, true, true};
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_EQ(fs::exists(files[i]), kept[i]);
  }
}

} // namespace
} // namespace lumora::processing::catalog
