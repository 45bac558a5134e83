/*
 * Runs the query helpers against a SQLite database that the fixture builds in a temporary
 * directory for each test. SQL text and bound parameters go in, a callback reads each row, and the
 * result comes back as an optional, a list, a scalar or a map. Failures pass through db_error_of,
 * which turns them into strings so that exact error texts can be compared like values. The ids and
 * counts in the assertions rely on the three rows that SetUp inserts.
 */
#include "db/query.hpp"

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace lumora::db {
namespace {

class QueryTest : public ::testing::Test {
protected:
  // Row 3 holds NULL in both nullable columns and row 1 holds the only blob. UNIQUE on k lets
  // later tests force a constraint failure by inserting a second 'a'.
  void SetUp() override {
    conn = Connection::open(dir / "q.db", Connection::Mode::ReadWrite);
    conn.exec_script(R"(
      CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT NOT NULL UNIQUE, r REAL, b BLOB);
      INSERT INTO t (id, k, r, b) VALUES (1, 'a', 1.5, x'0102'), (2, 'b', 2, NULL),
        (3, 'c', NULL, NULL);
    )");
  }
  std::int64_t count() { return query_scalar<std::int64_t>(conn, "SELECT COUNT(*) FROM t"); }

  // Members are destroyed in reverse order, so the connection goes before the directory that holds
  // its file.
  lumora::testing::TempDir dir;
  Connection conn;
};

// Catches Error alone, so an exception of another type still fails the test. The marker text makes
// a call that wrongly succeeds show up as a mismatch.
std::string db_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

TEST_F(QueryTest, OneRowAndListShapes) {
  auto key = [](const Row& r) { return r.get<std::string>(0); };
  EXPECT_EQ(query_one(conn, "SELECT k FROM t WHERE id = ?1", {2}, key), "b");
  EXPECT_EQ(query_one(conn, "SELECT k FROM t WHERE id = ?1", {99}, key), std::nullopt);
  EXPECT_EQ(query_list(conn, "SELECT k FROM t WHERE id > ?1 ORDER BY id", {0}, key),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(query_list(conn, "SELECT k FROM t WHERE id > ?1", {9}, key).empty());
}

TEST_F(QueryTest, StorageClassRules) {
  // REAL fields take INTEGER values; optional fields take NULL.
  EXPECT_EQ(query_scalar<double>(conn, "SELECT r FROM t WHERE id = 2"), 2.0);
  EXPECT_EQ(query_scalar<std::optional<double>>(conn, "SELECT r FROM t WHERE id = 3"),
            std::nullopt);
  EXPECT_EQ(query_scalar<Blob>(conn, "SELECT b FROM t WHERE id = 1"), (Blob{1, 2}));
  // 7 reads as true, so a bool column is not limited to 0 and 1.
  EXPECT_TRUE(query_scalar<bool>(conn, "SELECT 7"));

  struct Case {
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"SELECT r AS rr FROM t WHERE id = 3", "Invalid column type Null at index: 0, name: rr"},
      {"SELECT id, k FROM t WHERE id = 1", "Invalid column type Text at index: 1, name: k"},
      {"SELECT 1, 2, 2.5 AS x", "Invalid column type Real at index: 2, name: x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_error_of([&] {
                // Reading the last column makes the index in the message vary: 0, 1 and 2 for the
                // three cases. The name is the alias where the SQL gives one.
                query_one(conn, c.sql, {}, [](const Row& r) {
                  return r.get<std::int64_t>(r.column_count() - 1);
                });
              }),
              c.error);
  }
  EXPECT_EQ(db_error_of([&] { query_scalar<std::string>(conn, "SELECT b FROM t WHERE id = 1"); }),
            "Invalid column type Blob at index: 0, name: b");
}

TEST_F(QueryTest, ListFailsWholeOnOneBadRow) {
  conn.exec_script("DELETE FROM t");
  // The fixture's ids 1 to 3 were deleted above so that this loop can use them. Row 7 leaves r
  // NULL, with good rows on both sides of it.
  for (int i = 1; i <= 9; ++i) {
    if (i == 7) execute(conn, "INSERT INTO t (id, k) VALUES (?1, ?2)", {i, "seven"});
    else execute(conn, "INSERT INTO t (id, k, r) VALUES (?1, ?2, ?3)", {i, std::to_string(i), i});
  }
  // Six rows convert before the seventh throws; the caller gets the error and no partial list.
  EXPECT_EQ(db_error_of([&] {
              query_list(conn, "SELECT r FROM t ORDER BY id", {},
                         [](const Row& r) { return r.get<double>(0); });
            }),
            "Invalid column type Null at index: 0, name: r");
}

TEST_F(QueryTest, LayerErrorTexts) {
  struct Case {
    std::function<void()> run;
    std::string error;
  };
  const Case cases[] = {
      {[&] { execute(conn, "UPDATE t SET k = ?1 WHERE id = ?2", {"x"}); },
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {[&] { execute(conn, "DELETE FROM t WHERE id = ?1", {1, 2}); },
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {[&] { execute(conn, "SELECT 1"); },
       "Execute returned results - did you mean to call query?"},
      {[&] { query_scalar<std::int64_t>(conn, "SELECT id FROM t WHERE id = 42"); },
       "Query returned no rows"},
      {[&] { execute(conn, "INSERT INTO t (id, k) VALUES (9, 'a')"); },
       "UNIQUE constraint failed: t.k"},
  };
  // Had the DELETE with two values run using its first one, row 1 would be gone and the query
  // below would find nothing.
  for (const Case& c : cases) EXPECT_EQ(db_error_of(c.run), c.error);
  // The count check runs before anything executes.
  EXPECT_EQ(query_scalar<std::string>(conn, "SELECT k FROM t WHERE id = 1"), "a");
}

TEST_F(QueryTest, ParametersBindByType) {
  std::optional<std::string> none;
  execute(conn, "INSERT INTO t (id, k, r, b) VALUES (?1, ?2, ?3, ?4)",
          {10, std::string_view("ten"), none, Blob{9}});
  EXPECT_EQ(query_scalar<std::optional<double>>(conn, "SELECT r FROM t WHERE id = 10"),
            std::nullopt);
  // The parameter is used twice: true binds as integer 1, so the type name and the value join to
  // "integer1".
  EXPECT_EQ(query_scalar<std::string>(conn, "SELECT typeof(?1) || ?1", {true}), "integer1");
  EXPECT_EQ(query_scalar<std::string>(conn, "SELECT typeof(?1)", {2.5f}), "real");
  // SQLite's blob binding turns a null data pointer into NULL whatever the length, so an empty
  // blob needs its own check.
  EXPECT_EQ(query_scalar<std::string>(conn, "SELECT typeof(?1)", {Blob{}}), "blob");
  // An UPDATE that matches nothing is not an error.
  execute(conn, "UPDATE t SET k = 'z' WHERE id = ?1", {12345});
}

TEST_F(QueryTest, GeneratedInLists) {
  EXPECT_EQ(placeholders(3), "?,?,?");
  // SQLite numbers the three plain marks 1 to 3, so the first parameter after the list must be ?4.
  EXPECT_EQ(in_list_sql("SELECT k FROM t WHERE id IN ({0}) AND k <> ?{1}", 3),
            "SELECT k FROM t WHERE id IN (?,?,?) AND k <> ?4");
  auto key = [](const Row& r) { return r.get<std::string>(0); };
  EXPECT_EQ(query_list_in(conn, "SELECT k FROM t WHERE id IN ({0}) AND k <> ?{1} ORDER BY id",
                          std::vector<std::int64_t>{1, 2, 3}, {"b"}, key),
            (std::vector<std::string>{"a", "c"}));
  // An empty list never reaches SQLite: not even this broken text is prepared.
  EXPECT_TRUE(query_list_in(conn, "SELEKT nonsense IN ({0})", std::vector<std::int64_t>{}, {}, key)
                  .empty());
}

TEST_F(QueryTest, MapShapes) {
  execute(conn, "INSERT INTO t (id, k, r) VALUES (4, 'a2', 1)");
  auto by_r = query_multimap<double>(conn, "SELECT r, k FROM t WHERE r IS NOT NULL ORDER BY id",
                                     {}, [](const Row& r) { return r.get<std::string>(1); });
  // A missing key would make operator[] add an empty list, which fails the comparison.
  EXPECT_EQ(by_r[1.0], (std::vector<std::string>{"a2"}));
  // All four rows share key 1, and id 4 comes last in the order.
  auto last = query_map<std::int64_t>(conn, "SELECT 1, k FROM t ORDER BY id", {},
                                      [](const Row& r) { return r.get<std::string>(1); });
  EXPECT_EQ(last.at(1), "a2"); // a later row with the same key replaces the earlier
}

TEST_F(QueryTest, TransactionRollsBackOnFailure) {
  EXPECT_EQ(db_error_of([&] {
              transaction(conn, [&] {
                execute(conn, "INSERT INTO t (id, k) VALUES (20, 'new')");
                // 'a' is already taken, so this insert fails after the one before it succeeded. A
                // count of 3 then shows that the first was undone too.
                execute(conn, "INSERT INTO t (id, k) VALUES (21, 'a')");
              });
            }),
            "UNIQUE constraint failed: t.k");
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count(), 3);

  // Id 20 can be inserted again because the failed attempt left nothing behind. The callback's
  // return value comes back through transaction.
  int got = transaction(conn, [&] {
    execute(conn, "INSERT INTO t (id, k) VALUES (20, 'new')");
    return 5;
  });
  EXPECT_EQ(got, 5);
  EXPECT_EQ(count(), 4);
}

TEST_F(QueryTest, TooLongTextIsRefusedBeforeSqlite) {
  // A view of 2^31 bytes over a small buffer: the length check must fire before any read.
  static const char small[1] = {'x'};
  // Building the view reads no bytes, but reading past the first one would leave the array.
  std::string_view huge(small, 2'147'483'647u);
  EXPECT_EQ(db_error_of([&] { conn.prepare(huge); }), "string or blob too big");
}

} // namespace
} // namespace lumora::db
