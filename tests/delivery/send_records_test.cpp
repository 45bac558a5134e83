/*
 * Checks the JSON texts that record a send (its recipe, its outcome rows and the stamps of its
 * source files) and the decisions taken from them, above all whether a file can be sent as a plain
 * byte copy. The readers are strict and throw a RecordReadError that gives the place in the text.
 * The functions used while sending are lenient: on text that cannot be encoded,
 * recipe_json_or_empty logs and returns an empty object, and source_stamps_store logs and leaves
 * the row as it was. Just the test for stored stamps opens a database.
 */
#include "ftp/send_records.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "db/query.hpp"
#include "fixtures.hpp"
#include "log_capture.hpp"
#include "temp_home.hpp"

using namespace lumora;
using namespace lumora::ftp;
using namespace lumora::testing;
namespace fixtures = lumora::imaging::fixtures;

namespace {

// Returns the error text, or a marker when the read went through, so a text that is wrongly
// accepted shows up as an ordinary mismatch. Exceptions of other types are not caught and fail the
// test.
std::string read_error(const std::function<void()>& read) {
  try {
    read();
  } catch (const RecordReadError& e) {
    return e.what();
  }
  return "<read>";
}

// Each text reads and writes back byte for byte.
TEST(SendRecords, TextsReadAndWriteBackByteForByte) {
  struct Case {
    const char* kind;
    std::string text;
  };
  // The texts are already in the form the writers produce: fixed key order, no spaces, and floats
  // with a decimal point. A value such as 0.33 has to be written from the float itself, because
  // widening it to double first would bring out extra digits.
  const Case cases[] = {
      {"recipe",
       R"({"version":2,"max_long_edge":2048,"dont_enlarge":true,"jpeg_quality":85,)"
       R"("max_file_size_kb":900,"sharpen":"low","watermark":{"image_path":"/m/logo.png",)"
       R"("position":"bottom-right","opacity_pct":80,"scale_pct":20},"embed_metadata":true,)"
       R"("files":{"/p/a.jpg":{"crop":{"file_path":"/p/a.jpg","crop_x":0.1,"crop_y":0.0,)"
       R"("crop_w":0.8,"crop_h":1.0,"rotation_deg":-1.5},"adjust":{"file_path":"/p/a.jpg",)"
       R"("temp":12.0,"tint":0.0,"exposure":0.33,"contrast":0.0,"highlights":-20.0,)"
       R"("shadows":0.0,"whites":0.0,"blacks":0.0,"vibrance":5.0,"saturation":0.0,)"
       R"("clarity":0.0,"texture":1.0,"curve":[[0.0,0.0],[0.5,0.6],[1.0,1.0]]},)"
       R"("remote_name":"game_0001"},"/p/b.nef":{"crop":null,"adjust":null,)"
       R"("remote_name":""}}})"},
      {"recipe", R"({"version":2,"max_long_edge":0,"dont_enlarge":false,"jpeg_quality":0,)"
                 R"("max_file_size_kb":0,"sharpen":"","watermark":null,"embed_metadata":false,)"
                 R"("files":{}})"},
      {"outcomes", R"([])"},
      {"outcomes",
       R"([{"source_path":"/p/a.jpg","bytes":8193,"ok":true,"error":null},)"
       R"({"source_path":"/p/b.nef","bytes":0,"ok":false,"error":"STOR b.nef\n550 denied"}])"},
      {"stamps", R"({})"},
      {"stamps",
       R"({"/p/a.jpg":{"size":123,"mtime_ms":1700000000123,"taken":1699990000,"subsec_ms":520},)"
       R"("/p/old.jpg":{"size":0,"mtime_ms":null,"taken":null,"subsec_ms":null}})"},
  };
  for (const Case& c : cases) {
    // A kind that matches none of the branches leaves this empty, and the comparison fails.
    std::string back;
    if (std::string(c.kind) == "recipe") back = send_recipe_to_json(send_recipe_from_json(c.text));
    if (std::string(c.kind) == "outcomes")
      back = outcome_rows_to_json(outcome_rows_from_json(c.text));
    if (std::string(c.kind) == "stamps")
      back = source_stamps_to_json(source_stamps_from_json(c.text));
    EXPECT_EQ(back, c.text);
  }
}

TEST(SendRecords, AbsentKeysTakeTheirDefaults) {
  SendRecipe empty = send_recipe_from_json("{}");
  // Version 0 is also what recipe_is_byte_copy takes as having no recipe.
  EXPECT_EQ(empty.version, 0u);
  EXPECT_EQ(empty.jpeg_quality, 0);
  EXPECT_FALSE(empty.dont_enlarge);
  EXPECT_FALSE(empty.embed_metadata);
  EXPECT_EQ(empty.sharpen, "");
  EXPECT_FALSE(empty.watermark);
  EXPECT_TRUE(empty.files.empty());
  // Written, it is a current recipe.
  EXPECT_TRUE(send_recipe_to_json(empty).starts_with(R"({"version":2,)"));

  // The unknown key is skipped together with its nested value, and whole numbers are accepted for
  // float fields. Clarity, texture and curve may be missing from an adjustment, whereas the fields
  // up to saturation are required.
  SendRecipe r = send_recipe_from_json(
      R"({"version":1,"future":{"x":[1,2]},"files":{"/a.jpg":{},)"
      R"("/b.jpg":{"adjust":{"file_path":"/b.jpg","temp":1,"tint":0,"exposure":0,"contrast":0,)"
      R"("highlights":0,"shadows":0,"whites":0,"blacks":0,"vibrance":0,"saturation":0}}}})");
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.files.at("/a.jpg").remote_name, "");
  EXPECT_FALSE(r.files.at("/a.jpg").crop);
  const auto& adjust = *r.files.at("/b.jpg").adjust;
  EXPECT_EQ(adjust.clarity, 0.0f);
  EXPECT_EQ(adjust.texture, 0.0f);
  EXPECT_TRUE(adjust.curve.empty());

  // Only bytes, and not source_path or ok, is left out here, because the other two have no
  // default.
  auto rows = outcome_rows_from_json(
      R"([{"source_path":"/a","ok":true,"local_path":"/c/a","metadata_error":"x"}])");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bytes, 0u);
  EXPECT_EQ(rows[0].error, std::nullopt);
  EXPECT_EQ(rows[0].local_path, std::nullopt); // the reader leaves the local keys out

  // Paths are map keys, so a repeated one is no error, unlike a repeated field of a record. A
  // negative subsec_ms is kept as it is.
  auto stamps = source_stamps_from_json(
      R"({"/a":{"size":5},"/b":{"size":1},"/a":{"size":6,"subsec_ms":-3}})");
  EXPECT_EQ(stamps.at("/a").size, 6u); // the later stamp of a path wins
  EXPECT_EQ(stamps.at("/a").subsec_ms, -3);
  EXPECT_EQ(stamps.at("/b").mtime_ms, std::nullopt);
}

TEST(SendRecords, ArrayFormReadsByPosition) {
  // Records nest by position too: a file entry is crop, adjust, remote name, and a crop is the
  // path, four numbers for the rectangle, then the rotation.
  SendRecipe r =
      send_recipe_from_json(R"([2,1600,true,90,0,"high",["/m.png","top-left",50,10],false,)"
                            R"({"/a.jpg":[["/a.jpg",0,0,1,1,2.5],null,"x"]}])");
  EXPECT_EQ(r.max_long_edge, 1600);
  EXPECT_EQ(r.watermark->position, "top-left");
  EXPECT_EQ(r.files.at("/a.jpg").crop->rotation_deg, 2.5f);
  EXPECT_EQ(r.files.at("/a.jpg").remote_name, "x");
  // The trailing error may be left off, so three values are enough for an outcome; two are too
  // few, as the table of unreadable texts shows. A stamp needs its size alone.
  EXPECT_EQ(outcome_rows_from_json(R"([["/a",7,true]])")[0].bytes, 7u);
  EXPECT_EQ(source_stamps_from_json(R"({"/a":[9]})").at("/a").size, 9u);
}

TEST(SendRecords, UnreadableTextsNameTheFieldAndPlace) {
  // These lambdas run while the table below is being built, so each row already holds the finished
  // message by the time the loop compares it.
  auto recipe = [](std::string text) { return read_error([&] { send_recipe_from_json(text); }); };
  auto outcomes = [](std::string text) {
    return read_error([&] { outcome_rows_from_json(text); });
  };
  auto stamps = [](std::string text) { return read_error([&] { source_stamps_from_json(text); }); };
  // Columns count from 1 and point at the last character read. In {"version":-1} the value ends at
  // column 13, and a repeated key is reported at its closing quote. A missing field is noticed at
  // the closing brace, and a wrong container at its closing bracket. Text that ends too early
  // gives one column past the end, 12 for 11 characters, with the JSON library's own wording after
  // it.
  const std::pair<std::string, std::string> cases[] = {
      {recipe(R"({"watermark":{"image_path":"/m","position":"c","opacity_pct":5}})"),
       "missing field `scale_pct` at line 1 column 63"},
      {recipe(R"({"version":1,"version":2})"), "duplicate field `version` at line 1 column 22"},
      {recipe(R"({"version":-1})"),
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {recipe(R"({"jpeg_quality":85.5})"),
       "invalid type: floating point `85.5`, expected i64 at line 1 column 20"},
      {recipe(R"({"dont_enlarge":null})"),
       "invalid type: null, expected a boolean at line 1 column 20"},
      {recipe(R"({"files":{"/a":{"crop":{"file_path":"/a","crop_x":0,"crop_y":0,)"
              R"("crop_w":null,"crop_h":1,"rotation_deg":0}}}})"),
       "invalid type: null, expected f32 at line 1 column 76"},
      {recipe(R"({"files":{"/a":{"adjust":{"file_path":"/a","temp":0,"tint":0,"exposure":0,)"
              R"("contrast":0,"highlights":0,"shadows":0,"whites":0,"blacks":0,"vibrance":0}}}})"),
       "missing field `saturation` at line 1 column 149"},
      {recipe(R"({"files":{"/a":{"adjust":{"file_path":"/a","temp":0,"tint":0,"exposure":0,)"
              R"("contrast":0,"highlights":0,"shadows":0,"whites":0,"blacks":0,"vibrance":0,)"
              R"("saturation":0,"curve":[[0,0,1]]}}}})"),
       "invalid length 3, expected an array of length 2 at line 1 column 180"},
      {recipe("{\n  \"files\": []\n}"),
       "invalid type: sequence, expected a map at line 2 column 13"},
      {recipe("[2,0,false,0,0,\"\",null,false,{},7]"),
       "invalid length 10, expected fewer elements in array at line 1 column 34"},
      {recipe("{} x"), "trailing characters at line 1 column 4"},
      {recipe("{\"version\":"),
       "parse error at line 1, column 12: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {outcomes(R"([{"source_path":"/a","bytes":1}])"), "missing field `ok` at line 1 column 31"},
      {outcomes(R"([["/a",3]])"),
       "invalid length 2, expected struct OutcomeRow with 4 elements at line 1 column 9"},
      {outcomes(R"({})"), "invalid type: map, expected a sequence at line 1 column 2"},
      {stamps(R"({"/a":{"mtime_ms":5}})"), "missing field `size` at line 1 column 20"},
      {stamps(R"({"/a":{"size":-1}})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {stamps(R"({"/a":{"size":1,"subsec_ms":2147483648}})"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 38"},
  };
  for (const auto& [got, want] : cases)
    EXPECT_EQ(got, want);
}

TEST(SendRecords, NonFiniteNumbersAreWrittenAsNullAndNoLongerRead) {
  SendRecipe r;
  processing::crop::CropRecord crop;
  crop.file_path = "/a.jpg";
  // JSON has no form for NaN, so the writer puts null, and the reader refuses null for a required
  // f32. A recipe with such a number can therefore be stored but not read again.
  crop.crop_w = std::numeric_limits<float>::quiet_NaN();
  r.files["/a.jpg"].crop = crop;
  const std::string text = send_recipe_to_json(r);
  EXPECT_NE(text.find(R"("crop_w":null)"), std::string::npos) << text;
  EXPECT_NE(read_error([&] { send_recipe_from_json(text); }), "<read>");
}

TEST(SendRecords, OutcomeKeysAndSummary) {
  // The values go by position: path, bytes, ok, error, local_path, local_error, metadata_error.
  // The last four have the same kind of type, so a swap would still compile.
  OutcomeRow sent{
      "/a.jpg", 10, true, std::nullopt, "/copies/a.jpg", std::nullopt, "metadata not copied"};
  OutcomeRow failed{
      "/b.jpg",    0, false, std::string("STOR b.jpg"), std::nullopt, std::string("disk full"),
      std::nullopt};
  // The error key is written even when null, while the three local keys appear only when they are
  // set.
  EXPECT_EQ(outcome_rows_to_json({sent, failed}),
            R"([{"source_path":"/a.jpg","bytes":10,"ok":true,"error":null,)"
            R"("local_path":"/copies/a.jpg","metadata_error":"metadata not copied"},)"
            R"({"source_path":"/b.jpg","bytes":0,"ok":false,"error":"STOR b.jpg",)"
            R"("local_error":"disk full"}])");
  // The summary drops the local keys and keeps the four others, even for a row whose local copy
  // failed.
  EXPECT_EQ(outcome_rows_to_json(outcome_rows_for_summary({sent, failed})),
            R"([{"source_path":"/a.jpg","bytes":10,"ok":true,"error":null},)"
            R"({"source_path":"/b.jpg","bytes":0,"ok":false,"error":"STOR b.jpg"}])");
  // A path that is not UTF-8 still makes a readable list.
  EXPECT_EQ(outcome_rows_to_json({{"/x\xff.jpg", 1, true, {}, {}, {}, {}}}),
            "[{\"source_path\":\"/x\xEF\xBF\xBD.jpg\",\"bytes\":1,\"ok\":true,\"error\":null}]");
}

TEST(SendRecords, RecipeFallsBackToEmptyWhenItCannotBeEncoded) {
  LogCapture log;
  SendRecipe r;
  r.version = kRecipeVersion;
  r.sharpen = "bad\xff";
  // The fallback text reads back as version 0, so no file would be taken for a byte copy on the
  // strength of it.
  EXPECT_EQ(recipe_json_or_empty(r, 42), "{}");
  EXPECT_TRUE(log.contains("encoding send recipe for send 42: "));
}

TEST(SendRecords, StampsAreStoredOnTheSendRow) {
  TempDir dir;
  auto pool = db::DbPool::open(dir / "lumora-local.db");
  pool->with_writer([](db::Connection& c) {
    // The first row of the new table gets id 1, the id used in the calls below.
    db::execute(c, "INSERT INTO ftp_sends (destination_name, destination_host) VALUES ('D', 'h')");
  });
  // Reads the column afresh on each call, so the same check works after every store.
  auto stored = [&] {
    return pool->with_reader([](db::Connection& c) {
      return db::query_scalar<std::string>(c, "SELECT source_stamps_json FROM ftp_sends");
    });
  };
  SourceStampMap map;
  source_stamps_store(*pool, 1, map);
  EXPECT_EQ(stored(), "{}");
  // The values are size, mtime_ms, taken and subsec_ms, in that order.
  map.stamps["/a.jpg"] = {12, 1000, std::nullopt, std::nullopt};
  source_stamps_store(*pool, 1, map);
  EXPECT_EQ(stored(), R"({"/a.jpg":{"size":12,"mtime_ms":1000,"taken":null,"subsec_ms":null}})");

  LogCapture log;
  // One path that is not UTF-8 spoils the whole map. Nothing is written, not even the good entry,
  // and the column keeps its earlier text.
  map.stamps["/bad\xff"] = {1, std::nullopt, std::nullopt, std::nullopt};
  source_stamps_store(*pool, 1, map); // never throws
  EXPECT_TRUE(log.contains("encoding source stamps for send 1: "));
  EXPECT_EQ(stored(), R"({"/a.jpg":{"size":12,"mtime_ms":1000,"taken":null,"subsec_ms":null}})");
}

TEST(SendRecords, ByteCopyRule) {
  TempDir dir;
  const fixtures::Bytes rgb(2 * 2 * 3, 128);
  const auto upright = (dir / "up.jpg").string();
  const auto turned = (dir / "turned.JPG").string();
  fixtures::write(upright, fixtures::jpeg(2, 2, rgb));
  // Orientation 6 means the picture has to be rotated for display. The pixels are the same as in
  // the upright file, so the tag alone makes the difference in the cases below.
  fixtures::write(turned, fixtures::jpeg(2, 2, rgb, fixtures::exif_block({.orientation = 6})));

  // The starting recipe asks for no change: no resize, no size cap, sharpening off, no watermark.
  // Each case then alters one thing, so the answer can be put down to it.
  auto recipe = [&](std::uint32_t version) {
    SendRecipe r;
    r.version = version;
    r.sharpen = "off";
    // The test writes no files under /r, so the answers for those paths rest on their names.
    for (const auto& p : {upright, turned, std::string("/r/a.NEF"), std::string("/r/b.nef"),
                          std::string("/r/.hidden"), std::string("/r/noext")})
      r.files[p] = {};
    r.files["/r/a.NEF"].remote_name = "game_0001.nef";
    r.files["/r/.hidden"].remote_name = "x";
    r.files["/r/noext"].remote_name = "y";
    return r;
  };
  // Values close to the limits: a crop moved by 0.002 and a temp of 0.001 count as changes, while
  // a clarity of 0.0004 still counts as none.
  processing::crop::CropRecord small_cut;
  small_cut.crop_x = 0.002f;
  processing::adjust::AdjustRecord warmer;
  warmer.temp = 0.001f;
  processing::adjust::AdjustRecord tiny;
  tiny.clarity = 0.0004f;

  struct Case {
    const char* what;
    std::function<void(SendRecipe&)> change;
    std::string path;
    bool byte_copy;
  };
  // A transform counts only if it would have an effect. A watermark needs a path that is not blank
  // and an opacity above 0; sharpen is read without regard to case or outer spaces, and an unknown
  // word means off. For files other than JPEG the extension of the remote name must match the
  // source's, ignoring case: a.NEF with game_0001.nef is a copy, with game.jpg it is not. Two
  // names without an extension match, and a leading dot does not start one. An empty remote name
  // rules out the copy for the RAW file but not for a JPEG.
  const Case cases[] = {
      {"upright JPEG, no transform", {}, upright, true},
      {"turned JPEG in version 2", {}, turned, false},
      {"turned JPEG in version 1", [](SendRecipe& r) { r.version = 1; }, turned, true},
      {"no recipe", [](SendRecipe& r) { r.version = 0; }, upright, false},
      {"unknown path", {}, "/else.jpg", false},
      {"resized", [](SendRecipe& r) { r.max_long_edge = 10; }, upright, false},
      {"size cap", [](SendRecipe& r) { r.max_file_size_kb = 1; }, upright, false},
      {"sharpened", [](SendRecipe& r) { r.sharpen = " Standard"; }, upright, false},
      {"unreadable sharpen counts as off", [](SendRecipe& r) { r.sharpen = "max"; }, upright, true},
      {"watermark",
       [](SendRecipe& r) {
         r.watermark = {"/m.png", "center", 50, 20};
       },
       upright, false},
      {"watermark at opacity 0",
       [](SendRecipe& r) {
         r.watermark = {"/m.png", "center", 0, 20};
       },
       upright, true},
      {"watermark without image",
       [](SendRecipe& r) {
         r.watermark = {"  ", "center", 50, 20};
       },
       upright, true},
      {"crop", [&](SendRecipe& r) { r.files[upright].crop = small_cut; }, upright, false},
      {"identity crop",
       [&](SendRecipe& r) { r.files[upright].crop = processing::crop::CropRecord{}; }, upright,
       true},
      {"adjusted", [&](SendRecipe& r) { r.files[upright].adjust = warmer; }, upright, false},
      {"neutral adjust", [&](SendRecipe& r) { r.files[upright].adjust = tiny; }, upright, true},
      {"RAW, extension in other case", {}, "/r/a.NEF", true},
      {"RAW without remote name", {}, "/r/b.nef", false},
      {"RAW renamed to another type",
       [](SendRecipe& r) { r.files["/r/a.NEF"].remote_name = "game.jpg"; }, "/r/a.NEF", false},
      {"dot file and plain name have no extension", {}, "/r/.hidden", true},
      {"no extension on either side", {}, "/r/noext", true},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh recipe, so no change carries over to the next one.
    SendRecipe r = recipe(2);
    // A case written with {} holds an empty std::function, which must not be called.
    if (c.change) c.change(r);
    EXPECT_EQ(recipe_is_byte_copy(r, c.path), c.byte_copy) << c.what;
  }
}

TEST(SendRecords, NeutralAdjustments) {
  using processing::adjust::AdjustRecord;
  EXPECT_TRUE(adjust_is_neutral(std::nullopt));
  EXPECT_TRUE(adjust_is_neutral(AdjustRecord{}));
  // One field is moved at a time, since a single one must be enough. NaN has to count as moved,
  // and as comparisons with NaN are false, a check that only asks whether a value exceeds a limit
  // would miss it. A texture of -0.0006 is already a change, so sign does not matter.
  const std::function<void(AdjustRecord&)> moved[] = {
      [](AdjustRecord& a) { a.exposure = -0.001f; },
      [](AdjustRecord& a) { a.blacks = std::numeric_limits<float>::quiet_NaN(); },
      [](AdjustRecord& a) { a.saturation = 0.01f; },
      [](AdjustRecord& a) { a.texture = -0.0006f; },
      [](AdjustRecord& a) {
        a.curve = {{0, 0}, {0.5f, 0.7f}, {1, 1}};
      },
  };
  for (const auto& change : moved) {
    AdjustRecord a;
    change(a);
    EXPECT_FALSE(adjust_is_neutral(a));
  }
  AdjustRecord diagonal;
  // A curve along the diagonal maps each value to itself and counts the same as having no curve.
  diagonal.curve = {{0, 0}, {1, 1}};
  EXPECT_TRUE(adjust_is_neutral(diagonal));
}

TEST(SendRecords, ErrorHeadline) {
  // The headline is the first line without its outer spaces or carriage return. If that line is
  // blank there is no headline, and the search does not go on: "\nsecond line" gives none.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Couldn't connect to h:21\r\nno answer", "Couldn't connect to h:21"},
      {"\nsecond line", std::nullopt},
      {"", std::nullopt},
      {"  \t ", std::nullopt},
      {"one line", "one line"},
      {"ends in CR\r", "ends in CR"},
  };
  for (const auto& [text, headline] : cases)
    EXPECT_EQ(error_headline(text), headline) << text;
}

} // namespace
