/*
 * Exercises two endpoints over HTTP: POST /field/seq, which raises the filename number of a
 * destination, and GET /manifest, which pages through the catalog by change time and id. Tests
 * write rows with SQL, start the server, send requests and check the JSON, and for accepted
 * sequence numbers also the stored row. The manifest cursor is a pair: next_ts and next_id of one
 * page become since_ts and since_id of the next, until has_more is false. On both endpoints a
 * database error becomes a 500 that carries the database's message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/delivery.hpp"
#include "field_fixture.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

class PhoneCatalogTest : public SyncServerTest {
protected:
  PhoneCatalogTest() : data(*h.app.db) {}

  httplib::Result post(const std::string& target, const std::string& body) {
    return client().Post(target.c_str(), with_token(), body, "application/json");
  }
  // Gives a null JSON value when no response arrives. A status other than 200 is recorded as a
  // failure, but the body is still parsed, so an error object can come back without an assets
  // list.
  json page(const std::string& target) {
    auto res = get(target);
    EXPECT_TRUE(res) << target;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << target << ": " << res->body;
    return json::parse(res->body);
  }
  static std::vector<std::int64_t> ids(const json& p) {
    std::vector<std::int64_t> out;
    for (const auto& a : p["assets"])
      out.push_back(a["id"].get<std::int64_t>());
    return out;
  }
  // count assets with ids 1..count, all changed at stamp.
  void assets(int count, const std::string& stamp = kStamp) {
    // The recursive query counts from 1 up to ?1 and inserts all rows in one statement. It starts
    // from a fixed 1, so a count of 0 would still insert one asset. The id in 'h' || i keeps the
    // hashes distinct.
    data.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
             "INSERT INTO cat_assets (id, content_hash, updated_at) SELECT i, 'h' || i, ?2 FROM n",
             {std::int64_t{count}, stamp});
  }

  FieldData data;
};

// --- The filename sequence ----------------------------------------------------

TEST_F(PhoneCatalogTest, SequenceRaisesOnlyContinuingDestinationsAndAnswersTheStartInForce) {
  // A time far in the past, so that a write of the current time to updated_at is sure to differ
  // from it.
  const std::string old_stamp = "2000-01-01 00:00:00";
  struct Case {
    const char* mode;
    std::int64_t start;
    std::int64_t next_seq;
    std::int64_t answered;
    bool touched; // updated_at moved
  };
  // In continue mode the answer is the larger of the stored start and next_seq: 40 and 55 give 55,
  // 40 and 12 give 40. In manual and off mode the stored 40 is answered and the row keeps its old
  // time.
  const Case cases[] = {
      {"continue", 40, 55, 55, true}, {"continue", 40, 12, 40, true}, // never lowered, still
                                                                      // stamped
      {"continue", 40, -3, 40, true}, {"continue", 40, 40, 40, true}, {"manual", 40, 55, 40, false},
      {"off", 40, 55, 40, false},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.next_seq));
    db::FtpDestinationWrite w;
    // The pointer difference is the index of the case, which gives each destination its own name.
    w.name = "dest " + std::to_string(&c - cases);
    w.host = "ftp.example.net";
    const std::int64_t id = db::ftp_destination_insert(*h.app.db, w);
    data.sql("UPDATE ftp_destinations SET filename_seq_mode = ?2, filename_seq_start = ?3, "
             "updated_at = ?4 WHERE id = ?1",
             {id, std::string(c.mode), c.start, old_stamp});
    auto res = post("/field/seq", json{{"destination_id", id}, {"next_seq", c.next_seq}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(
        res->body,
        json({{"destination_id", id}, {"filename_seq_start", c.answered}, {"ok", true}}).dump());
    // Reads the row back, so the answer has to agree with what was stored and not merely with what
    // was asked.
    EXPECT_EQ(count("SELECT filename_seq_start FROM ftp_destinations WHERE id = ?1", {id}),
              c.answered);
    EXPECT_EQ(count("SELECT updated_at <> ?2 FROM ftp_destinations WHERE id = ?1", {id, old_stamp}),
              c.touched ? 1 : 0);
  }
  // An id that matches no destination is not an error: the answer is 200 with a start of 0. The
  // extra key is ignored.
  auto none = post("/field/seq", R"({"destination_id":999,"next_seq":5,"extra":[1]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200);
  EXPECT_EQ(none->body, R"({"destination_id":999,"filename_seq_start":0,"ok":true})");
}

TEST_F(PhoneCatalogTest, SequenceRefusesBodiesWithoutTwoWholeNumbers) {
  start();
  const std::string required = R"({"error":"destination_id and next_seq required"})";
  struct Case {
    const char* body;
    int status;
    std::string expected; // a prefix of the answer
  };
  // Both values must be written as integers that fit 64 signed bits. 55.0 and 1e2 are whole in
  // value but parse as floating point, and 9223372036854775808 is one above the maximum. The
  // smallest 64-bit integer is accepted; as an id it matches no destination, so the start is 0.
  const Case cases[] = {
      {"", 400, R"({"error":"bad json: )"},
      {"{\"destination_id\":1,", 400, R"({"error":"bad json: )"},
      {R"({"destination_id":1,"next_seq":"55"})", 400, required},
      {R"({"destination_id":1,"next_seq":55.0})", 400, required},
      {R"({"destination_id":1,"next_seq":1e2})", 400, required},
      {R"({"destination_id":1,"next_seq":9223372036854775808})", 400, required},
      {R"({"destination_id":1})", 400, required},
      {R"({"next_seq":5})", 400, required},
      {R"([1,5])", 400, required},
      {R"({"destination_id":1,"next_seq":null})", 400, required},
      {R"({"destination_id":-9223372036854775808,"next_seq":-9223372036854775808})", 200,
       R"({"destination_id":-9223372036854775808,"filename_seq_start":0,"ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = post("/field/seq", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Only the beginning is compared, because a bad json answer goes on with details from the
    // parser.
    EXPECT_TRUE(res->body.starts_with(c.expected)) << res->body;
  }
  auto got = get("/field/seq");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, R"({"error":"unknown endpoint"})");
}

TEST_F(PhoneCatalogTest, SequenceStopsAtTheLargestNumberThePhoneMayTake) {
  // Past 2^53 the front end's numbering of names repeats itself.
  db::FtpDestinationWrite w;
  w.name = "Wire";
  w.host = "ftp.example.net";
  w.filename_seq_mode = "continue";
  const std::int64_t id = db::ftp_destination_insert(*h.app.db, w);
  start();
  const std::string too_large =
      R"({"error":"next_seq is above the largest sequence number, 1000000000"})";
  struct Case {
    std::int64_t next_seq;
    int status;
    std::string body;
  };
  // All cases share one destination, so the accepted values must come in rising order: after
  // 1000000000 was stored, sending 999999999 would be answered with 1000000000. The limit itself
  // is accepted and the number one above it is refused.
  const Case cases[] = {
      {999'999'999, 200,
       json({{"destination_id", id}, {"filename_seq_start", 999'999'999}, {"ok", true}}).dump()},
      {1'000'000'000, 200,
       json({{"destination_id", id}, {"filename_seq_start", 1'000'000'000}, {"ok", true}}).dump()},
      {1'000'000'001, 400, too_large},
      {std::int64_t{1} << 53, 400, too_large},
      {(std::int64_t{1} << 53) + 1, 400, too_large},
      {std::numeric_limits<std::int64_t>::max(), 400, too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next_seq);
    auto res = post("/field/seq", json{{"destination_id", id}, {"next_seq", c.next_seq}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
  // The refused requests left the last accepted value in place.
  EXPECT_EQ(count("SELECT filename_seq_start FROM ftp_destinations WHERE id = ?1", {id}),
            1'000'000'000);
}

TEST_F(PhoneCatalogTest, SequenceDatabaseFailureAnswers500WithSingleQuotes) {
  db::FtpDestinationWrite w;
  w.name = "Wire";
  w.host = "ftp.example.net";
  w.filename_seq_mode = "continue";
  // The request below names id 1 in its text, so the test stops here if the row got another id.
  ASSERT_EQ(db::ftp_destination_insert(*h.app.db, w), 1);
  // Makes any update of a destination fail with a message that contains double quotes. The answer
  // must show them as single quotes. The mode is continue because that is the one in which a
  // request changes the row.
  data.sql("CREATE TRIGGER refuse BEFORE UPDATE ON ftp_destinations "
           "BEGIN SELECT RAISE(ABORT, 'the \"seq\" store is locked'); END");
  start();
  auto res = post("/field/seq", R"({"destination_id":1,"next_seq":5})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"error":"the 'seq' store is locked"})");
}

// --- The manifest -----------------------------------------------------------

TEST_F(PhoneCatalogTest, EmptyCatalogAnswersAnEmptyLastPage) {
  start();
  auto res = get("/manifest");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"assets":[],"next_ts":null,"next_id":null,"has_more":false})");
}

TEST_F(PhoneCatalogTest, PagesFollowTheCursorThroughEqualChangeTimes) {
  // All three assets share one change time, so only the id can tell the pages apart.
  assets(3);
  start();
  json first = page("/manifest?limit=2");
  EXPECT_EQ(ids(first), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(first["has_more"], true);
  EXPECT_EQ(first["next_ts"], kStamp);
  EXPECT_EQ(first["next_id"], 2);
  std::string ts = first["next_ts"];
  std::replace(ts.begin(), ts.end(), ' ', '+'); // as a query value
  // The cursor is exclusive: with equal times, since_id=2 leaves only asset 3.
  json second = page("/manifest?limit=2&since_ts=" + ts + "&since_id=2");
  EXPECT_EQ(ids(second), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(second["has_more"], false);
  EXPECT_EQ(second["next_id"], 3);

  // A later change lists the asset again after the others.
  data.sql("UPDATE cat_assets SET updated_at = '2026-01-02 03:04:06' WHERE id = 1");
  // Asset 1 has an id below since_id, so only its later change time can bring it back. Assets 2
  // and 3 are not repeated.
  json again = page("/manifest?since_ts=" + ts + "&since_id=3");
  EXPECT_EQ(ids(again), (std::vector<std::int64_t>{1}));
}

TEST_F(PhoneCatalogTest, LimitsAndCursorValuesOutOfRuleTakeTheirDefaults) {
  // One more than the largest page of 2000, so that has_more is still true when the limit is
  // capped.
  assets(2001);
  start();
  struct Case {
    const char* query;
    std::size_t size;
    std::int64_t first_id;
    bool has_more;
  };
  // Numbers are clamped to 1..2000: -5 gives 1 and 5000 gives 2000. Text that is no number gives
  // the default of 500, and so does the misspelt key Limit. %2B3 decodes to +3 and is read as 3.
  // With since_id=1999 only assets 2000 and 2001 remain, while since_id=abc starts again at asset
  // 1.
  const Case cases[] = {
      {"", 500, 1, true},
      {"?limit=0", 1, 1, true},
      {"?limit=-5", 1, 1, true},
      {"?limit=5000", 2000, 1, true},
      {"?limit=abc", 500, 1, true},
      {"?limit=7", 7, 1, true},
      {"?limit=2001", 2000, 1, true},
      {"?Limit=3", 500, 1, true},
      {"?limit=%2B3", 3, 1, true},
      {"?since_id=abc&limit=3", 3, 1, true},
      {"?since_ts=2026-01-02+03:04:05&since_id=1999&limit=5", 2, 2000, false},
      {"?since_ts=2026-01-02+03:04:05&since_id=abc&limit=1", 1, 1, true},
      {"?since_ts=2099&limit=5", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    json p = page(std::string("/manifest") + c.query);
    ASSERT_EQ(p["assets"].size(), c.size);
    // An empty page has no first asset to compare, so first_id is unused for that case.
    if (c.size > 0) {
      EXPECT_EQ(p["assets"][0]["id"], c.first_id);
    }
    EXPECT_EQ(p["has_more"], c.has_more);
  }
}

TEST_F(PhoneCatalogTest, AssetCarriesItsFirstFileEveryFolderAndDriveAndItsPreview) {
  // The ids run against the alphabet, so the expected Alpha, Zeta can only come from ordering by
  // label.
  data.sql("INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'u1', 'Zeta'), "
           "(2, 'u2', 'Alpha')");
  // Asset 1 has every field filled. Asset 2 has a people list cut off in the middle and a blank
  // caption. Asset 3 has a keywords list holding a number and gets no file at all.
  data.sql(R"(INSERT INTO cat_assets (id, content_hash, capture_at, width, height, rating, people,
              keywords, caption, updated_at) VALUES
              (1, 'aa', 1700000000, 6000, 4000, 3, '["Ann","Bo"]', '["goal"]', '  Goal!  ', ?1),
              (2, 'bb', NULL, NULL, NULL, 0, '["Ann",', NULL, ' ', ?1),
              (3, 'cc', NULL, NULL, NULL, 0, NULL, '[1]', NULL, ?1))",
           {std::string(kStamp)});
  // The JPEG is listed first: the raw file still names the asset.
  data.sql("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, role) VALUES "
           "(1, 1, 'Game 1/jpg/A.JPG', 'A.JPG', 'jpeg'), (1, 2, 'Game 1/raw/A.NEF', 'A.NEF', "
           "'raw'), (1, 2, 'Game 1/jpg/A2.JPG', 'A2.JPG', 'jpeg'), (2, 1, 'B.JPG', 'B.JPG', "
           "'original'), (2, 1, 'z/B.JPG', 'B.JPG', 'jpeg')");
  // preview_gen is built from size and quality, here 2048 and 80 to 2048q80. Asset 2 lacks the
  // size, so it has a preview but a null preview_gen. Asset 3 has only a thumb, which does not
  // count as a preview.
  data.sql("INSERT INTO cat_derivatives (asset_id, kind, file_path, gen_dim, gen_quality) VALUES "
           "(1, 'preview', '/p/1.jpg', 2048, 80), (1, 'thumb', '/t/1.jpg', 512, 70), "
           "(2, 'preview', '/p/2.jpg', NULL, 80), (3, 'thumb', '/t/3.jpg', 512, 70)");
  start();
  json p = page("/manifest");
  ASSERT_EQ(p["assets"].size(), 3u);
  // The raw file supplies both filename and folder. Its three files lie in two folders, and each
  // folder is listed once.
  EXPECT_EQ(p["assets"][0].dump(), json({{"id", 1},
                                         {"content_hash", "aa"},
                                         {"capture_at", 1700000000},
                                         {"width", 6000},
                                         {"height", 4000},
                                         {"rating", 3},
                                         {"filename", "A.NEF"},
                                         {"folder", "Game 1/raw"},
                                         {"folders", {"Game 1/jpg", "Game 1/raw"}},
                                         {"people", {"Ann", "Bo"}},
                                         {"keywords", {"goal"}},
                                         {"caption", "  Goal!  "},
                                         {"volumes", {"Alpha", "Zeta"}},
                                         {"has_preview", true},
                                         {"preview_gen", "2048q80"},
                                         {"updated_at", kStamp}})
                                       .dump());
  const json& b = p["assets"][1];
  EXPECT_EQ(b["filename"], "B.JPG");
  EXPECT_EQ(b["folder"], ""); // at the root of its drive
  EXPECT_EQ(b["folders"], json({"", "z"}));
  EXPECT_EQ(b["volumes"], json({"Zeta"})); // one drive, once
  EXPECT_EQ(b["people"], json::array());   // not valid JSON
  EXPECT_EQ(b["keywords"], json::array()); // NULL
  EXPECT_TRUE(b["caption"].is_null());     // white space only
  EXPECT_EQ(b["has_preview"], true);
  EXPECT_TRUE(b["preview_gen"].is_null());
  EXPECT_TRUE(b["capture_at"].is_null());
  const json& c = p["assets"][2];
  EXPECT_EQ(c["filename"], "");
  EXPECT_EQ(c["folder"], "");
  EXPECT_EQ(c["folders"], json::array());
  EXPECT_EQ(c["keywords"], json::array()); // not a list of texts
  EXPECT_EQ(c["has_preview"], false);
}

TEST_F(PhoneCatalogTest, ReadsAnswerWhileAWriterHoldsTheDatabase) {
  assets(3);
  data.roster(5, "Varsity", R"(["Owls"])");
  start();
  // Must stay alive through the loop: the requests are meant to run while this writer is held, and
  // it is released only at the end of the test.
  auto held = h.app.db->writer();
  for (const char* target :
       {"/manifest?limit=2", "/field/roster/settings?id=5", "/field/roster/request?id=x"}) {
    auto res = get(target);
    ASSERT_TRUE(res) << target;
    // Only 500 and 400 are ruled out, so a target may still answer that it found nothing.
    EXPECT_NE(res->status, 500) << target << ": " << res->body;
    EXPECT_NE(res->status, 400) << target;
  }
}

TEST_F(PhoneCatalogTest, ManifestDatabaseFailureAnswers500AndNoPartialPage) {
  // With assets present there is a page to build, so the comparison below also shows that none of
  // them leaks into the error answer.
  assets(3);
  data.sql("DROP TABLE cat_derivatives");
  start();
  auto res = get("/manifest");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"error":"no such table: cat_derivatives"})");
}

} // namespace
} // namespace lumora::testing
