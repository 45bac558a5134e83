// The queue of metadata edits: each saved field shows in the catalog at once
// and waits as one row per asset and field; the conversions into the asset's
// columns; the list, the counts and discarding.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/catalog/catalog.hpp"
#include "db/catalog.hpp"

namespace lumora {
namespace {

using std::int64_t;
using std::string;

// Runs the catalog commands by name against a test database that holds one volume. A test inserts
// bare assets, saves edits through catalog_save_edits and then reads two places with SQL: the
// cat_assets column that shows the value, and the cat_pending_edits row that waits. Each helper
// that touches the database takes the writer in a scope of its own, so it is given back before the
// next command or helper runs. Statuses, times and errors that no command here would produce are
// written straight into the queue's rows.
class CatalogEdits : public testing::CommandDbTest {
protected:
  CatalogEdits() : CommandDbTest(register_catalog) {
    auto w = h.app.db->writer();
    card = db::cat_volume_upsert(w.conn(), "3A1F-09C2", "CARD", "/media/ann/CARD", std::nullopt);
  }

  // The hash is one character repeated 64 times, so a test picks another letter for each asset.
  // updated_at is put back to a fixed old time; a later change of it shows that a save touched the
  // row.
  int64_t asset(char hash, std::optional<int64_t> meta_mtime = std::nullopt) {
    auto w = h.app.db->writer();
    const int64_t id = db::cat_asset_insert(w.conn(), string(64, hash), std::nullopt);
    db::execute(w.conn(),
                "UPDATE cat_assets SET meta_mtime = ?1, updated_at = '2000-01-01 00:00:00' "
                "WHERE id = ?2",
                {meta_mtime, id});
    return id;
  }
  // The file name is what follows the last slash. Without a slash rfind gives npos, and npos + 1
  // wraps to 0, so the whole path is the name.
  void copy(int64_t asset_id, const string& rel, const string& role) {
    auto w = h.app.db->writer();
    db::cat_instance_upsert(w.conn(), asset_id, card, rel, rel.substr(rel.rfind('/') + 1), 1, role);
  }

  // Label and tag are built from the field id, so a queued row shows that each went into its own
  // column.
  static json edit(const string& field_id, const json& value) {
    return {{"field_id", field_id},
            {"label", "L " + field_id},
            {"tag", "XMP-x:" + field_id},
            {"value", value},
            {"is_list", false}};
  }
  // Answers the number of queued rows after the save, not the number of edits sent.
  json save(int64_t asset_id, const json& edits) {
    return ok("catalog_save_edits", {{"assetId", asset_id}, {"edits", edits}});
  }
  // The column as an SQL literal: NULL, 'text' or a number.
  string column(int64_t asset_id, const string& name) {
    // quote() keeps the types apart: the text 4 reads as '4' in quotes and the number 4 without.
    // The name is formatted into the statement because SQL cannot bind a column name.
    return text(fmt::format("SELECT quote({}) FROM cat_assets WHERE id = ?1", name), {asset_id});
  }
  string text(const string& sql, const db::Params& params = {}) {
    auto w = h.app.db->writer();
    return db::query_scalar<string>(w.conn(), sql, params);
  }

  int64_t card = 0;
};

// The edits are taken in order: headline is stored, caption stops the save, and city behind it is
// not reached. caption is a column of cat_assets but no field id; the field that fills it is
// description.
TEST_F(CatalogEdits, AnUnknownFieldStopsTheSaveAndKeepsTheEditsBeforeIt) {
  const int64_t a = asset('a');
  const string answer =
      err("catalog_save_edits",
          {{"assetId", a},
           {"edits",
            json::array({edit("headline", "Final"), edit("caption", "x"), edit("city", "Bern")})}});
  EXPECT_EQ(answer, "unknown editable field: caption");
  EXPECT_EQ(column(a, "headline"), "'Final'");
  EXPECT_EQ(column(a, "city"), "NULL");
  EXPECT_NE(column(a, "updated_at"), "'2000-01-01 00:00:00'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_pending_edits"), 1);
  // The queue holds the value as JSON text, hence the double quotes around Final here and none in
  // the column.
  EXPECT_EQ(text("SELECT field_id || '|' || tag || '|' || label || '|' || value || '|' || status "
                 "FROM cat_pending_edits"),
            "headline|XMP-x:headline|L headline|\"Final\"|waiting");
}

TEST_F(CatalogEdits, AnAssetNotInTheCatalogWritesNothing) {
  // No asset has been inserted yet, so the lookup of 99 finds no row and its error is the answer.
  EXPECT_EQ(
      err("catalog_save_edits", {{"assetId", 99}, {"edits", json::array({edit("city", "x")})}}),
      "Query returned no rows");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_pending_edits"), 0);
  const int64_t a = asset('a');
  // An empty list is valid for an asset that exists, and 0 is the size of the still empty queue.
  EXPECT_EQ(save(a, json::array()), 0);
}

TEST_F(CatalogEdits, ASecondSaveOfAFieldReplacesItsOneQueuedRow) {
  for (const char* before : {"waiting", "conflict", "failed", "approved"}) {
    SCOPED_TRACE(before);
    // Each round starts with a new asset, so the row and the counts of the previous status play no
    // part.
    db::execute(h.app.db->writer().conn(), "DELETE FROM cat_assets");
    const int64_t a = asset('a', 100);
    EXPECT_EQ(save(a, json::array({edit("keywords", "one"), edit("city", "Bern")})), 2);
    // An old time and an error are planted in both rows, so that the second save has something to
    // clear in the row it replaces.
    db::execute(h.app.db->writer().conn(),
                "UPDATE cat_pending_edits SET status = ?1, error = 'ExifTool unavailable', "
                "created_at = '2000-01-01 00:00:00'",
                {before});
    // The file's time moves from 100 to 200 between the saves. The replaced row must carry 200 as
    // its base_mtime, not the 100 of the first save.
    db::execute(h.app.db->writer().conn(), "UPDATE cat_assets SET meta_mtime = 200");
    json second = edit("keywords", json::array({"two", "three"}));
    second["label"] = "Keywords";
    second["is_list"] = true;
    // One edit is sent but the answer is 2: the city row still counts, whatever its status.
    EXPECT_EQ(save(a, json::array({second})), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cat_pending_edits WHERE field_id = 'keywords'"), 1);
    // error goes through quote() because joining a NULL with || would make the whole result NULL.
    EXPECT_EQ(text("SELECT value || '|' || label || '|' || is_list || '|' || base_mtime || '|' || "
                   "status || '|' || quote(error) FROM cat_pending_edits WHERE field_id = "
                   "'keywords'"),
              R"(["two","three"]|Keywords|1|200|waiting|NULL)");
    EXPECT_NE(text("SELECT created_at FROM cat_pending_edits WHERE field_id = 'keywords'"),
              "2000-01-01 00:00:00");
    // The other field keeps its own state.
    EXPECT_EQ(text("SELECT status FROM cat_pending_edits WHERE field_id = 'city'"), before);
    EXPECT_EQ(column(a, "keywords"), R"('["two","three"]')");
  }
}

// One value sent for a field and what its column then holds. Field and column can differ in name:
// description fills caption, persons fills people, sublocation fills location.
struct Conversion {
  string field_id;
  json value;
  string column;
  string stored; // quote() of the column
};

// Text fields are trimmed, Unicode spaces included, and a blank or non-text value gives NULL. A
// list sent to a text field is trimmed, loses its empty parts and is joined: " Cup ", "" and
// "Final" give Cup, Final. List fields are stored as a JSON array: a string is split at its
// commas, so " a,, b " gives a and b, and an array keeps only its non-empty strings.
TEST_F(CatalogEdits, EachFieldLandsInItsColumnConverted) {
  // A rating is taken only as a whole number: 2.5, "4" and null give 0, as does -1, while 7 passes
  // unchanged. A colour label keeps its leading space, unlike the other text fields, and only an
  // empty or null one gives NULL.
  const std::vector<Conversion> cases = {
      {"description", "  Goal!\n", "caption", "'Goal!'"},
      {"description", "     ", "caption", "NULL"},
      {"description", "\u00a0Final\u3000", "caption", "'Final'"},
      {"headline", 5, "headline", "NULL"},
      {"title_object_name", json::array({" Cup ", "", "Final"}), "title", "'Cup, Final'"},
      {"event", "Derby", "event", "'Derby'"},
      {"city", "Bern", "city", "'Bern'"},
      {"state", "BE", "state", "'BE'"},
      {"sublocation", "Wankdorf", "location", "'Wankdorf'"},
      {"creator", json::array({"Ann Lee", " Bo Chen "}), "creator", "'Ann Lee, Bo Chen'"},
      {"creator", json::array(), "creator", "NULL"},
      {"iptc_category", "SPO", "category", "'SPO'"},
      {"supp_categories", "football, derby", "supp_categories", R"('["football","derby"]')"},
      {"keywords", " a,, b ", "keywords", R"('["a","b"]')"},
      {"keywords", json::array({"x", 3, " y ", ""}), "keywords", R"('["x","y"]')"},
      {"keywords", json::array(), "keywords", "NULL"},
      {"keywords", json::object(), "keywords", "NULL"},
      {"persons", "Ann Lee,Bo Chen", "people", R"('["Ann Lee","Bo Chen"]')"},
      {"personality", json::array({"Ann"}), "personality", R"('["Ann"]')"},
      {"rating", 3, "rating", "3"},
      {"rating", 0, "rating", "0"},
      {"rating", -1, "rating", "0"},
      {"rating", 7, "rating", "7"},
      {"rating", 2.5, "rating", "0"},
      {"rating", "4", "rating", "0"},
      {"rating", nullptr, "rating", "0"},
      {"color_label", " Red", "color_label", "' Red'"},
      {"color_label", "", "color_label", "NULL"},
      {"color_label", nullptr, "color_label", "NULL"},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.field_id + " " + c.value.dump());
    db::execute(h.app.db->writer().conn(), "DELETE FROM cat_assets");
    const int64_t a = asset('a');
    // A value the column will not take must not survive from an earlier save.
    db::execute(h.app.db->writer().conn(),
                fmt::format("UPDATE cat_assets SET {} = 1 WHERE id = ?1", c.column), {a});
    EXPECT_EQ(save(a, json::array({edit(c.field_id, c.value)})), 1);
    EXPECT_EQ(column(a, c.column), c.stored);
    // Queued as it came, before any conversion.
    EXPECT_EQ(text("SELECT value FROM cat_pending_edits"), c.value.dump());
  }
}

TEST_F(CatalogEdits, TheListNamesThePreferredCopyNewestFirst) {
  const int64_t bare = asset('a');
  const int64_t pair = asset('b');
  // The JPEG is added first, so the raw file's name in the list cannot come from the order of
  // insertion.
  copy(pair, "DCIM/IMG_1.JPG", "jpeg");
  copy(pair, "DCIM/IMG_1.NEF", "raw");
  const int64_t single = asset('c');
  copy(single, "DCIM/IMG_2.JPG", "jpeg");
  save(bare, json::array({edit("city", "Bern")}));
  save(pair, json::array({edit("city", "Thun"), edit("rating", 4)}));
  save(single, json::array({edit("event", "Derby")}));
  // Every row first gets the same second, then the event edit is moved an hour later. That puts
  // event on top and leaves the other three to be ordered by id.
  db::execute(h.app.db->writer().conn(),
              "UPDATE cat_pending_edits SET created_at = '2026-12-20 08:00:00'");
  db::execute(h.app.db->writer().conn(),
              "UPDATE cat_pending_edits SET created_at = '2026-12-20 09:00:00', status = "
              "'conflict', error = 'changed' WHERE field_id = 'event'");

  const json list = ok("catalog_pending_list");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["filename"], "IMG_2.JPG");
  EXPECT_EQ(list[0]["status"], "conflict");
  EXPECT_EQ(list[0]["error"], "changed");
  // The same second: by descending id.
  EXPECT_EQ(list[1]["field_id"], "rating");
  // The list passes on the stored JSON text, so the rating is the string 4 and not a number.
  EXPECT_EQ(list[1]["value"], "4");
  EXPECT_EQ(list[1]["filename"], "IMG_1.NEF");
  EXPECT_EQ(list[2]["filename"], "IMG_1.NEF");
  EXPECT_EQ(list[3]["asset_id"], bare);
  // An asset without a copy has an empty file name, whereas a missing error is null.
  EXPECT_EQ(list[3]["filename"], "");
  EXPECT_EQ(list[3]["error"], nullptr);
  std::vector<string> keys;
  for (const auto& [key, v] : list[3].items())
    keys.push_back(key);
  // The order of the keys is compared too, so the json type has to keep them as they were
  // inserted.
  EXPECT_EQ(keys, (std::vector<string>{"id", "asset_id", "filename", "field_id", "label", "value",
                                       "status", "error", "source", "created_at"}));
  // No edit sent here names a source; desktop is what a row gets without one.
  EXPECT_EQ(list[3]["source"], "desktop");
}

TEST_F(CatalogEdits, CountsPutApprovedEditsUnderWaiting) {
  EXPECT_EQ(ok("catalog_pending_count"), json::parse(R"({"waiting":0,"conflicts":0,"failed":0})"));
  const int64_t a = asset('a');
  save(a, json::array({edit("city", "x"), edit("state", "x"), edit("event", "x"),
                       edit("headline", "x"), edit("rating", 1)}));
  // city and rating fall to the ELSE and stay waiting. With the approved state edit that makes 3.
  db::execute(h.app.db->writer().conn(),
              "UPDATE cat_pending_edits SET status = CASE field_id WHEN 'state' THEN 'approved' "
              "WHEN 'event' THEN 'conflict' WHEN 'headline' THEN 'failed' ELSE status END");
  EXPECT_EQ(ok("catalog_pending_count"), json::parse(R"({"waiting":3,"conflicts":1,"failed":1})"));
}

TEST_F(CatalogEdits, DiscardDeletesOnlyTheNamedEditsAndKeepsTheShownValue) {
  EXPECT_EQ(ok("catalog_discard_edits", {{"ids", json::array()}}), 0);
  // Ids that match no row are not an error; they add nothing to the count.
  EXPECT_EQ(ok("catalog_discard_edits", {{"ids", {5, 6}}}), 0);
  const int64_t a = asset('a');
  save(a, json::array({edit("city", "Bern"), edit("event", "Derby")}));
  const int64_t city = count("SELECT id FROM cat_pending_edits WHERE field_id = 'city'");
  // The answer counts deleted rows, not ids: a repeated id and an unknown one leave it at 1.
  EXPECT_EQ(ok("catalog_discard_edits", {{"ids", {city, city, 999}}}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_pending_edits"), 1);
  // Discarding drops the waiting row but does not roll the column back.
  EXPECT_EQ(column(a, "city"), "'Bern'");
}

TEST_F(CatalogEdits, DiscardTakesMoreIdsThanOneStatementBinds) {
  {
    auto w = h.app.db->writer();
    // One transaction around all 1240 inserts saves a commit for each of them.
    db::immediate_transaction(w.conn(), [&] {
      for (int i = 0; i < 40; ++i) {
        // Zero-padding the number to 64 digits gives each asset a hash of its own.
        const int64_t a = db::cat_asset_insert(w.conn(), fmt::format("{:064}", i), std::nullopt);
        for (int f = 0; f < 30; ++f)
          db::execute(w.conn(),
                      "INSERT INTO cat_pending_edits (asset_id, field_id, label, tag, value) "
                      "VALUES (?1, ?2, '', '', 'null')",
                      {a, fmt::format("f{}", f)});
      }
    });
  }
  json ids = json::array();
  // SQLite binds 32766 parameters in a statement by default, so this many ids cannot go in as one
  // parameter each. Only 1200 of them match a row (40 assets with 30 fields), and the answer must
  // be the sum over the whole list.
  for (int64_t id = 1; id <= 300000; ++id)
    ids.push_back(id);
  EXPECT_EQ(ok("catalog_discard_edits", {{"ids", ids}}), 1200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_pending_edits"), 0);
}

} // namespace
} // namespace lumora
