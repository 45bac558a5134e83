// Searching and paging the catalog: the filter's words, fields, dates, drives
// and folders, the four orders and the rows of a page.
#include "db/catalog_query.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/catalog.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "platform/volumes.hpp"
#include "processing/catalog/volume_identity.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempHome;

// Five assets on two drives: CARD (mounted in the test's mount table) and
// WORK (unplugged). A4 has no file at all.
class CatalogQuery : public ::testing::Test {
protected:
  CatalogQuery() {
    pool = DbPool::open(home / "lumora-local.db");
    auto w = pool->writer();
    Connection& c = w.conn();
    card = cat_volume_upsert(c, "3A1F-09C2", "CARD", "/media/ann/CARD", std::nullopt);
    work = cat_volume_upsert(c, "7777-WORK", "WORK", "/media/ann/WORK", std::nullopt);
    auto asset = [&](char h, std::optional<std::int64_t> capture, const char* column,
                     const char* value) {
      const auto id = cat_asset_insert(c, std::string(64, h), capture);
      if (column)
        execute(c, fmt::format("UPDATE cat_assets SET {} = ?1 WHERE id = ?2", column), {value, id});
      return id;
    };
    a1 = asset('1', 1000, "caption", "Red gate at dusk");
    a2 = asset('2', 2000, "keywords", R"(["red"])");
    execute(c, "UPDATE cat_assets SET title = 'gate' WHERE id = ?1", {a2});
    a3 = asset('3', std::nullopt, "title", "GateAX");
    a4 = asset('4', 3000, "caption", "ÉTÉ");
    a5 = asset('5', 2000, "people", R"(["Ann Lee"])");
    execute(c, "UPDATE cat_assets SET headline = 'GATE' WHERE id = ?1", {a5});
    cat_instance_upsert(c, a1, card, "Shoots/a1.jpg", "a1.jpg", 10, "original");
    cat_instance_upsert(c, a2, card, "shoots/a2.JPG", "a2.JPG", 20, "jpeg");
    cat_instance_upsert(c, a2, card, "shoots/a2.NEF", "a2.NEF", 30, "raw");
    cat_instance_upsert(c, a2, work, "copy/a2.NEF", "a2.NEF", 30, "raw");
    cat_instance_upsert(c, a3, work, "Shoots2/a3.jpg", "a3.jpg", 40, "original");
    cat_instance_upsert(c, a5, work, "top.jpg", "top.jpg", 50, "original");
    cat_derivative_upsert(c, a2, "preview", "/store/22-p.jpg", 5, 1024, 60);
    execute(c,
            "INSERT INTO cat_pending_edits (asset_id, field_id, label, tag, value) "
            "VALUES (?1, 'title', 'Title', 'XMP-dc:Title', 'x')",
            {a2});
  }

  std::vector<std::int64_t> ids(const std::string& filter_text) {
    const CatalogFilter f = parse_catalog_filter(filter_text);
    return pool->with_reader([&](Connection& c) {
      std::vector<std::int64_t> out;
      for (const CatalogListRow& r :
           catalog_query_page(c, f, processing::catalog::catalog_volumes_list(c)))
        out.push_back(r.asset_id);
      EXPECT_EQ(catalog_query_count(c, f), static_cast<std::int64_t>(out.size()));
      return out;
    });
  }

  TempHome home;
  std::unique_ptr<DbPool> pool;
  std::int64_t card = 0, work = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0;
};

TEST_F(CatalogQuery, FiltersAndOrders) {
  const std::string cardv = std::to_string(card), workv = std::to_string(work);
  struct Case {
    std::string filter; // without limit and offset unless the case is about them
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"{}", {a4, a5, a2, a1, a3}}, // capture time descending, ties by id, none last
      {R"({"text": "  "})", {a4, a5, a2, a1, a3}},
      {R"({"text": "-- & !"})", {a4, a5, a2, a1, a3}}, // punctuation only: no words
      {R"({"text": "red gate"})", {a2, a1}},           // both words, any places
      {R"({"text": "GATE"})", {a5, a2, a1, a3}},       // ASCII case folded
      {R"({"text": "été"})", {}},                      // other letters are not
      {R"({"text": "ÉTÉ"})", {a4}},
      {R"({"text": "a2.nef"})", {a2}},  // a file name counts for the free text
      {R"({"title": "Gate_X"})", {a3}}, // an underscore is any one character
      {R"({"title": "gate", "caption": "dusk"})", {}},
      {R"({"person": "ann"})", {a5}},
      {R"({"filename": "A2.NEF"})", {a2}},
      {R"({"date_from": 2000, "date_to": 2000})", {a5, a2}}, // bounds inclusive
      {R"({"date_from": 3000, "date_to": 1000})", {}},
      {R"({"date_to": 99999})", {a4, a5, a2, a1}}, // no capture time fails every bound
      {R"({"volume_id": )" + workv + "}", {a5, a2, a3}},
      {R"({"folder": "", "folder_volume_id": )" + workv + "}", {a5}},
      {R"({"folder": "Shoots", "folder_volume_id": )" + cardv + "}", {a1}},
      {R"({"folder": "shoots", "folder_volume_id": )" + cardv + "}", {a2}},
      {R"({"folder": "Shoots", "folder_volume_id": )" + workv + "}", {}}, // not Shoots2
      {R"({"folder": "Shoots"})", {a4, a5, a2, a1, a3}}, // no drive: no folder filter
      {R"({"sort": "capture-asc"})", {a1, a2, a5, a4, a3}},
      {R"({"sort": "filename-asc"})", {a4, a1, a2, a3, a5}}, // no file name first
      {R"({"sort": "filename-desc"})", {a5, a3, a2, a1, a4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::string f = c.filter;
    f.insert(1, f.size() > 2 ? R"("limit": 100, "offset": 0, )" : R"("limit": 100, "offset": 0)");
    EXPECT_EQ(ids(f), c.expected);
  }
}

TEST_F(CatalogQuery, LimitAndOffsetAreRaisedToTheirFloor) {
  struct Case {
    std::string filter;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {R"({"limit": 0, "offset": 0})", {a4}},      {R"({"limit": -3, "offset": 0})", {a4}},
      {R"({"limit": 2, "offset": -5})", {a4, a5}}, {R"({"limit": 2, "offset": 3})", {a1, a3}},
      {R"({"limit": 2, "offset": 5})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const CatalogFilter f = parse_catalog_filter(c.filter);
    std::vector<std::int64_t> got;
    pool->with_reader([&](Connection& conn) {
      for (const auto& r : catalog_query_page(conn, f, {}))
        got.push_back(r.asset_id);
      EXPECT_EQ(catalog_query_count(conn, f), 5);
    });
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(CatalogQuery, RowsNameTheirFileTheirDrivesAndWhetherOneIsConnected) {
  fs::create_directories(home / "dev");
  fs::create_directories(home / "by-uuid");
  lumora::testing::write_file(home / "dev" / "sdb1", "");
  fs::create_symlink(home / "dev" / "sdb1", home / "by-uuid" / "3A1F-09C2");
  platform::ScopedVolumeOverride mounted(
      {platform::parse_mountinfo(fmt::format("24 21 8:17 / /media/ann/CARD rw - vfat {} rw\n",
                                             (home / "dev" / "sdb1").string())),
       {"/media/ann"},
       home / "by-uuid",
       false});
  const CatalogFilter f = parse_catalog_filter(R"({"limit": 10, "offset": 0})");
  const auto rows = pool->with_reader([&](Connection& c) {
    return catalog_query_page(c, f, processing::catalog::catalog_volumes_list(c));
  });
  ASSERT_EQ(rows.size(), 5u);
  const CatalogListRow& none = rows[0]; // A4: no file
  EXPECT_EQ(none.filename, "");
  EXPECT_FALSE(none.online);
  EXPECT_TRUE(none.volumes.empty());
  const CatalogListRow& pair = rows[2]; // A2: on CARD twice and on WORK
  EXPECT_EQ(pair.asset_id, a2);
  EXPECT_EQ(pair.filename, "a2.NEF"); // the raw file is preferred
  EXPECT_TRUE(pair.online);
  EXPECT_EQ(pair.volumes, (std::vector<std::string>{"CARD", "WORK"}));
  EXPECT_EQ(pair.preview_path, "/store/22-p.jpg");
  EXPECT_EQ(pair.thumb_path, std::nullopt);
  EXPECT_EQ(pair.pending_edits, 1);
  EXPECT_EQ(pair.keywords, R"(["red"])");
  const CatalogListRow& unplugged = rows[1]; // A5: only on WORK, still listed
  EXPECT_FALSE(unplugged.online);
  EXPECT_EQ(unplugged.volumes, std::vector<std::string>{"WORK"});

  std::vector<std::string> keys;
  const json pair_json = to_json(pair);
  for (const auto& [k, v] : pair_json.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"asset_id", "filename", "capture_at", "rating", "width",
                                            "height", "thumb_path", "preview_path", "online",
                                            "volumes", "people", "keywords", "pending_edits"}));
}

// The trigram sets only name candidates; each filter must still give exactly the rows
// LIKE gives, read here by a plain LIKE statement over every asset. Among the assets are texts
// that pass a word's trigrams without holding the word (in two columns, or scattered in one),
// letters the index folds and LIKE does not, and enough "Dense" assets that a common word
// takes the page's own order.
class CatalogSearchIndex : public ::testing::Test {
protected:
  static constexpr int kDense = 10'050;

  CatalogSearchIndex() {
    pool = DbPool::open(home / "lumora-local.db");
    auto w = pool->writer();
    Connection& c = w.conn();
    card = cat_volume_upsert(c, "3A1F-09C2", "CARD", "/media/ann/CARD", std::nullopt);
    work = cat_volume_upsert(c, "7777-WORK", "WORK", "/media/ann/WORK", std::nullopt);
    struct Asset {
      const char* column;
      const char* value;
      const char* file; // on CARD under Shoots/, or none
    } assets[] = {
        {"caption", "Okafor scores at dusk", "IMG_0042.NEF"},
        {"people", R"(["Ana Okaforson"])", "IMGX0042.JPG"},
        {"title", "abcd", "red.jpg"}, // and cdef in its headline: every trigram of abcdef
        {"category", "SPO", "gate.jpg"},
        {"keywords", R"(["abcxbcd"])", nullptr}, // the trigrams of abcd, not abcd
        {"caption", "ÉTÉ in Zürich", "Été.JPG"},
        {"city", "\u212Aelvin", nullptr}, // the Kelvin sign, which the index folds to k
        {"creator", "Photographer 17", "shot 50% off.jpg"},
        {"event", "Cup Final", nullptr},
        {"location", R"(a 12" "print")", nullptr},
        {"personality", "Lee", "lee.tif"},
        {"supp_categories", "Red gate", nullptr},
        {nullptr, nullptr, "DSC_7781.ARW"},
    };
    std::int64_t n = 0;
    for (const Asset& a : assets) {
      ++n;
      const auto id = cat_asset_insert(c, fmt::format("{:064}", n), 1000 + n);
      if (a.column)
        execute(c, fmt::format("UPDATE cat_assets SET {} = ?1 WHERE id = ?2", a.column),
                {a.value, id});
      if (a.file)
        cat_instance_upsert(c, id, n % 2 ? card : work, fmt::format("Shoots/{}", a.file), a.file, 1,
                            "original");
    }
    execute(c, "UPDATE cat_assets SET headline = 'cdef' WHERE id = 3");
    execute(c, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < {}) INSERT INTO cat_assets (content_hash, capture_at, caption) "
                           "SELECT printf('d%063d', i), 5000 + i % 300, 'Dense crowd ' || (i % 97) "
                           "FROM n",
                           kDense));
  }

  // The filter's assets by LIKE alone, in capture order, at most `limit`.
  std::vector<std::int64_t> by_like(const CatalogFilter& f, std::int64_t limit) {
    std::string sql = "SELECT a.id FROM cat_assets a WHERE 1=1";
    Params params;
    auto like = [&](const std::string& word, std::initializer_list<const char*> columns,
                    bool files) {
      params.add("%" + word + "%");
      const auto n = params.size();
      std::string tests = files ? fmt::format("EXISTS (SELECT 1 FROM cat_file_instances i WHERE "
                                              "i.asset_id = a.id AND i.filename LIKE ?{})",
                                              n)
                                : "0";
      for (const char* column : columns)
        tests += fmt::format(" OR a.{} LIKE ?{}", column, n);
      sql += " AND (" + tests + ")";
    };
    auto words = [](const std::optional<std::string>& v) {
      return v ? catalog_search_words(*v) : std::vector<std::string>{};
    };
    for (const auto& w : words(f.text))
      like(w,
           {"people", "keywords", "caption", "headline", "title", "city", "state", "location",
            "creator", "event", "category", "supp_categories", "personality"},
           true);
    for (const auto& w : words(f.person))
      like(w, {"people", "personality"}, false);
    for (const auto& w : words(f.caption))
      like(w, {"caption", "headline"}, false);
    for (const auto& w : words(f.place))
      like(w, {"city", "state", "location"}, false);
    for (const auto& w : words(f.keyword))
      like(w, {"keywords"}, false);
    for (const auto& w : words(f.title))
      like(w, {"title"}, false);
    for (const auto& w : words(f.creator))
      like(w, {"creator"}, false);
    for (const auto& w : words(f.event))
      like(w, {"event"}, false);
    for (const auto& w : words(f.filename))
      like(w, {}, true);
    if (f.volume_id) {
      params.add(*f.volume_id);
      sql += fmt::format(" AND a.id IN (SELECT asset_id FROM cat_file_instances WHERE volume_id "
                         "= ?{})",
                         params.size());
    }
    params.add(limit);
    sql += fmt::format(" ORDER BY a.capture_at DESC, a.id DESC LIMIT ?{}", params.size());
    return pool->with_reader([&](Connection& c) {
      return query_list(c, sql, params, [](const Row& r) { return r.get<std::int64_t>(0); });
    });
  }

  // The filter's first page and its count are LIKE's, and LIKE finds `rows` assets.
  void expect_as_like(const std::string& filter, std::size_t rows) {
    SCOPED_TRACE(filter);
    std::string text = filter;
    text.insert(1, R"("limit": 100, "offset": 0, )");
    const CatalogFilter f = parse_catalog_filter(text);
    const auto want = by_like(f, 100);
    EXPECT_EQ(by_like(f, kDense * 2).size(), rows);
    pool->with_reader([&](Connection& conn) {
      std::vector<std::int64_t> got;
      for (const CatalogListRow& r : catalog_query_page(conn, f, {}))
        got.push_back(r.asset_id);
      EXPECT_EQ(got, want);
      EXPECT_EQ(catalog_query_count(conn, f), static_cast<std::int64_t>(rows));
    });
  }

  TempHome home;
  std::unique_ptr<DbPool> pool;
  std::int64_t card = 0, work = 0;
};

TEST_F(CatalogSearchIndex, EveryFilterGivesTheRowsAndTheCountOfLike) {
  const std::string cardv = std::to_string(card);
  struct Case {
    std::string filter;
    std::size_t rows; // how many LIKE finds, so a case cannot pass by finding nothing
  } cases[] = {
      {R"({"text": "okafor"})", 2}, // inside a word, either case
      {R"({"text": "OKAFORSON"})", 1},
      {R"({"text": "kafo"})", 2},
      {R"({"text": "abcdef"})", 0}, // its trigrams are in two columns
      {R"({"text": "abcd"})", 1},   // and scattered in a third
      {R"({"text": "été"})", 0},    // LIKE folds ASCII only
      {R"({"text": "ÉTÉ"})", 1},
      {R"({"text": "Été.jpg"})", 1},
      {R"({"text": "kelvin"})", 0},
      {R"({"text": "\u212Aelvin"})", 1},
      {R"({"text": "zürich"})", 1},
      {R"({"text": "17"})", 105}, // too short for a trigram: every row is read
      {R"({"text": "e"})", kDense + 7},
      {R"({"text": "ab cdef"})", 1},         // a short word beside one the index answers
      {R"({"text": "red gate"})", 1},        // two words in one text
      {R"({"text": "okafor img_0042"})", 2}, // and in a text and a file name
      {R"({"text": "12\""})", 1},            // a quote is a character like any other
      {R"({"text": "\"print\""})", 1},
      {R"({"text": "img_0042"})", 2}, // the underscore stays LIKE's one character
      {R"({"text": "50%"})", 105},    // and the percent sign its any run: 50% reads as 50
      {R"({"text": "a%c"})", 3},
      {R"({"text": "dsc_7781.arw"})", 1},
      {R"({"text": "oka\u0000for"})", 0}, // the index cannot read a NUL; LIKE alone decides
      {R"({"filename": "0042"})", 2},
      {R"({"filename": "okafor"})", 0}, // the texts are not file names
      {R"({"person": "okafor"})", 1},
      {R"({"person": "lee"})", 1},
      {R"({"caption": "cdef"})", 1},
      {R"({"place": "gate"})", 0},
      {R"({"text": "dense"})", kDense}, // common: the page walks the capture order
      {R"({"text": "dense 42"})", kDense / 97 + 1},
      {R"({"text": "dense crowd 96"})", kDense / 97},
      {R"({"caption": "crowd", "text": "okafor"})", 0},
      {R"({"text": "okafor", "volume_id": )" + cardv + "}", 1},
      {R"({"text": "gate", "volume_id": )" + cardv + "}", 0},
      {R"({"text": "shoots"})", 0}, // a folder is not a file name
  };
  for (const Case& c : cases)
    expect_as_like(c.filter, c.rows);
}

// Words each on hundreds of assets and together on a few take the candidates of all their
// trigrams at once; an asset must still be found when one word is only in its file name, or
// the two are in different texts, and not when the trigrams are there without the words.
TEST_F(CatalogSearchIndex, WordsTogetherGiveTheRowsAndTheCountOfLike) {
  {
    auto w = pool->writer();
    Connection& c = w.conn();
    execute(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
               "INSERT INTO cat_assets (content_hash, capture_at, caption, title) SELECT "
               "printf('w%063d', i), 9000 + i, CASE WHEN i % 2 THEN 'Quartz field' ELSE 'Mango "
               "field' END, CASE WHEN i % 3 THEN 'round ' || i ELSE 'final ' || i END FROM n");
    struct Asset {
      const char* caption;
      const char* title;
      const char* file;
    } assets[] = {
        {"Quartz and Mango", "round 1", nullptr},
        {"Quartz at dawn", "final", "MANGO_01.JPG"}, // one word in a file name only
        {"Quartz", "Mango", nullptr},                // in two texts
        {"Quar tzx artz", "mang ango", nullptr},     // every trigram, neither word
        {"mango", "Quartz round", "quartz.jpg"},
    };
    std::int64_t n = 0;
    for (const Asset& a : assets) {
      ++n;
      const auto id = cat_asset_insert(c, fmt::format("x{:063}", n), 20000 + n);
      execute(c, "UPDATE cat_assets SET caption = ?1, title = ?2 WHERE id = ?3",
              {a.caption, a.title, id});
      if (a.file)
        cat_instance_upsert(c, id, card, fmt::format("Shoots/{}", a.file), a.file, 1, "original");
    }
  }
  struct Case {
    std::string filter;
    std::size_t rows;
  } cases[] = {
      {R"({"text": "quartz mango"})", 4},
      {R"({"text": "mango quartz field"})", 0},
      {R"({"text": "quartz round"})", 202},
      {R"({"text": "round 1"})", 130}, // a short word beside a common one
      {R"({"caption": "quartz", "title": "mango"})", 1},
      {R"({"caption": "mango", "title": "quartz"})", 1},
      {R"({"caption": "quartz", "text": "mango"})", 3},
      {R"({"caption": "quartz", "filename": "mango"})", 1},
      {R"({"title": "final 1"})", 66},
      {R"({"title": "final", "caption": "field"})", 200},
  };
  for (const Case& c : cases)
    expect_as_like(c.filter, c.rows);
}

// A drive's page in capture order first looks among the head of the order; what it gives must
// be the page of the whole order, in either direction and at any offset, whether the head
// holds all of the page (a drive with a seventh of the assets), part of it or none (a drive of
// a few early assets, a word only on the oldest ones), ties of capture time included; and the
// words beside stay as they were.
TEST_F(CatalogSearchIndex, APageFromTheHeadOfTheOrderIsThePageOfTheWholeOrder) {
  {
    auto w = pool->writer();
    Connection& c = w.conn();
    execute(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24000) "
               "INSERT INTO cat_assets (content_hash, capture_at, caption) SELECT "
               "printf('f%063d', i), 100000 + i / 3, CASE WHEN i % 4 THEN 'Filler' ELSE 'Filler "
               "spread' END FROM n");
    execute(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10500) "
               "INSERT INTO cat_assets (content_hash, capture_at, caption) SELECT "
               "printf('t%063d', i), CASE WHEN i % 50 THEN 1 + i / 2 END, 'Tango' FROM n");
    execute(c,
            "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) SELECT id, "
            "?1, 'Day/' || id || '.jpg', id || '.jpg' FROM cat_assets WHERE id % 7 = 0 AND "
            "content_hash NOT LIKE '0%'",
            {work});
    execute(c, "ANALYZE");
  }
  const std::string cardv = std::to_string(card), workv = std::to_string(work);
  struct Case {
    std::string filter;
    std::string where; // the same filter in plain SQL
  } cases[] = {
      {R"("volume_id": )" + workv,
       "a.id IN (SELECT asset_id FROM cat_file_instances WHERE volume_id = " + workv + ")"},
      {R"("volume_id": )" + cardv,
       "a.id IN (SELECT asset_id FROM cat_file_instances WHERE volume_id = " + cardv + ")"},
      {R"("text": "tango")", "a.caption LIKE '%tango%'"},
      {R"("text": "spread")", "a.caption LIKE '%spread%'"},
      {R"("caption": "tango", "volume_id": )" + workv,
       "a.caption LIKE '%tango%' AND a.id IN (SELECT asset_id FROM cat_file_instances WHERE "
       "volume_id = " +
           workv + ")"},
  };
  const std::pair<const char*, const char*> orders[] = {
      {"capture-desc", "a.capture_at DESC, a.id DESC"},
      {"capture-asc", "a.capture_at ASC NULLS LAST, a.id ASC"},
  };
  for (const Case& c : cases)
    for (const auto& [sort, order] : orders)
      for (const int offset : {0, 150, 300, 5000}) {
        const std::string text = fmt::format(R"({{"limit": 100, "offset": {}, "sort": "{}", {}}})",
                                             offset, sort, c.filter);
        SCOPED_TRACE(text);
        const CatalogFilter f = parse_catalog_filter(text);
        pool->with_reader([&](Connection& conn) {
          const auto want = query_list(
              conn,
              fmt::format("SELECT a.id FROM cat_assets a WHERE {} ORDER BY {} LIMIT 100 OFFSET {}",
                          c.where, order, offset),
              {}, [](const Row& r) { return r.get<std::int64_t>(0); });
          std::vector<std::int64_t> got;
          for (const CatalogListRow& r : catalog_query_page(conn, f, {}))
            got.push_back(r.asset_id);
          EXPECT_EQ(got, want);
          EXPECT_EQ(catalog_query_count(conn, f),
                    query_scalar<std::int64_t>(
                        conn, fmt::format("SELECT COUNT(*) FROM cat_assets a WHERE {}", c.where)));
        });
      }
}

// Every writer's change reaches the trigram sets: a text set, changed and cleared, a file
// added, renamed and removed, and an asset removed with its files.
TEST_F(CatalogSearchIndex, ChangesAreFoundAtOnce) {
  auto count = [&](const std::string& filter) {
    const CatalogFilter f = parse_catalog_filter(R"({"limit": 1, "offset": 0, )" + filter + "}");
    return pool->with_reader([&](Connection& c) { return catalog_query_count(c, f); });
  };
  auto write = [&](const std::string& sql) {
    auto w = pool->writer();
    execute(w.conn(), sql);
  };
  EXPECT_EQ(count(R"("text": "quokka")"), 0);
  write("UPDATE cat_assets SET title = 'Quokka' WHERE id = 9");
  EXPECT_EQ(count(R"("text": "quokka")"), 1);
  write("UPDATE cat_assets SET title = 'Wombat', rating = 3 WHERE id = 9");
  EXPECT_EQ(count(R"("text": "quokka")"), 0);
  EXPECT_EQ(count(R"("text": "wombat")"), 1);
  write("UPDATE cat_assets SET title = NULL WHERE id = 9");
  EXPECT_EQ(count(R"("text": "wombat")"), 0);
  {
    auto w = pool->writer();
    cat_instance_upsert(w.conn(), 9, card, "x/Numbat.jpg", "Numbat.jpg", 1, "original");
  }
  EXPECT_EQ(count(R"("filename": "numbat")"), 1);
  write("UPDATE cat_file_instances SET filename = 'Bilby.jpg' WHERE filename = 'Numbat.jpg'");
  EXPECT_EQ(count(R"("filename": "numbat")"), 0);
  EXPECT_EQ(count(R"("filename": "bilby")"), 1);
  write("DELETE FROM cat_file_instances WHERE filename = 'Bilby.jpg'");
  EXPECT_EQ(count(R"("filename": "bilby")"), 0);
  write("DELETE FROM cat_assets WHERE id = 1"); // its file goes with it
  EXPECT_EQ(count(R"("text": "okafor")"), 1);
  EXPECT_EQ(count(R"("filename": "img_0042")"), 1);
  auto w = pool->writer();
  for (const char* table : {"cat_assets_fts", "cat_file_names_fts"})
    EXPECT_NO_THROW(execute(
        w.conn(), fmt::format("INSERT INTO {0}({0}, rank) VALUES ('integrity-check', 1)", table)))
        << table;
}

// A common word's page walks the capture order; once the walk is expected to pass many more
// assets than the word's candidates (the pages deep into "dense", or a large one), it tests
// the assets against those first. Either way the rows are those LIKE gives.
TEST_F(CatalogSearchIndex, ACommonWordPagesAlikeWithAndWithoutItsCandidates) {
  for (const auto& [limit, offset] : std::vector<std::pair<int, int>>{
           {100, 0}, {100, 5000}, {2000, 0}, {100, 9990}, {3000, 9000}}) {
    SCOPED_TRACE(fmt::format("limit {} offset {}", limit, offset));
    const CatalogFilter f = parse_catalog_filter(
        fmt::format(R"({{"limit": {}, "offset": {}, "text": "dense"}})", limit, offset));
    const auto all = by_like(f, kDense * 2);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kDense));
    const std::vector<std::int64_t> want(all.begin() + std::min(offset, kDense),
                                         all.begin() + std::min(offset + limit, kDense));
    pool->with_reader([&](Connection& conn) {
      std::vector<std::int64_t> got;
      for (const CatalogListRow& r : catalog_query_page(conn, f, {}))
        got.push_back(r.asset_id);
      EXPECT_EQ(got, want);
    });
  }
}

// One drive's page walks the capture order when the drive holds the photos the order
// starts with, and reads the drive whole otherwise; either way it is the drive's assets in
// that order, ties broken by id and assets without a capture time at the end; and its count
// is the count of the drive's assets.
TEST_F(CatalogSearchIndex, ADrivePageIsTheSameWhetherItWalksOrReadsTheDrive) {
  std::int64_t fresh = 0;
  {
    auto w = pool->writer();
    Connection& c = w.conn();
    fresh = cat_volume_upsert(c, "9999-NEW", "NEW", "/media/ann/NEW", std::nullopt);
    // The newest assets, two by two on one capture time, and a few with none.
    for (int i = 0; i < 40; ++i) {
      const auto id = cat_asset_insert(c, fmt::format("n{:063}", i), std::nullopt);
      if (i % 10 != 9)
        execute(c, "UPDATE cat_assets SET capture_at = ?1 WHERE id = ?2", {9000 + i / 2, id});
      cat_instance_upsert(c, id, fresh, fmt::format("N/{}.jpg", i), fmt::format("{}.jpg", i), 1,
                          "original");
      if (i % 4 == 0) // a RAW beside some
        cat_instance_upsert(c, id, fresh, fmt::format("N/{}.nef", i), fmt::format("{}.nef", i), 1,
                            "raw");
      if (i % 3 == 0) // some on two drives
        cat_instance_upsert(c, id, work, fmt::format("W/{}.jpg", i), fmt::format("{}.jpg", i), 1,
                            "original");
    }
  }
  struct Case {
    std::int64_t volume;
    const char* sort;
    int limit, offset;
  } cases[] = {
      {fresh, "capture-desc", 5, 0}, // the newest drive: the walk
      {fresh, "capture-desc", 4, 30},
      {fresh, "capture-asc", 5, 0}, // its newest photos come last: read whole
      {work, "capture-asc", 2, 0},  // the oldest photos are on CARD and WORK: the walk
      {card, "capture-asc", 2, 1},
      {work, "capture-desc", 5, 0},   // it shares a third of the newest: the walk
      {card, "capture-desc", 100, 0}, // read whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("drive {} {} limit {} offset {}", c.volume, c.sort, c.limit, c.offset));
    const CatalogFilter f = parse_catalog_filter(
        fmt::format(R"({{"limit": {}, "offset": {}, "volume_id": {}, "sort": "{}"}})", c.limit,
                    c.offset, c.volume, c.sort));
    const std::string order = std::string(c.sort) == "capture-desc"
                                  ? "a.capture_at DESC, a.id DESC"
                                  : "a.capture_at ASC NULLS LAST, a.id ASC";
    pool->with_reader([&](Connection& conn) {
      const auto want = query_list(
          conn,
          fmt::format("SELECT a.id FROM cat_assets a WHERE a.id IN (SELECT asset_id FROM "
                      "cat_file_instances WHERE volume_id = ?1) ORDER BY {} LIMIT ?2 OFFSET ?3",
                      order),
          {c.volume, c.limit, c.offset}, [](const Row& r) { return r.get<std::int64_t>(0); });
      ASSERT_FALSE(want.empty());
      std::vector<std::int64_t> got;
      for (const CatalogListRow& r : catalog_query_page(conn, f, {}))
        got.push_back(r.asset_id);
      EXPECT_EQ(got, want);
      // Counted from the drive's index, an asset on it twice once.
      EXPECT_EQ(catalog_query_count(conn, f),
                query_scalar<std::int64_t>(conn,
                                           "SELECT COUNT(*) FROM cat_assets WHERE id IN (SELECT "
                                           "asset_id FROM cat_file_instances WHERE volume_id = ?1)",
                                           {c.volume}));
    });
  }
}

TEST(CatalogSearchWords, SplitAtUnicodeSpaceAndKeepWordsWithALetterOrDigit) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"red  gate", {"red", "gate"}},
      {"red\u3000gate\u00a0", {"red", "gate"}}, // ideographic and no-break spaces
      {"-- & o'neil #23 ...", {"o'neil", "#23"}},
      {"Zürich ½", {"Zürich", "½"}},
      {"50%", {"50%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(catalog_search_words(c.text), c.words);
  }
}

TEST(CatalogFilterReader, RefusesWhatCannotBeAFilter) {
  struct Case {
    const char* text;
    const char* error; // empty: accepted
  } cases[] = {
      {R"({"limit": 5, "offset": 0, "sort": "filename-asc", "other": [1]})", ""},
      {R"({"limit": 5, "offset": 0, "text": null, "volume_id": null})", ""},
      {R"({"limit": 5, "offset": 0, "text": "a", "text": "b"})",
       "duplicate field `text` at line 1 column 45"},
      {R"({"limit": 5, "offset": 0, "sort": null})",
       "invalid type: null, expected one of `capture-desc`, `capture-asc`, `filename-asc`, "
       "`filename-desc` at line 1 column 38"},
      {R"({"limit": 5, "offset": 0, "sort": "newest"})",
       "unknown variant `newest`, expected one of `capture-desc`, `capture-asc`, `filename-asc`, "
       "`filename-desc` at line 1 column 42"},
      {R"({"limit": 1.5, "offset": 0})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 13"},
      {R"({"limit": 9223372036854775808, "offset": 0})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {R"({"limit": 5})", "missing field `offset` at line 1 column 12"},
      {R"({"offset": 5})", "missing field `limit` at line 1 column 13"},
      {R"({"limit": 5, "offset": 0, "date_from": "2024"})",
       "invalid type: string \"2024\", expected i64 at line 1 column 45"},
      {R"({"limit": 5, "offset": 0, "folder": 3})",
       "invalid type: integer `3`, expected a string at line 1 column 37"},
      {R"([5, 0])", "invalid type: sequence, expected struct CatalogFilter at line 1 column 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const CatalogFilter f = parse_catalog_filter(c.text);
      EXPECT_STREQ(c.error, "");
      EXPECT_EQ(f.limit, 5);
    } catch (const CatalogFilterError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  const CatalogFilter big =
      parse_catalog_filter(R"({"limit": 9223372036854775807, "offset": -9223372036854775808})");
  EXPECT_EQ(big.limit, INT64_MAX);
  EXPECT_EQ(big.offset, INT64_MIN);
}

} // namespace
} // namespace lumora::db
