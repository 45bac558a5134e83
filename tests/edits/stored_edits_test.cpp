/*
 * Runs the adjustment and crop commands against a test database and checks both their answers and
 * the rows they leave behind. Values go in as JSON, are stored per photo path, and come back
 * through single or batch reads. Where the command interface can't show or cause a state, the
 * tests use SQL directly: to count rows, to make an insert fail, or to damage a stored curve.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/edits/edits.hpp"
#include "db/photo_edits.hpp"

namespace lumora {
namespace {

class StoredEdits : public testing::CommandDbTest {
protected:
  StoredEdits() : CommandDbTest(register_edits) {}

  // A full set of sliders with two of them adjustable. Clarity, texture and the curve are left out
  // on purpose: they must then read back as 0.0, 0.0 and an empty list.
  static json sliders(float temp = 0, float exposure = 0) {
    return json{{"temp", temp},    {"tint", 0},      {"exposure", exposure}, {"contrast", 0},
                {"highlights", 0}, {"shadows", 0},   {"whites", 0},          {"blacks", 0},
                {"vibrance", 0},   {"saturation", 0}};
  }
  // Gives n distinct paths whose number is also their index, so a path tells which chunk of a
  // batch it falls in.
  static std::vector<std::string> numbered(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
      out.push_back("/shoot/p" + std::to_string(i) + ".jpg");
    return out;
  }
  // Changes the database behind the commands' back. The writer handle lives until the end of this
  // call, so it is gone before the next command runs.
  void execute(const std::string& sql) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), sql);
  }
};

TEST_F(StoredEdits, FloatsAnswerInTheirShortestFormWithWholeNumbersKeepingPointZero) {
  ok("adjust_set", {{"filePath", "/shoot/a.jpg"}, {"adjust", sliders(0.1f, 1)}});
  // The raw text is compared because parsed JSON treats 1 and 1.0 as equal. 0.1f widens to about
  // 0.1000000015 as a double, so an answer of 0.1 shows that the value is written as a float.
  EXPECT_EQ(raw("adjust_get", {{"filePath", "/shoot/a.jpg"}}),
            R"({"file_path":"/shoot/a.jpg","temp":0.1,"tint":0.0,"exposure":1.0,"contrast":0.0,)"
            R"("highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0,"vibrance":0.0,)"
            R"("saturation":0.0,"clarity":0.0,"texture":0.0,"curve":[]})");

  ok("crops_set",
     {{"filePath", "/shoot/a.jpg"},
      {"crop",
       {{"crop_x", 0.1}, {"crop_y", 0}, {"crop_w", 1.7}, {"crop_h", 1}, {"rotation_deg", 60}}}});
  // Stored as given: only rendering clamps.
  EXPECT_EQ(raw("crops_get", {{"filePath", "/shoot/a.jpg"}}),
            R"({"file_path":"/shoot/a.jpg","crop_x":0.1,"crop_y":0.0,"crop_w":1.7,)"
            R"("crop_h":1.0,"rotation_deg":60.0})");
}

TEST_F(StoredEdits, ReadsOfPhotosWithoutRowsAnswerNullOrLeaveThemOut) {
  EXPECT_EQ(ok("adjust_get", {{"filePath", "/shoot/none.jpg"}}), json(nullptr));
  EXPECT_EQ(ok("crops_get", {{"filePath", "/shoot/none.jpg"}}), json(nullptr));
  EXPECT_EQ(ok("adjust_get_batch", {{"filePaths", json::array()}}), json::object());
  ok("adjust_set", {{"filePath", "/shoot/b.jpg"}, {"adjust", sliders(5)}});
  ok("crops_set",
     {{"filePath", "/shoot/b.jpg"},
      {"crop",
       {{"crop_x", 0}, {"crop_y", 0}, {"crop_w", 0.5}, {"crop_h", 1}, {"rotation_deg", 0}}}});
  for (const std::string name : {"adjust_get_batch", "crops_get_batch"}) {
    // The path without a row is left out of the answer rather than mapped to null, and the path
    // listed twice yields one entry.
    const json got = ok(name, {{"filePaths", {"/shoot/a.jpg", "/shoot/b.jpg", "/shoot/b.jpg"}}});
    ASSERT_EQ(got.size(), 1u) << name << got.dump();
    EXPECT_EQ(got["/shoot/b.jpg"]["file_path"], "/shoot/b.jpg") << name;
  }
  // Setting again replaces; clearing a photo without a row is no error.
  ok("adjust_set", {{"filePath", "/shoot/b.jpg"}, {"adjust", sliders(7)}});
  // The second set for the same path has to overwrite the row, not add one beside it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_adjustments"), 1);
  EXPECT_EQ(ok("adjust_get", {{"filePath", "/shoot/b.jpg"}})["temp"], 7.0);
  EXPECT_EQ(ok("adjust_clear", {{"filePath", "/shoot/none.jpg"}}), json(nullptr));
  ok("crops_clear", {{"filePath", "/shoot/b.jpg"}});
  EXPECT_EQ(ok("crops_get", {{"filePath", "/shoot/b.jpg"}}), json(nullptr));
}

TEST_F(StoredEdits, BatchesGoInChunksOfFiveHundredEachAtomicByItself) {
  // 1201 paths make chunks of 500, 500 and 201, so both full chunks and a partial last one are
  // covered.
  const std::vector<std::string> paths = numbered(1201);
  EXPECT_EQ(ok("adjust_set_batch", {{"filePaths", paths}, {"adjust", sliders(3)}}), 1201);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_adjustments"), 1201);
  EXPECT_EQ(ok("adjust_get_batch", {{"filePaths", paths}}).size(), 1201u);
  // This also empties the table, which the row count after the failing batch below relies on.
  EXPECT_EQ(ok("adjust_clear_batch", {{"filePaths", paths}}), 1201);
  EXPECT_EQ(ok("adjust_set_batch", {{"filePaths", json::array()}, {"adjust", sliders()}}), 0);

  // A failure in the third chunk undoes that chunk only: the first two (500 + 500) stay.
  execute("CREATE TRIGGER refuse AFTER INSERT ON photo_adjustments WHEN NEW.file_path = "
          "'/shoot/p1100.jpg' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  EXPECT_NE(err("adjust_set_batch", {{"filePaths", paths}, {"adjust", sliders(3)}})
                .find("refused by the test"),
            std::string::npos);
  // p1000 to p1099 were inserted before the trigger fired on p1100, yet they are gone as well:
  // 1000 rows, not 1100. The caller gets an error although two chunks were saved, so an error
  // doesn't mean that nothing changed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_adjustments"), 1000);
  // p999 is the last path of the second chunk, right before the boundary.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_adjustments WHERE file_path = '/shoot/p999.jpg'"), 1);

  // Only the rows that exist count; a path listed twice deletes once.
  const std::vector<std::string> some = {"/shoot/p1.jpg", "/shoot/p2.jpg", "/shoot/p2.jpg",
                                         "/shoot/p3.jpg", "/shoot/none.jpg"};
  EXPECT_EQ(ok("adjust_clear_batch", {{"filePaths", some}}), 3);
}

TEST_F(StoredEdits, CurvesAreStoredWithFourDecimalsAndBadTextReadsAsNoCurve) {
  json adjust = sliders(2);
  // 0.123456 has more digits than are kept; it is rounded to 0.1235, and the later read returns
  // that rounded value.
  adjust["curve"] = {{0, 0}, {0.25, 0.123456}, {1, 1}};
  ok("adjust_set", {{"filePath", "/shoot/c.jpg"}, {"adjust", adjust}});
  {
    // The text column is read directly because the command's answer drops the padding zeros. The
    // block ends the handle's life before the next command.
    auto w = h.app.db->writer();
    EXPECT_EQ(db::query_scalar<std::string>(w.conn(), "SELECT curve_points FROM photo_adjustments"),
              "[[0.0000,0.0000],[0.2500,0.1235],[1.0000,1.0000]]");
  }
  EXPECT_NE(raw("adjust_get", {{"filePath", "/shoot/c.jpg"}})
                .find(R"("curve":[[0.0,0.0],[0.25,0.1235],[1.0,1.0]])"),
            std::string::npos);

  // An inactive curve is stored as no curve at all.
  adjust["curve"] = {{0, 0}, {0.5, 0.5}, {1, 1}};
  ok("adjust_set", {{"filePath", "/shoot/d.jpg"}, {"adjust", adjust}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_adjustments WHERE curve_points = ''"), 1);

  // The replacement is valid JSON of the wrong shape, so parsing alone can't reject it. The damage
  // must stay confined to the curve: the sliders of the same row still have to be readable.
  execute("UPDATE photo_adjustments SET curve_points = '{\"not\": \"pairs\"}' WHERE file_path = "
          "'/shoot/c.jpg'");
  const json got = ok("adjust_get", {{"filePath", "/shoot/c.jpg"}});
  EXPECT_EQ(got["curve"], json::array());
  EXPECT_EQ(got["temp"], 2.0);
}

} // namespace
} // namespace lumora
