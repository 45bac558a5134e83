// The bulk writers of the photo index: many rows in a few statements must store
// exactly what one statement per row stores, keep the trigram index in step,
// and not fall back to a statement per row.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/photo_index.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

using lumora::testing::TempDir;
using Text = std::optional<std::string>;

IndexValues value(std::string path, std::int64_t mtime, Text persons, Text keywords = {},
                  std::optional<std::int64_t> capture = {}, Text preserved = {}) {
  IndexValues v;
  v.file_path = std::move(path);
  v.mtime = mtime;
  v.file_size = mtime * 10;
  v.capture_at = capture;
  v.texts[0] = persons;
  v.texts[1] = keywords;
  for (std::size_t i = 0; i < 2; ++i)
    if (v.texts[i]) v.texts_lc[i] = lower_case(*v.texts[i]);
  v.preserved_name_lc = std::move(preserved);
  return v;
}

// n generated rows, paths from first on.
std::vector<IndexValues> generated(int first, int n, std::string_view persons) {
  std::vector<IndexValues> rows;
  for (int i = first; i < first + n; ++i)
    rows.push_back(value(fmt::format("/p/{:05}.jpg", i), i, fmt::format("{} {}", persons, i % 7),
                         i % 3 == 0 ? Text() : Text("relay"),
                         i % 5 == 0 ? std::nullopt : std::optional(i * 2)));
  return rows;
}

// Every stored column of every row but the time of the write, in path order.
std::vector<std::string> dump(Connection& c) {
  return query_list(c,
                    "SELECT quote(file_path) || quote(mtime) || quote(file_size) || "
                    "quote(capture_at) || quote(persons) || quote(keywords) || quote(title) || "
                    "quote(headline) || quote(description) || quote(persons_lc) || "
                    "quote(keywords_lc) || quote(title_lc) || quote(headline_lc) || "
                    "quote(description_lc) || quote(preserved_name_lc) FROM photo_index ORDER "
                    "BY file_path",
                    {}, [](const Row& r) { return r.get<std::string>(0); });
}

// The paths the trigram index finds for a term, in path order.
std::vector<std::string> matched(Connection& c, const std::string& term) {
  return query_list(c,
                    "SELECT p.file_path FROM photo_index_fts f JOIN photo_index p ON p.rowid = "
                    "f.rowid WHERE photo_index_fts MATCH ?1 ORDER BY p.file_path",
                    {"\"" + term + "\""}, [](const Row& r) { return r.get<std::string>(0); });
}

// The top-level INSERT statements a body runs (the triggers' own are not counted).
template <class Body> int inserts_of(Connection& c, Body&& body) {
  int n = 0;
  sqlite3_trace_v2(
      c.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* count, void*, void* sql) {
        const std::string_view text(static_cast<const char*>(sql));
        if (text.starts_with("INSERT")) ++*static_cast<int*>(count);
        return 0;
      },
      &n);
  body();
  sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  return n;
}

struct Batch {
  std::string_view what;
  std::vector<std::vector<IndexValues>> calls; // one transaction each
};

class IndexRowsTest : public ::testing::Test {
protected:
  TempDir dir;
};

TEST_F(IndexRowsTest, ManyRowsStoreWhatOneStatementPerRowStores) {
  const std::vector<IndexValues> first = generated(0, 1234, "Ava Tran");
  std::vector<IndexValues> changed = generated(1000, 600, "Ben Lee"); // 234 rows already there
  changed[3].texts = {};
  changed[3].texts_lc = {};
  std::vector<IndexValues> same_texts = generated(0, 40, "Ava Tran");
  for (auto& v : same_texts)
    v.mtime += 1;
  const Batch cases[] = {
      {"nothing", {{}}},
      {"one row", {{value("/p/a.jpg", 1, "Ann", {}, 5, "dsc_1.nef")}}},
      {"rows past one statement's share, and a short rest", {first}},
      {"a later row of one path wins",
       {{value("/p/a.jpg", 1, "Ann"), value("/p/b.jpg", 2, "Bo"), value("/p/a.jpg", 3, {}, "X")}}},
      {"rows already there take every new value, NULLs included", {first, changed}},
      {"a re-read with the same texts", {first, same_texts}},
      {"accents, quotes and bytes that are not text",
       {{value("/p/é \"q\" 'x'.jpg", 1, "Élodie O'Neil"), value("/p/\xff\xfe.jpg", 2, "Zoë")}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto each = DbPool::open(dir / fmt::format("each-{}.db", n));
    auto rows = DbPool::open(dir / fmt::format("rows-{}.db", n++));
    for (const auto& call : c.calls) {
      each->with_writer([&](Connection& conn) {
        transaction(conn, [&] {
          for (const auto& v : call)
            photo_index_upsert(conn, v);
        });
      });
      rows->with_writer([&](Connection& conn) {
        transaction(conn, [&] { photo_index_upsert_rows(conn, call); });
      });
    }
    each->with_writer([&](Connection& e) {
      rows->with_writer([&](Connection& r) {
        EXPECT_EQ(dump(r), dump(e)) << c.what;
        for (const std::string term : {"ava tran", "ben lee 3", "relay", "élodie", "zoë", "x"})
          EXPECT_EQ(matched(r, term), matched(e, term)) << c.what << ": " << term;
        EXPECT_NO_THROW(execute(r, "INSERT INTO photo_index_fts(photo_index_fts, rank) "
                                   "VALUES ('integrity-check', 1)"))
            << c.what;
      });
    });
  }
}

TEST_F(IndexRowsTest, InsertsOnlyPathsWithoutARowAndCountsThem) {
  auto pool = DbPool::open(dir / "lumora-local.db");
  pool->with_writer([&](Connection& c) {
    photo_index_upsert(c, value("/p/kept.jpg", 1, "Kept"));
    const std::vector<IndexValues> rows = {
        value("/p/kept.jpg", 9, "Lost"), value("/p/new.jpg", 2, "New"),
        value("/p/new.jpg", 3, "Second"), value("/p/other.jpg", 4, {})};
    EXPECT_EQ(transaction(c, [&] { return photo_index_insert_rows_or_ignore(c, rows); }), 2);
    EXPECT_EQ(query_list(c,
                         "SELECT file_path || ' ' || persons_lc FROM photo_index WHERE "
                         "persons_lc IS NOT NULL ORDER BY file_path",
                         {}, [](const Row& r) { return r.get<std::string>(0); }),
              (std::vector<std::string>{"/p/kept.jpg kept", "/p/new.jpg new"}));
    EXPECT_EQ(matched(c, "second"), std::vector<std::string>{});
    EXPECT_EQ(transaction(c, [&] { return photo_index_insert_rows_or_ignore(c, {}); }), 0);
    const auto many = generated(0, 1100, "Cara");
    EXPECT_EQ(transaction(c, [&] { return photo_index_insert_rows_or_ignore(c, many); }), 1100);
  });
}

// A statement per row makes the trigram index write a segment per row: the
// rows of a chunk go in a few statements whatever their number.
TEST_F(IndexRowsTest, AChunkTakesAFewStatementsNotOnePerRow) {
  auto pool = DbPool::open(dir / "lumora-local.db");
  pool->with_writer([&](Connection& c) {
    for (const int n : {1, 200, 1234}) {
      const auto rows = generated(0, n, "Dan");
      const int upserts = inserts_of(c, [&] { photo_index_upsert_rows(c, rows); });
      EXPECT_LE(upserts, 1 + n / 200) << n << " rows";
      const auto fresh = generated(5000, n, "Eve");
      const int inserts = inserts_of(c, [&] { photo_index_insert_rows_or_ignore(c, fresh); });
      EXPECT_LE(inserts, 1 + n / 200) << n << " rows";
    }
  });
}

// The folder re-key moves rows with UPDATE OR REPLACE and puts rows back with
// INSERT OR REPLACE: a row such a statement drops must take its words out of
// the trigram index too, or the index keeps words of a row that is gone and a
// later delete under the same rowid leaves it damaged.
TEST_F(IndexRowsTest, ARowAReplaceDropsLeavesTheSearchIndexWhole) {
  struct Case {
    std::string_view what;
    std::string replace;
    std::vector<std::string> with_ava;
  };
  const std::vector<Case> cases = {
      {"update",
       "UPDATE OR REPLACE photo_index SET file_path = '/r/new/a.jpg' "
       "WHERE file_path = '/r/old/a.jpg'",
       {"/r/new/a.jpg"}},
      {"insert",
       "INSERT OR REPLACE INTO photo_index (file_path, mtime, file_size, persons_lc) "
       "VALUES ('/r/new/a.jpg', 2, 2, 'ava tran')",
       {"/r/new/a.jpg", "/r/old/a.jpg"}},
  };
  for (const auto& [what, replace, with_ava] : cases) {
    auto pool = DbPool::open(dir.path() / fmt::format("{}.db", what));
    pool->with_writer([&](Connection& c) {
      const std::string put = "INSERT INTO photo_index (file_path, mtime, file_size, persons_lc) "
                              "VALUES (?1, 1, 1, ?2)";
      execute(c, put, {std::string("/r/old/a.jpg"), std::string("ava tran")});
      execute(c, put, {std::string("/r/new/a.jpg"), std::string("zed quill")});
      execute(c, replace);
      EXPECT_TRUE(matched(c, "zed").empty()) << what;
      EXPECT_EQ(matched(c, "ava"), with_ava) << what;
      // A new row under the freed rowid, then its delete: the words must still agree.
      execute(c, "DELETE FROM photo_index");
      EXPECT_NO_THROW(execute(c, "INSERT INTO photo_index_fts(photo_index_fts, rank) "
                                 "VALUES ('integrity-check', 1)"))
          << what;
    });
  }
}

} // namespace
} // namespace lumora::db
