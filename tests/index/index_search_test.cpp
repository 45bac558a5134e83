// The index search over a generated index large enough for every plan: it must
// answer what a LIKE test over every row answers, and read far fewer rows.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <span>

#include <fmt/format.h>

#include "db/photo_index.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

using lumora::testing::TempDir;
using Text = std::optional<std::string>;

// 50,000 photos in events of 500: every tenth without a capture time, nine in
// ten tagged with a team, one in fifty showing Ava Tran.
constexpr std::string_view kGenerated = R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999)
INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons_lc, keywords_lc,
                         title_lc, description_lc, preserved_name_lc)
SELECT printf('/media/ann/WORK/event%03d/IMG_%05d.JPG', i / 500, i), 100000 + i * 10 + 5, 1,
       CASE WHEN i % 10 = 3 THEN NULL ELSE 100000 + i * 10 END,
       CASE WHEN i % 50 = 0 THEN 'ava tran, ben lee' ELSE 'cara diaz' END,
       CASE WHEN i % 10 = 0 THEN 'relay' ELSE 'basketball, st mary''s' END,
       printf('game %d', i / 500), printf('player %d shoots', i % 97), ''
FROM n;
)sql";

// Rows that bend the rules: letters LIKE folds but the writers did not,
// accents, quotes, wildcard characters and a term split across two names.
struct Hand {
  std::string path;
  std::int64_t time;
  Text persons_lc, keywords_lc, description_lc;
};
const Hand kHand[] = {
    {"/media/ann/WORK/odd/a.jpg", 1, "élodie martin, ann", "Finals", std::nullopt},
    {"/media/ann/WORK/odd/b.jpg", 2, "zoë \"zed\" o'neil", "50% off", "a_b c"},
    {"/media/ann/WORK/odd/c.jpg", 3, std::nullopt, "ÉLODIE", "100%_sure"},
    {"/media/ann/WORK/odd_x/d.jpg", 4, "an", "fin", std::nullopt},
};

// Runs body and answers the virtual-machine steps it took, in thousands.
template <class Body> std::int64_t steps_of(Connection& c, Body&& body) {
  std::int64_t steps = 0;
  sqlite3_progress_handler(
      c.handle(), 1000,
      [](void* n) {
        ++*static_cast<std::int64_t*>(n);
        return 0;
      },
      &steps);
  body();
  sqlite3_progress_handler(c.handle(), 0, nullptr, nullptr);
  return steps;
}

class IndexSearchTest : public ::testing::Test {
protected:
  IndexSearchTest() : pool(DbPool::open(dir / "lumora-local.db")) {
    pool->with_writer([&](Connection& c) {
      c.exec_script(std::string(kGenerated));
      for (const auto& h : kHand)
        execute(c,
                "INSERT INTO photo_index (file_path, mtime, file_size, persons_lc, keywords_lc, "
                "description_lc) VALUES (?1, ?2, 1, ?3, ?4, ?5)",
                {h.path, h.time, h.persons_lc, h.keywords_lc, h.description_lc});
    });
  }

  // The statement every search ran before the search indexes: LIKE over every row.
  std::vector<std::string> reference(const IndexSearch& q) {
    std::string sql = "SELECT file_path FROM photo_index NOT INDEXED WHERE 1=1";
    Params p;
    if (q.anywhere) {
      sql += " AND (persons_lc LIKE ?1 OR keywords_lc LIKE ?1 OR title_lc LIKE ?1 OR "
             "headline_lc LIKE ?1 OR description_lc LIKE ?1)";
      p.add("%" + *q.anywhere + "%");
    }
    for (std::size_t i = 0; i < q.columns.size(); ++i) {
      if (!q.columns[i]) continue;
      sql += fmt::format(" AND {}_lc LIKE ?{}", kIndexTextColumns[i], p.size() + 1);
      p.add("%" + *q.columns[i] + "%");
    }
    if (q.folder_range) {
      sql += fmt::format(" AND file_path >= ?{} AND file_path < ?{}", p.size() + 1, p.size() + 2);
      p.add(q.folder_range->first);
      p.add(q.folder_range->second);
    }
    if (q.date_from) {
      sql += fmt::format(" AND COALESCE(capture_at, mtime) >= ?{}", p.size() + 1);
      p.add(*q.date_from);
    }
    if (q.date_to) {
      sql += fmt::format(" AND COALESCE(capture_at, mtime) <= ?{}", p.size() + 1);
      p.add(*q.date_to);
    }
    sql += fmt::format(" ORDER BY COALESCE(capture_at, mtime) DESC, file_path DESC LIMIT ?{}",
                       p.size() + 1);
    p.add(q.limit);
    return pool->with_reader([&](Connection& c) {
      return query_list(c, sql, p, [](const Row& r) { return r.get<std::string>(0); });
    });
  }

  std::vector<std::string> search(const IndexSearch& q) {
    std::vector<std::string> paths;
    for (const auto& r : pool->with_reader([&](Connection& c) { return photo_index_search(c, q); }))
      paths.push_back(r.file_path);
    return paths;
  }

  // The search spread over every reader; also answers whether a connection
  // besides the first did any of the work.
  std::pair<std::vector<std::string>, bool> spread_search(const IndexSearch& q) {
    return pool->with_readers(kReaderCount, [&](std::span<Connection* const> conns) {
      for (auto* c : conns.subspan(1))
        sqlite3_progress_handler(
            c->handle(), 100,
            [](void* n) {
              static_cast<std::atomic<std::int64_t>*>(n)->fetch_add(1);
              return 0;
            },
            &others_steps);
      std::vector<std::string> paths;
      for (const auto& r : photo_index_search(conns, q))
        paths.push_back(r.file_path);
      for (auto* c : conns.subspan(1))
        sqlite3_progress_handler(c->handle(), 0, nullptr, nullptr);
      return std::pair{paths, others_steps.exchange(0) > 0};
    });
  }

  TempDir dir;
  std::unique_ptr<DbPool> pool;
  std::atomic<std::int64_t> others_steps{0};
};

struct Case {
  std::string_view what;
  Text anywhere;
  std::array<Text, 5> columns;
  std::optional<std::pair<std::string, std::string>> folder;
  std::optional<std::int64_t> from, to;
  std::int64_t limit = 2000;
};

std::pair<std::string, std::string> below(const std::string& folder) {
  return {folder + "/", folder + "0"};
}

IndexSearch search_of(const Case& c) {
  IndexSearch q;
  q.anywhere = c.anywhere;
  q.columns = c.columns;
  q.folder_range = c.folder;
  q.date_from = c.from;
  q.date_to = c.to;
  q.limit = c.limit;
  return q;
}

TEST_F(IndexSearchTest, AnswersWhatALikeOverEveryRowAnswers) {
  const Case cases[] = {
      {"a name of one photo in fifty", "ava tran", {}, {}, {}, {}},
      {"a team on nine photos in ten", "st mary", {}, {}, {}, {}},
      {"a word found nowhere", "zebra crossing", {}, {}, {}, {}},
      {"two letters", "av", {}, {}, {}, {}},
      {"a term that spans two names", "tran, ben", {}, {}, {}, {}},
      {"letters the writer left upper-case", "finals", {}, {}, {}, {}},
      {"accented letters", "élodie", {}, {}, {}, {}},
      {"a quote in the term", "\"zed\" o'", {}, {}, {}, {}},
      {"a percent sign is a wildcard", "ar%tin", {}, {}, {}, {}},
      {"an underscore is a wildcard", "a_b", {}, {}, {}, {}},
      {"wildcards leave no three letters", "5%_f", {}, {}, {}, {}},
      {"one column", {}, {Text("ava"), {}, {}, {}, {}}, {}, {}, {}},
      {"one column, the text is in another",
       {},
       {Text(), Text(), Text("ava"), Text(), Text()},
       {},
       {},
       {}},
      {"anywhere and a column",
       "st mary",
       {Text(), Text(), Text(), Text(), Text("player 7")},
       {},
       {},
       {}},
      {"a narrow day", {}, {}, {}, 150000, 150999},
      {"dates that hold nearly everything", {}, {}, {}, 100000, 400000},
      {"a bound on one side", {}, {}, {}, {}, 100105},
      {"an event folder", {}, {}, below("/media/ann/WORK/event007"), {}, {}},
      {"the whole drive", {}, {}, below("/media/ann/WORK"), {}, {}},
      {"a folder with no photos", {}, {}, below("/media/ann/OTHER"), {}, {}},
      {"a folder and a dense team", "st mary", {}, below("/media/ann/WORK/event010"), {}, {}},
      {"a rare name on the drive", "ava tran", {}, below("/media/ann/WORK"), {}, {}},
      {"a dense team within dates", "st mary", {}, {}, 200000, 220000},
      {"a name, a folder and dates", "ava", {}, below("/media/ann/WORK/event020"), 200000, 205000},
      {"a small limit", "st mary", {}, {}, {}, {}, 5},
      {"a title dense among the first rows, on old photos only", "game 1", {}, {}, {}, {}, 1000},
      {"a name on a thousand photos, a short page", "ava tran", {}, {}, {}, {}, 100},
      {"a name with a wildcard, a short page", "ava_tran", {}, {}, {}, {}, 100},
      {"a name in one column, a short page",
       {},
       {Text("ava tran"), {}, {}, {}, {}},
       {},
       {},
       {},
       60},
      {"a name within dates, a short page", "ava tran", {}, {}, 200000, 400000, 50},
      {"a name within dates that hold fewer than a page", "ava tran", {}, {}, 100000, 110000, 150},
      {"two names in the wrong order, a short page", "lee%ava", {}, {}, {}, {}, 100},
      {"no limit left", "ava", {}, {}, {}, {}, 0},
      {"nothing set", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const IndexSearch q = search_of(c);
    const auto want = reference(q);
    EXPECT_EQ(search(q), want) << c.what;
    const bool answers_nothing = c.limit == 0 || c.what == "a word found nowhere" ||
                                 c.what == "two names in the wrong order, a short page" ||
                                 c.what == "a folder with no photos" ||
                                 c.what == "one column, the text is in another";
    EXPECT_EQ(want.empty(), answers_nothing) << c.what << ": the case shows nothing";
  }
}

// A dense term is met along the capture-time order, and the texts of the rows
// it walks are tested as LIKE tests them: letters of either case, up to a NUL,
// in any storage class.
TEST_F(IndexSearchTest, TestsTheWalkedTextsAsLikeDoes) {
  struct Odd {
    std::string_view what;
    std::string column;
    std::string sql_value; // an SQL literal
  };
  const Odd odd[] = {
      {"upper-case letters the writer left", "keywords_lc", "'ST MARY''S'"},
      {"letters of mixed case", "title_lc", "'at St MaRy hall'"},
      {"two spaces", "keywords_lc", "'st  mary'"},
      {"the term only after a NUL", "description_lc", "'x' || char(0) || 'st mary'"},
      {"the term cut by a NUL", "description_lc", "'st mar' || char(0) || 'y'"},
      {"the term in a blob", "headline_lc", "CAST('st mary' AS BLOB)"},
      {"accents around the term", "persons_lc", "'é st maryé'"},
      {"the term cut by an accent", "persons_lc", "'st maéry'"},
      {"a number", "title_lc", "12345"},
      {"the term at the very end", "description_lc", "'... st mary'"},
      {"the start of the term twice", "title_lc", "'st st mst mary'"},
  };
  pool->with_writer([&](Connection& c) {
    std::int64_t t = 1000000;
    for (const auto& o : odd) {
      c.exec_script(fmt::format("INSERT INTO photo_index (file_path, mtime, file_size, "
                                "capture_at, {}) VALUES ('/media/ann/WORK/new/{}.jpg', 1, 1, {}, "
                                "{})",
                                o.column, t, t, o.sql_value));
      ++t;
    }
  });
  const Case cases[] = {
      {"a dense team", "st mary", {}, {}, {}, {}},
      {"a dense team, typed in capitals", "ST MARY", {}, {}, {}, {}},
      {"a dense team in one column",
       {},
       {Text(), Text("st mary"), Text(), Text(), Text()},
       {},
       {},
       {}},
      {"a dense team and a column",
       "st mary",
       {Text(), Text(), Text("st"), Text(), Text()},
       {},
       {},
       {}},
      {"a dense team with a wildcard", "st_mary", {}, {}, {}, {}},
      {"a dense team beside a percent sign", "st mar%", {}, {}, {}, {}},
      {"a dense team with an accent", "st mary's é", {}, {}, {}, {}},
      {"a dense team within dates", "st mary", {}, {}, 200000, 2000000},
      {"a dense team, a small page", "st mary", {}, {}, {}, {}, 3},
  };
  for (const auto& c : cases) {
    const IndexSearch q = search_of(c);
    EXPECT_EQ(search(q), reference(q)) << c.what;
  }
}

// A term on thousands of photos is met along the capture-time order, and the
// candidates met are tested as LIKE tests them: the trigram index folds letters
// beyond ASCII, LIKE does not, so half of these candidates are not matches.
TEST_F(IndexSearchTest, TestsTheCandidatesMetAlongTheOrderAsLikeDoes) {
  pool->with_writer([&](Connection& c) {
    // The newest photos, in capture order: a page, newest first, runs against
    // the order of their rowids.
    c.exec_script(R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)
INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons_lc)
SELECT printf('/media/ann/WORK/late/IMG_%05d.JPG', i), 1, 1, 1997000 + i,
       CASE WHEN i % 2 = 0 THEN 'zoé walsh' ELSE 'ZOÉ walsh' END
FROM n;
)sql");
  });
  const Case cases[] = {
      {"a page of a hundred", "zoé", {}, {}, {}, {}, 100},
      {"in one column", {}, {Text("zoé"), {}, {}, {}, {}}, {}, {}, {}, 100},
      {"within dates", "zoé", {}, {}, 1997500, 1998500, 100},
      {"a page larger than the matches", "zoé", {}, {}, {}, {}, 2000},
      {"a page of exactly the matches", "zoé", {}, {}, {}, {}, 1500},
      {"a page of one", "zoé", {}, {}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    const IndexSearch q = search_of(c);
    const auto want = reference(q);
    EXPECT_EQ(search(q), want) << c.what;
    EXPECT_FALSE(want.empty()) << c.what << ": the case shows nothing";
  }
}

// Spread over several connections, a term on thousands of photos is read whole,
// each connection reading and dating a share of its candidates, and answers
// what a LIKE over every row answers: the newest, ties by path. The last cases'
// candidates share their times in pairs, and the trigram index folds the letter
// that LIKE does not, so half of them are not matches.
TEST_F(IndexSearchTest, SpreadOverConnectionsAnswersWhatALikeAnswers) {
  ASSERT_EQ(pool->with_readers(kReaderCount, [](auto conns) { return conns.size(); }),
            kReaderCount);
  auto check = [&](std::span<const Case> cases) {
    for (const auto& c : cases) {
      const IndexSearch q = search_of(c);
      const auto want = reference(q);
      const auto [got, spread] = spread_search(q);
      EXPECT_EQ(got, want) << c.what;
      EXPECT_TRUE(spread) << c.what << ": the work was not spread";
      EXPECT_FALSE(want.empty()) << c.what << ": the case shows nothing";
    }
  };
  const Case generated[] = {
      {"a keyword on one photo in ten", "relay", {}, {}, {}, {}},
      {"a description on one photo in nine", "player 7", {}, {}, {}, {}},
      {"in one column", {}, {Text(), Text(), Text(), Text(), Text("player 7")}, {}, {}, {}, 1500},
      {"within dates", "player 7", {}, {}, 200000, 450000},
      {"a title on old photos only", "game 1", {}, {}, {}, {}, 1000},
  };
  check(generated);

  pool->with_writer([&](Connection& c) {
    // Sparse among the rowids, so that reading them whole beats the walk.
    c.exec_script(R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 7999)
INSERT INTO photo_index (rowid, file_path, mtime, file_size, capture_at, persons_lc)
SELECT 100000 + i * 20, printf('/media/ann/WORK/late/IMG_%05d.JPG', (i * 7919) % 8000), 1, 1,
       1997000 + i / 2, CASE WHEN i % 4 < 2 THEN 'zoé walsh' ELSE 'ZOÉ walsh' END
FROM n;
)sql");
  });
  const Case paired[] = {
      {"half the candidates not matches, ties in time", "zoé", {}, {}, {}, {}},
      {"the same within dates", "zoé", {}, {}, 1997100, 1999000, 1500},
      {"the same read whole, a page for every candidate", "zoé", {}, {}, {}, {}, 8000},
  };
  check(paired);
  // Read alone, the page for every candidate orders the ties by path too.
  IndexSearch whole;
  whole.anywhere = "zoé";
  whole.limit = 8000;
  EXPECT_EQ(search(whole), reference(whole));
}

// A dense term's walk tests the texts outside the virtual machine: past its
// sample of the trigram index, it costs about what reading the rows it walks
// costs, not five LIKEs a row on top.
TEST_F(IndexSearchTest, WalksADenseTermAtTheCostOfReadingItsRows) {
  struct Dense {
    std::string_view what;
    Text anywhere;
    std::array<Text, 5> columns;
    std::optional<std::int64_t> from, to;
    std::string_view sample; // the trigram query the search samples first
  };
  const Dense cases[] = {
      {"a dense team", "st mary", {}, {}, {}, R"("st mary")"},
      {"a dense team in one column",
       {},
       {Text(), Text("st mary"), Text(), Text(), Text()},
       {},
       {},
       R"(keywords_lc : "st mary")"},
      {"a dense team and a column",
       "st mary",
       {Text(), Text(), Text(), Text(), Text("player")},
       {},
       {},
       R"("st mary" AND description_lc : "player")"},
      {"a dense team within dates", "st mary", {}, 100000, 400000, R"("st mary")"},
  };
  pool->with_reader([&](Connection& c) {
    for (const auto& k : cases) {
      IndexSearch q;
      q.anywhere = k.anywhere;
      q.columns = k.columns;
      q.date_from = k.from;
      q.date_to = k.to;
      q.limit = 2000;
      std::vector<IndexRow> rows;
      const std::int64_t own = steps_of(c, [&] { rows = photo_index_search(c, q); });
      ASSERT_EQ(static_cast<std::int64_t>(rows.size()), q.limit) << k.what;
      const std::int64_t sample = steps_of(c, [&] {
        query_list(c, "SELECT rowid FROM photo_index_fts WHERE photo_index_fts MATCH ?1 LIMIT 5000",
                   {std::string(k.sample)}, [](const Row& r) { return r.get<std::int64_t>(0); });
      });
      const std::int64_t walked = query_scalar<std::int64_t>(
          c, "SELECT COUNT(*) FROM photo_index WHERE COALESCE(capture_at, mtime) BETWEEN ?1 AND ?2",
          {rows.back().capture_at.value_or(rows.back().mtime), q.date_to.value_or(INT64_MAX)});
      const std::int64_t read = steps_of(c, [&] {
        query_list(c,
                   fmt::format("SELECT {}, persons_lc, keywords_lc, title_lc, headline_lc, "
                               "description_lc FROM photo_index INDEXED BY idx_photo_index_taken "
                               "ORDER BY COALESCE(capture_at, mtime) DESC, file_path DESC LIMIT ?1",
                               kIndexRowColumns),
                   {walked}, [](const Row& r) { return r.get<std::string>(0); });
      });
      EXPECT_LT((own - sample) * 2, read * 3)
          << k.what << ": " << own << "k steps, " << sample << "k of them the sample, against "
          << read << "k to read the " << walked << " rows walked";
    }
  });
}

// Work that grows with what is answered, not with the size of the index: each
// kind costs a small share of the steps a LIKE over every row takes.
TEST_F(IndexSearchTest, ReadsOnlyWhatItAnswers) {
  const Case cases[] = {
      {"a name of one photo in fifty", "ava tran", {}, {}, {}, {}},
      {"a team on nine photos in ten", "st mary", {}, {}, {}, {}, 200},
      {"a team within dates", "st mary", {}, {}, 200000, 400000, 200},
      {"a word found nowhere", "zebra crossing", {}, {}, {}, {}},
      {"one column", {}, {Text("ava tran"), {}, {}, {}, {}}, {}, {}, {}},
      {"a narrow day", {}, {}, {}, 150000, 150999},
      {"the newest of everything", {}, {}, {}, {}, {}, 100},
      {"an event folder", {}, {}, below("/media/ann/WORK/event007"), {}, {}},
      {"the whole drive", {}, {}, below("/media/ann/WORK"), {}, {}, 100},
      {"a name within dates", "ava", {}, {}, 200000, 220000},
  };
  pool->with_reader([&](Connection& c) {
    const std::int64_t scan = steps_of(c, [&] {
      query_list(c,
                 "SELECT file_path FROM photo_index NOT INDEXED WHERE keywords_lc LIKE '%zebra "
                 "crossing%' OR persons_lc LIKE '%zebra crossing%'",
                 {}, [](const Row& r) { return r.get<std::string>(0); });
    });
    EXPECT_GT(scan, 100) << "the scan this is measured against";
    for (const auto& k : cases) {
      const IndexSearch q = search_of(k);
      const std::int64_t own = steps_of(c, [&] { photo_index_search(c, q); });
      EXPECT_LT(own * 5, scan) << k.what << ": " << own << "k steps against " << scan << "k";
    }
  });
}

} // namespace
} // namespace lumora::db
