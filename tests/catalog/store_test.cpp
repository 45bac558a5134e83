// The catalog's typed statements over a migrated database.
#include "db/catalog.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempHome;

// Gives each test a fresh database in a temporary home and one writer, held for the whole test,
// through which both the functions under test and the raw SQL checks run. They therefore share one
// connection and see each other's open transactions.
class CatalogStore : public ::testing::Test {
protected:
  CatalogStore() : pool(DbPool::open(home / "lumora-local.db")), w(pool->writer()) {}

  Connection& conn() { return w.conn(); }

  // Moves every stored time of a table an hour back, so a refresh shows.
  void age(const std::string& table, const std::string& columns) {
    // The caller passes the whole SET list and there is no WHERE, so every row of the table takes
    // the given times. Stored times have whole seconds, so without this a refresh within the same
    // second could not be seen.
    execute(conn(), "UPDATE " + table + " SET " + columns);
  }

  std::vector<std::string> roots(std::int64_t volume_id) {
    auto out = query_list(conn(), "SELECT rel_path FROM cat_roots WHERE volume_id = ?1",
                          {volume_id}, [](const Row& r) { return r.get<std::string>(0); });
    // Sorted by bytes, so expected lists must be written in that order: capitals before small
    // letters, and "A", "A.B", "A0" as '.' comes before '0'.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The order of these three matters. Each is built from the one before it, and they are destroyed
  // in reverse: the writer is given back, then the pool closes, then the folder with the database
  // goes.
  TempHome home;
  std::unique_ptr<DbPool> pool;
  DbPool::Writer w;
};

TEST_F(CatalogStore, VolumeUpsertKeepsItsIdAndCreationAndReplacesTheRest) {
  const auto id = cat_volume_upsert(conn(), "3A1F-09C2", "CARD", "/media/ann/CARD", 1000);
  age("cat_volumes", "created_at = '2020-01-01 00:00:00', last_seen_at = '2020-01-01 00:00:00'");
  // The identity in the second argument is the key. A new label, a new mount path and no capacity
  // still lead to the same row.
  EXPECT_EQ(cat_volume_upsert(conn(), "3A1F-09C2", "RENAMED", "/media/ann/RENAMED", std::nullopt),
            id);
  // The reverse case: the same label and path under another identity is another drive and gets its
  // own row.
  EXPECT_NE(cat_volume_upsert(conn(), "7777-WORK", "CARD", "/media/ann/CARD", 5), id);
  const auto v = query_row(conn(),
                           "SELECT label, mount_path, total_bytes, created_at, last_seen_at "
                           "FROM cat_volumes WHERE id = ?1",
                           {id}, [](const Row& r) {
                             return std::make_tuple(r.get<std::string>(0), r.get<std::string>(1),
                                                    r.get<std::optional<std::int64_t>>(2),
                                                    r.get<std::string>(3), r.get<std::string>(4));
                           });
  EXPECT_EQ(std::get<0>(v), "RENAMED");
  EXPECT_EQ(std::get<1>(v), "/media/ann/RENAMED");
  EXPECT_EQ(std::get<2>(v), std::nullopt); // a missing capacity overwrites the known one
  EXPECT_EQ(std::get<3>(v), "2020-01-01 00:00:00");
  // Only the creation time survives the second upsert; the time of last sight must have moved on
  // from the old value.
  EXPECT_NE(std::get<4>(v), "2020-01-01 00:00:00");
}

TEST_F(CatalogStore, InstanceUpsertMovesTheFileAndKeepsItsFirstName) {
  const auto vol = cat_volume_upsert(conn(), "u", "CARD", "/media/ann/CARD", std::nullopt);
  const auto a = cat_asset_insert(conn(), std::string(64, 'a'), 1700000000);
  const auto b = cat_asset_insert(conn(), std::string(64, 'b'), std::nullopt);
  // The hash is unique among assets, so a caller has to look for an existing asset before
  // inserting one.
  EXPECT_THROW(cat_asset_insert(conn(), std::string(64, 'a'), std::nullopt), Error);
  EXPECT_TRUE(cat_instance_upsert(conn(), a, vol, "DCIM/1.JPG", "1.JPG", 10, "original"));
  auto first = cat_instances_of_asset(conn(), a);
  ASSERT_EQ(first.size(), 1u);
  // A first insert leaves the verification time empty; it is the second upsert of the same path
  // that fills it.
  EXPECT_EQ(first[0].verified_at, std::nullopt);

  // Volume and relative path are the key, so the same path with other content moves the one row
  // from asset a to asset b. Id and filename stay, which is why "other.JPG" is not found below,
  // while bytes and role are replaced.
  EXPECT_TRUE(cat_instance_upsert(conn(), b, vol, "DCIM/1.JPG", "other.JPG", 20, "jpeg"));
  EXPECT_TRUE(cat_instances_of_asset(conn(), a).empty());
  auto moved = cat_instances_of_asset(conn(), b);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].id, first[0].id);
  EXPECT_EQ(moved[0].filename, "1.JPG");
  EXPECT_EQ(moved[0].bytes, 20);
  EXPECT_EQ(moved[0].role, "jpeg");
  EXPECT_NE(moved[0].verified_at, std::nullopt);
}

TEST_F(CatalogStore, DerivativeUpsertReplacesTheRenditionAndKeepsItsCreation) {
  const auto a = cat_asset_insert(conn(), std::string(64, 'a'), std::nullopt);
  EXPECT_EQ(cat_derivative_path(conn(), a, "thumb"), std::nullopt);
  cat_derivative_upsert(conn(), a, "thumb", "/store/aa/a_t.jpg", 100, 512, 80);
  age("cat_derivatives", "created_at = '2020-01-01 00:00:00'");
  // Asset and kind together are the key: this call replaces the thumb with its path, size and
  // quality, and the preview in the next call gets a row of its own.
  cat_derivative_upsert(conn(), a, "thumb", "/store/aa/a_t2.jpg", 200, 256, 90);
  cat_derivative_upsert(conn(), a, "preview", "/store/aa/a_p.jpg", 300, 2048, 80);
  EXPECT_EQ(cat_derivative_path(conn(), a, "thumb"), "/store/aa/a_t2.jpg");
  EXPECT_EQ(cat_derivative_path(conn(), a, "preview"), "/store/aa/a_p.jpg");
  const auto row =
      query_row(conn(),
                "SELECT bytes, gen_dim, gen_quality, created_at FROM cat_derivatives "
                "WHERE asset_id = ?1 AND kind = 'thumb'",
                {a}, [](const Row& r) {
                  return std::make_tuple(r.get<std::int64_t>(0), r.get<std::int64_t>(1),
                                         r.get<std::int64_t>(2), r.get<std::string>(3));
                });
  EXPECT_EQ(row, std::make_tuple(std::int64_t{200}, std::int64_t{256}, std::int64_t{90},
                                 std::string("2020-01-01 00:00:00")));
}

TEST_F(CatalogStore, RootRegisterKeepsTheRootsOfADriveFreeOfNesting) {
  // Each case gives the roots a drive has, the folder registered, and the roots left. A new root
  // swallows those below it, so "A" replaces "A/B" and "A/C"; a folder under an existing root adds
  // nothing, so "A/B" under "A" leaves "A". The empty path is the drive itself and covers the
  // rest. "AB" is not below "A", and case counts.
  struct Case {
    std::vector<std::string> before;
    std::string registered;
    std::vector<std::string> after;
  } cases[] = {
      {{"A", "B/C"}, "", {""}},
      {{""}, "A/B", {""}},
      {{"A/B", "A/C"}, "A", {"A"}},
      {{"A"}, "AB", {"A", "AB"}},
      {{"A"}, "A/B", {"A"}},
      {{"Shoots"}, "shoots", {"Shoots", "shoots"}},
      {{"shoots/2024"}, "Shoots", {"Shoots", "shoots/2024"}},
      {{"A/B", "A.B", "A0"}, "A", {"A", "A.B", "A0"}}, // '.' and '0' sort beside '/'
      {{"50%_off/x"}, "50%_off", {"50%_off"}},
      {{}, "Shoots/2024", {"Shoots/2024"}},
  };
  std::int64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered);
    // A volume of its own for each case (v1, v2 and so on) keeps the roots of earlier cases out of
    // the comparison.
    const auto vol = cat_volume_upsert(conn(), "v" + std::to_string(++n), "D", "/d", std::nullopt);
    // Written with plain SQL, so that the starting roots are exactly those listed and do not
    // depend on the function under test.
    for (const auto& root : c.before)
      execute(conn(), "INSERT INTO cat_roots (volume_id, rel_path, label) VALUES (?1, ?2, ?2)",
              {vol, root});
    cat_root_register(conn(), vol, c.registered, "label");
    EXPECT_EQ(roots(vol), c.after);
  }
}

TEST_F(CatalogStore, RootRegisterRefreshesTheCoveringRootWithoutRelabelling) {
  const auto vol = cat_volume_upsert(conn(), "v", "D", "/d", std::nullopt);
  cat_root_register(conn(), vol, "Shoots", "Shoots");
  age("cat_roots", "last_indexed_at = '2020-01-01 00:00:00'");
  // The folder lies below "Shoots", so no row is added: the covering root takes the new time but
  // keeps its own label.
  cat_root_register(conn(), vol, "Shoots/2024", "Shoots/2024");
  const auto row =
      query_row(conn(), "SELECT label, last_indexed_at FROM cat_roots", {}, [](const Row& r) {
        return std::make_pair(r.get<std::string>(0), r.get<std::string>(1));
      });
  EXPECT_EQ(row.first, "Shoots");
  EXPECT_NE(row.second, "2020-01-01 00:00:00");
}

TEST_F(CatalogStore, ARootRegisterThatFailsHalfWayKeepsTheOldRoots) {
  const auto vol = cat_volume_upsert(conn(), "v", "D", "/d", std::nullopt);
  cat_root_register(conn(), vol, "A/B", "A/B");
  cat_root_register(conn(), vol, "A/C", "A/C");
  // The nested roots are deleted before the new one goes in; the insert fails.
  execute(conn(), "CREATE TRIGGER no_a BEFORE INSERT ON cat_roots WHEN NEW.rel_path = 'A' "
                  "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  // ABORT in a trigger undoes just the statement that failed. The nested roots deleted before it
  // come back only if the function rolls back its own work as well.
  EXPECT_THROW(cat_root_register(conn(), vol, "A", "A"), Error);
  EXPECT_EQ(roots(vol), (std::vector<std::string>{"A/B", "A/C"}));
  // A transaction left open here would swallow the statements that follow and make the BEGIN below
  // fail.
  EXPECT_FALSE(conn().in_transaction());

  // Inside a caller's transaction it nests and leaves that transaction open.
  execute(conn(), "DROP TRIGGER no_a");
  execute(conn(), "BEGIN");
  // SQLite refuses a BEGIN inside an open transaction, so the function has to nest in another way,
  // and it must not commit what belongs to the caller.
  cat_root_register(conn(), vol, "A", "A");
  EXPECT_TRUE(conn().in_transaction());
  execute(conn(), "COMMIT");
  EXPECT_EQ(roots(vol), (std::vector<std::string>{"A"}));
}

TEST(SqlLikeEscape, PutsABackslashBeforeTheThreeLikeCharacters) {
  // The literals are themselves escaped: the first result reads 50\%\_off\\x. The backslash needs
  // escaping too, since it is the escape character of the pattern. Accented letters pass
  // unchanged, as no byte of theirs in UTF-8 equals one of the three.
  const std::pair<std::string, std::string> cases[] = {
      {"50%_off\\x", "50\\%\\_off\\\\x"},
      {"Shoots/2024", "Shoots/2024"},
      {"Café Zürich/é", "Café Zürich/é"},
      {"", ""},
      {"%%", "\\%\\%"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(sql_like_escape(in), out) << in;
}

TEST_F(CatalogStore, AnEscapedPrefixMatchesOnlyItsOwnFolder) {
  const auto vol = cat_volume_upsert(conn(), "v", "D", "/d", std::nullopt);
  const auto a = cat_asset_insert(conn(), std::string(64, 'a'), std::nullopt);
  // Unescaped, the pattern "50%_off/%" would match all three paths: in the second "_" takes the X,
  // in the third "%" takes the 5.
  for (const char* p : {"50%_off/1.jpg", "50%Xoff/2.jpg", "505_off/3.jpg"})
    cat_instance_upsert(conn(), a, vol, p, "n", 0, "original");
  // The "/%" is added after the escaping, so that its percent sign stays a wildcard. The ESCAPE
  // clause is required, because LIKE in SQLite has no escape character by default.
  const auto hits = query_list(
      conn(), "SELECT rel_path FROM cat_file_instances WHERE rel_path LIKE ?1 ESCAPE '\\'",
      {sql_like_escape("50%_off") + "/%"}, [](const Row& r) { return r.get<std::string>(0); });
  EXPECT_EQ(hits, (std::vector<std::string>{"50%_off/1.jpg"}));
}

TEST_F(CatalogStore, RemovingAnAssetRemovesItsRowsButNoFile) {
  const auto vol = cat_volume_upsert(conn(), "v", "D", "/d", std::nullopt);
  const auto a = cat_asset_insert(conn(), std::string(64, 'a'), std::nullopt);
  // A second asset with an instance of its own shows that the removal does not reach further than
  // the asset deleted.
  const auto keep = cat_asset_insert(conn(), std::string(64, 'b'), std::nullopt);
  const fs::path thumb = home / "a_t.jpg";
  lumora::testing::write_file(thumb, "jpeg");
  cat_instance_upsert(conn(), a, vol, "1.JPG", "1.JPG", 1, "original");
  cat_instance_upsert(conn(), keep, vol, "2.JPG", "2.JPG", 1, "original");
  cat_derivative_upsert(conn(), a, "thumb", thumb.string(), 4, 512, 80);
  execute(conn(),
          "INSERT INTO cat_pending_edits (asset_id, field_id, label, tag, value) "
          "VALUES (?1, 'title', 'Title', 'XMP-dc:Title', 'x')",
          {a});
  // Just the asset row is deleted here; the rows in the three other tables must go through the
  // schema's own rules.
  execute(conn(), "DELETE FROM cat_assets WHERE id = ?1", {a});
  for (const char* table : {"cat_file_instances", "cat_derivatives", "cat_pending_edits"})
    EXPECT_EQ(
        query_scalar<std::int64_t>(
            conn(), std::string("SELECT COUNT(*) FROM ") + table + " WHERE asset_id = ?1", {a}),
        0)
        << table;
  EXPECT_EQ(cat_instances_of_asset(conn(), keep).size(), 1u);
  // Deleting rows does not touch the disk, so code that wants the preview gone has to remove the
  // file itself.
  EXPECT_TRUE(fs::exists(thumb));
}

} // namespace
} // namespace lumora::db
