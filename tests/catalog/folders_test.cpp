// The catalog's roots, folders, child folders and totals, derived from the
// files' paths with their case kept.
#include "db/catalog_folders.hpp"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/catalog.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

using lumora::testing::TempHome;

// Fills a database file with rows for photos on a drive and checks the counts that the folder
// queries derive from the paths; no photo exists on disk. The counts tell photos from files: a raw
// and JPEG pair is one asset, but the bytes of both are added. Names such as A, a and AB, or
// Shoots and shoots, are there to catch a comparison that ignores case or stops inside a
// component. Tests that use the common data call fill() first, which also sets vol.
class CatalogFolders : public ::testing::Test {
protected:
  CatalogFolders() { pool = DbPool::open(home / "lumora-local.db"); }

  // Makes ten assets with eleven files and 231 bytes in all.
  void fill() {
    auto w = pool->writer();
    Connection& c = w.conn();
    vol = cat_volume_upsert(c, "3A1F-09C2", "CARD", "/media/ann/CARD", std::nullopt);
    char hash = 'a';
    // Each call moves on to the next letter, so the ten assets get the hashes a to j.
    auto asset = [&] { return cat_asset_insert(c, std::string(64, hash++), std::nullopt); };
    const auto pair = asset();
    cat_instance_upsert(c, pair, vol, "A/P.NEF", "P.NEF", 100, "raw");
    cat_instance_upsert(c, pair, vol, "A/P.JPG", "P.JPG", 50, "jpeg");
    const struct {
      const char* rel;
      std::int64_t bytes;
    } files[] = {
        {"A/B/y.jpg", 10},
        {"AB/z.jpg", 20},
        {"a/x.jpg", 30},
        {"Shoots/s1.jpg", 1},
        {"shoots/s2.jpg", 2},
        {"shoots/deep/d.jpg", 3},
        {"Zürich/Oerlikon/o.jpg", 4},
        {"Zürich/Oerlikon/sub/o2.jpg", 5},
        {"top.jpg", 6},
    };
    for (const auto& f : files) {
      const std::string rel = f.rel;
      // top.jpg has no slash: rfind gives npos, npos + 1 wraps to 0, and the whole path is the
      // name.
      cat_instance_upsert(c, asset(), vol, rel, rel.substr(rel.rfind('/') + 1), f.bytes,
                          "original");
    }
    // The empty path stands for the whole drive and overlaps the other roots, so a file can count
    // under two of them. Nothing lies below Gone.
    for (const char* root : {"A", "", "Shoots", "Gone"})
      execute(c, "INSERT INTO cat_roots (volume_id, rel_path, label) VALUES (?1, ?2, 'CARD')",
              {vol, root});
    // The thumbnail and the preview add up to 3700 bytes. They appear in the totals as
    // derivative_bytes and not in the bytes of a folder.
    cat_derivative_upsert(c, pair, "thumb", "/store/t.jpg", 700, 512, 80);
    cat_derivative_upsert(c, pair, "preview", "/store/p.jpg", 3000, 2048, 80);
  }

  TempHome home;
  // Declared after home on purpose: members are destroyed in reverse order, so the pool is closed
  // before the folder that holds its file.
  std::unique_ptr<DbPool> pool;
  std::int64_t vol = 0;
};

TEST_F(CatalogFolders, RootsCountTheirFolderAndBelowCaseKept) {
  fill();
  struct Row {
    std::string rel_path;
    std::int64_t assets, bytes;
  };
  std::vector<Row> got;
  pool->with_reader([&](Connection& c) {
    for (const CatalogRoot& r : cat_roots_with_counts(c))
      got.push_back({r.rel_path, r.asset_count, r.bytes});
  });
  // Sorted by path, not in the order in which fill() added the roots. A has 100 + 50 + 10 = 160
  // bytes.
  const std::vector<Row> expected = {
      {"", 10, 231},   // the whole drive
      {"A", 2, 160},   // A/P.NEF and A/P.JPG are one asset; A/B/y counts, AB/z and a/x do not
      {"Gone", 0, 0},  // nothing catalogued below it any more
      {"Shoots", 1, 1} // not shoots/
  };
  // The loop indexes both lists, so a different size must end the test here.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(expected[i].rel_path);
    EXPECT_EQ(got[i].rel_path, expected[i].rel_path);
    EXPECT_EQ(got[i].assets, expected[i].assets);
    EXPECT_EQ(got[i].bytes, expected[i].bytes);
  }
}

TEST_F(CatalogFolders, TopFoldersGroupByTheFirstComponentInByteOrder) {
  fill();
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> got;
  pool->with_reader([&](Connection& c) {
    for (const CatalogFolder& f : cat_folders_by_volume(c)) {
      EXPECT_EQ(f.volume_id, vol);
      got.emplace_back(f.folder, f.asset_count, f.bytes);
    }
  });
  // Byte order puts capitals before small letters, so Zürich comes before a. A file at the drive's
  // top counts under the empty name, and deeper files count under their first component: Zürich
  // has 4 + 5 = 9 bytes.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{
                     {"", 1, 6},
                     {"A", 2, 160},
                     {"AB", 1, 20},
                     {"Shoots", 1, 1},
                     {"Zürich", 2, 9},
                     {"a", 1, 30},
                     {"shoots", 2, 5},
                 }));
}

TEST_F(CatalogFolders, FoldersOutsideTheRootsNeverTakeARootsFiles) {
  std::int64_t deep = 0, whole = 0, nested = 0;
  {
    auto w = pool->writer();
    Connection& c = w.conn();
    deep = cat_volume_upsert(c, "DEEP", "DEEP", "/", std::nullopt);
    whole = cat_volume_upsert(c, "WHOLE", "WHOLE", "/media/ann/WHOLE", std::nullopt);
    nested = cat_volume_upsert(c, "NESTED", "NESTED", "/media/ann/NESTED", std::nullopt);
    // The letter names the photo: files with the same letter become copies of one asset.
    const struct {
      std::int64_t volume;
      const char* rel;
      char asset;
    } files[] = {
        {deep, "home/u/Pictures/Shoot/a.jpg", 'a'},
        {deep, "home/u/Pictures/Shoot/day/b.jpg", 'b'},
        {deep, "home/u/Pictures/Shootout/c.jpg", 'c'}, // a byte sibling of the root
        {deep, "home/u/Other/d.jpg", 'd'},
        {deep, "home/u/Other/deep/e.jpg", 'e'},
        {deep, "home/v/f.jpg", 'f'},
        {deep, "Selects/a.jpg", 'a'}, // a copy of a photo in the root
        {deep, "top.jpg", 'g'},
        {whole, "Any/h.jpg", 'h'},
        {nested, "Shoots/Day 1/i.jpg", 'i'},
        {nested, "Shoots/loose.jpg", 'j'}, // files of its own above the root
        {nested, "Shoots/Day 2/k.jpg", 'k'},
    };
    std::map<char, std::int64_t> assets;
    for (const auto& f : files) {
      // A letter seen before reuses its asset, which makes Selects/a.jpg a second copy of the
      // photo in the root.
      if (!assets.count(f.asset))
        assets[f.asset] = cat_asset_insert(c, std::string(64, f.asset), std::nullopt);
      const std::string rel = f.rel;
      cat_instance_upsert(c, assets[f.asset], f.volume, rel, rel.substr(rel.rfind('/') + 1), 1,
                          "original");
    }
    // One root lies deep in its drive, one is a whole drive, and one has files beside and above
    // it.
    for (const auto& [volume, root] : std::vector<std::pair<std::int64_t, std::string>>{
             {deep, "home/u/Pictures/Shoot"}, {whole, ""}, {nested, "Shoots/Day 1"}})
      execute(c, "INSERT INTO cat_roots (volume_id, rel_path, label) VALUES (?1, ?2, 'x')",
              {volume, root});
  }
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>> got;
  pool->with_reader([&](Connection& c) {
    for (const CatalogFolder& f : cat_folders_outside_roots(c))
      got.emplace_back(f.volume_id, f.folder, f.asset_count, f.bytes);
  });
  // A folder that holds a root is opened further, and one that holds none is listed with all below
  // it: home and home/u are passed through, and home/u/Other takes both d.jpg and deep/e.jpg.
  // Shoots holds a root but also a loose file, so it is listed itself and takes Day 2 along,
  // without the root's i.jpg. The drive whose root is the whole drive has nothing left to list.
  EXPECT_EQ(got, (std::vector<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>>{
                     {deep, "", 1, 1},
                     {deep, "Selects", 1, 1},
                     {deep, "home/u/Other", 2, 2},
                     {deep, "home/u/Pictures/Shootout", 1, 1},
                     {deep, "home/v", 1, 1},
                     {nested, "Shoots", 2, 2},
                 }));
}

TEST_F(CatalogFolders, ChildFoldersOfAParentByName) {
  fill();
  // The defaulted comparison lets whole lists be checked at once, has_children included.
  struct Child {
    std::string path, name;
    std::int64_t assets, bytes;
    bool has_children;
    bool operator==(const Child&) const = default;
  };
  // Children are ordered by name without regard to case, with the capital first between equal
  // names: A, a, AB. This differs from the byte order of the top folders. Files directly in the
  // parent, such as top.jpg, do not appear.
  struct Case {
    std::string parent;
    std::vector<Child> children;
  } cases[] = {
      {"",
       {{"A", "A", 2, 160, true},
        {"a", "a", 1, 30, false},
        {"AB", "AB", 1, 20, false},
        {"Shoots", "Shoots", 1, 1, false},
        {"shoots", "shoots", 2, 5, true},
        {"Zürich", "Zürich", 2, 9, true}}},
      {"A", {{"A/B", "B", 1, 10, false}}}, // not AB's files, not a/'s
      {"Shoots", {}},                      // its files lie directly in it
      {"shoots", {{"shoots/deep", "deep", 1, 3, false}}},
      {"Zürich", {{"Zürich/Oerlikon", "Oerlikon", 2, 9, true}}}, // counted in characters
      {"Zürich/Oerlikon", {{"Zürich/Oerlikon/sub", "sub", 1, 5, false}}},
      {"Nowhere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    std::vector<Child> got;
    pool->with_reader([&](Connection& conn) {
      // Zürich is 6 characters but 7 bytes in UTF-8. Cutting the parent off by its byte length
      // while counting characters would start the child's name one letter late and give erlikon.
      for (const CatalogSubfolder& s : cat_subfolders(conn, vol, c.parent)) {
        EXPECT_EQ(s.volume_id, vol);
        got.push_back({s.path, s.name, s.asset_count, s.bytes, s.has_children});
      }
    });
    EXPECT_EQ(got, c.children);
  }
}

TEST_F(CatalogFolders, TotalsAndAnEmptyCatalog) {
  // Before fill() there is no volume at all, so the totals must be zeros and the lists empty
  // rather than an error, also for volume id 1.
  pool->with_reader([&](Connection& c) {
    const CatalogStats s = cat_stats(c);
    EXPECT_EQ(std::vector<std::int64_t>(
                  {s.asset_count, s.instance_count, s.volume_count, s.derivative_bytes}),
              std::vector<std::int64_t>({0, 0, 0, 0}));
    EXPECT_TRUE(cat_roots_with_counts(c).empty());
    EXPECT_TRUE(cat_folders_by_volume(c).empty());
    EXPECT_TRUE(cat_subfolders(c, 1, "").empty());
  });
  fill();
  pool->with_reader([&](Connection& c) {
    const CatalogStats s = cat_stats(c);
    // Ten photos in eleven files, as the pair is one photo with two files.
    EXPECT_EQ(std::vector<std::int64_t>(
                  {s.asset_count, s.instance_count, s.volume_count, s.derivative_bytes}),
              std::vector<std::int64_t>({10, 11, 1, 3700}));
    const json j = to_json(s);
    // The pair's two files are one photo of the drive, its bytes both halves.
    EXPECT_EQ(j.dump(), fmt::format(R"({{"asset_count":10,"instance_count":11,"volume_count":1,)"
                                    R"("derivative_bytes":3700,"drives":[{{"volume_id":{},)"
                                    R"("asset_count":10,"bytes":231}}]}})",
                                    vol));
  });
}

} // namespace
} // namespace lumora::db
