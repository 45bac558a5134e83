// The index search over a generated index large enough for every plan: it must
// answer what a LIKE test over every row answers, and read far fewer rows.
#include <sqlite3.h>

#include <gtest/gtest.h>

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
    sql += fmt::format(" ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?{}", p.size() + 1);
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

  TempDir dir;
  std::unique_ptr<DbPool> pool;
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
      {"no limit left", "ava", {}, {}, {}, {}, 0},
      {"nothing set", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    IndexSearch q;
    q.anywhere = c.anywhere;
    q.columns = c.columns;
    q.folder_range = c.folder;
    q.date_from = c.from;
    q.date_to = c.to;
    q.limit = c.limit;
    const auto want = reference(q);
    EXPECT_EQ(search(q), want) << c.what;
    const bool answers_nothing = c.limit == 0 || c.what == "a word found nowhere" ||
                                 c.what == "a folder with no photos" ||
                                 c.what == "one column, the text is in another";
    EXPECT_EQ(want.empty(), answers_nothing) << c.what << ": the case shows nothing";
  }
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
      IndexSearch q;
      q.anywhere = k.anywhere;
      q.columns = k.columns;
      q.folder_range = k.folder;
      q.date_from = k.from;
      q.date_to = k.to;
      q.limit = k.limit;
      const std::int64_t own = steps_of(c, [&] { photo_index_search(c, q); });
      EXPECT_LT(own * 5, scan) << k.what << ": " << own << "k steps against " << scan << "k";
    }
  });
}

} // namespace
} // namespace lumora::db
