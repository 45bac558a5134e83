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
