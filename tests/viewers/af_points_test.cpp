/*
 * Feeds af_points_read one metadata record per case and compares the status and boxes it returns
 * with values worked out by hand. The records are JSON text in a table that is built once, on the
 * first call to cases(); the single test parses each record, reads it and checks the answer box by
 * box, in order. Records with 61 Canon points are assembled by canon(), and one case reopens such
 * a record to add an image size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/af_points.hpp"

namespace lumora::focus {
namespace {

// An expected box: left, top, width and height as fractions of the frame. A 600 × 400 box centred
// on a 6000 × 4000 frame is (3000 - 300) / 6000 = 0.45, (2000 - 200) / 4000 = 0.45, 0.1 and 0.1.
struct Box {
  float x, y, w, h;
  // False for a point that was selected but not in focus, and for Nikon's focus result 0.
  bool in_focus;
};

struct Case {
  const char* name;
  std::string record;
  // No points does not imply kNone: a Sony location at the exact centre, or a box wholly outside
  // the frame, gives kOk with an empty list.
  AfStatus status;
  // Order counts, as the test compares by index: the Olympus case expects the selected area before
  // the focus area.
  std::vector<Box> points;
};

// 61 Canon points on a 6000 × 4000 frame, at a 10-unit grid around the centre.
std::string canon(const std::string& extra) {
  // The extra text lands just before the closing brace, so it must be empty or start with a comma.
  std::string xs, ys, ws, hs;
  for (int j = 0; j < 61; ++j) {
    // Offsets from the centre: -300 at j = 0, 0 at j = 30, 300 at j = 60. With y at 0 throughout,
    // the points form a single row.
    xs += std::to_string(j * 10 - 300) + " ";
    ys += "0 ";
    ws += "100 ";
    hs += "100 ";
  }
  return R"({"Make":"Canon","Model":"Canon EOS R5","AFImageWidth":6000,"AFImageHeight":4000,)"
         R"("ValidAFPoints":61,"AFAreaXPositions":")" +
         xs + R"(","AFAreaYPositions":")" + ys + R"(","AFAreaWidths":")" + ws +
         R"(","AFAreaHeights":")" + hs + "\"" + extra + "}";
}

// The focus bits come in 16-bit words, lowest bit first: 8 in the second word is bit 3, hence
// point 16 + 3 = 19. Its offset is 19 * 10 - 300 = -110, so the left edge is 3000 - 110 - 50 =
// 2840 and the top is 2000 - 50 = 1950, or 0.4875 of the height.
const std::string kCanon19 = canon(R"(,"AFPointsInFocus":"0 8 0 0")");
const std::string kCanonBoth =
    canon(R"(,"AFPointsInFocus":"0 8 0 0","AFPointsSelected":"0 8 0 0")");

const std::vector<Case>& cases() {
  // Sony without a frame size gets a square of 0.04 * 4000 = 160, so x = 3500 starts at 3420.
  // Orientation 6 moves a box at 0.05, 0.05 to x = 1 - 0.05 - 0.1 = 0.85 and y = 0.05. A size of
  // 3000x2000 keeps the 3:2 shape and can be placed; 6000x3376 does not. A Canon y of 100 gives
  // 2000 - 100 - 200 = 1700 (0.425) when it points up and 1900 (0.475) when down. The cut box
  // spans 5690 to 6290 and keeps 310.
  static const std::vector<Case> all = {
      {"not an object", "[1,2]", AfStatus::kNone, {}},
      {"no make", R"({"FocusLocation":"6000 4000 3500 2000"})", AfStatus::kNone, {}},
      {"blank make",
       R"({"Make":"   ","FocusLocation":"6000 4000 3500 2000"})",
       AfStatus::kNone,
       {}},
      {"leica q3 in any case",
       R"({"Make":"Sony","Model":" leica q3 43","FocusLocation":"6000 4000 3500 2000"})",
       AfStatus::kNone,
       {}},
      {"fujifilm", R"({"Make":"FUJIFILM"})", AfStatus::kUnsupported, {}},
      {"leica", R"({"Make":"Leica"})", AfStatus::kUnsupported, {}},
      {"om system is too short",
       R"({"Make":"OM System","AFPointSelected":"0.4 0.4 0.4 0.4"})",
       AfStatus::kUnsupported,
       {}},
      {"om digital solutions",
       R"({"Make":"OM Digital Solutions","AFPointSelected":"0.4 0.4 0.4 0.4","ImageSize":"4000x3000"})",
       AfStatus::kOk,
       {{0.385f, 0.38f, 0.03f, 0.04f, true}}},
      {"sony centre means no location",
       R"({"Make":"SONY","FocusLocation":"6000 4000 3000 2000"})",
       AfStatus::kOk,
       {}},
      {"sony square of 4 % of the short side",
       R"({"Make":"Sony Corporation","FocusLocation":[6000,4000,3500,2000]})",
       AfStatus::kOk,
       {{3420.f / 6000, 1920.f / 4000, 160.f / 6000, 160.f / 4000, true}}},
      {"sony frame size",
       R"({"Make":"SONY","FocusLocation":"6000 4000 3000 2000","FocusFrameSize":"600 400 1"})",
       AfStatus::kOk,
       {{0.45f, 0.45f, 0.1f, 0.1f, true}}},
      {"sony frame fits only turned: placed unturned",
       R"({"Make":"SONY","Orientation":6,"ImageSize":"4000x6000","FocusLocation":"6000 4000 600 400","FocusFrameSize":"600 400 1"})",
       AfStatus::kOk,
       {{0.05f, 0.05f, 0.1f, 0.1f, true}}},
      {"sony turned by the orientation",
       R"({"Make":"SONY","Orientation":6,"ImageSize":"6000 4000","FocusLocation":"6000 4000 600 400","FocusFrameSize":"600 400 1"})",
       AfStatus::kOk,
       {{0.85f, 0.05f, 0.1f, 0.1f, true}}},
      {"same aspect at another size",
       R"({"Make":"SONY","ImageSize":"3000x2000","FocusLocation":"6000 4000 3500 2000"})",
       AfStatus::kOk,
       {{3420.f / 6000, 1920.f / 4000, 160.f / 6000, 160.f / 4000, true}}},
      {"sony cropped",
       R"({"Make":"SONY","ImageSize":"6000x3376","FocusLocation":"6000 4000 3500 2000"})",
       AfStatus::kUnplaceable,
       {}},
      {"nikon cropped",
       R"({"Make":"NIKON CORPORATION","ImageSize":"6000x3376","AFImageWidth":6000,"AFImageHeight":4000,"AFAreaXPosition":3000,"AFAreaYPosition":2000,"AFAreaWidth":100,"AFAreaHeight":100})",
       AfStatus::kUnplaceable,
       {}},
      {"canon cropped",
       (kCanon19.substr(0, kCanon19.size() - 1) + R"(,"ImageSize":"6000x3376"})"),
       AfStatus::kUnplaceable,
       {}},
      {"olympus cropped",
       R"({"Make":"OLYMPUS CORPORATION","ImageSize":"6000x3376","AFFrameSize":"600 400","AFFocusArea":"100 100 50 50"})",
       AfStatus::kUnplaceable,
       {}},
      {"canon point 19 from the focus bits",
       kCanon19,
       AfStatus::kOk,
       {{(3000 - 110 - 50) / 6000.f, 0.4875f, 100 / 6000.f, 0.025f, true}}},
      {"canon bit in both lists gives one box",
       kCanonBoth,
       AfStatus::kOk,
       {{(3000 - 110 - 50) / 6000.f, 0.4875f, 100 / 6000.f, 0.025f, true}}},
      {"canon selected but not in focus",
       R"({"Make":"Canon","Model":"EOS","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":1,"AFAreaXPositions":0,"AFAreaYPositions":0,"AFAreaWidth":600,"AFAreaHeight":400,"AFPointsSelected":1})",
       AfStatus::kOk,
       {{0.45f, 0.45f, 0.1f, 0.1f, false}}},
      {"canon eos y points up",
       R"({"Make":"Canon","Model":"Canon EOS 5D","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":1,"AFAreaXPositions":0,"AFAreaYPositions":100,"AFAreaWidth":600,"AFAreaHeight":400,"AFPointsInFocus":1})",
       AfStatus::kOk,
       {{0.45f, 0.425f, 0.1f, 0.1f, true}}},
      {"canon other model y points down",
       R"({"Make":"Canon","Model":"PowerShot G7","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":1,"AFAreaXPositions":0,"AFAreaYPositions":100,"AFAreaWidth":600,"AFAreaHeight":400,"AFPointsInFocus":1})",
       AfStatus::kOk,
       {{0.45f, 0.475f, 0.1f, 0.1f, true}}},
      {"canon short width list falls back, then skips",
       R"({"Make":"Canon","Model":"EOS","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":2,"AFAreaXPositions":"0 600","AFAreaYPositions":"0 0","AFAreaWidths":"600","AFAreaHeights":"400 400","AFPointsInFocus":3})",
       AfStatus::kOk,
       {{0.45f, 0.45f, 0.1f, 0.1f, true}}},
      {"canon without valid points",
       R"({"Make":"Canon","AFImageWidth":6000,"AFImageHeight":4000})",
       AfStatus::kNone,
       {}},
      {"nikon focus result 0",
       R"({"Make":"NIKON","AFImageWidth":6000,"AFImageHeight":4000,"AFAreaXPosition":"3000","AFAreaYPosition":2000,"AFAreaWidth":600,"AFAreaHeight":400,"FocusResult":0})",
       AfStatus::kOk,
       {{0.45f, 0.45f, 0.1f, 0.1f, false}}},
      {"nikon without coordinates",
       R"({"Make":"Nikon","AFCoordinatesAvailable":0})",
       AfStatus::kUnsupported,
       {}},
      {"nikon nothing", R"({"Make":"Nikon"})", AfStatus::kNone, {}},
      {"olympus selected area then focus area",
       R"({"Make":"OLYMPUS IMAGING CORP.","AFFrameSize":"600 400","AFFocusArea":"300 200 60 40","AFSelectedArea":"0 0 60 40"})",
       AfStatus::kOk,
       {{0, 0, 0.1f, 0.1f, false}, {0.5f, 0.5f, 0.1f, 0.1f, true}}},
      {"olympus selected area equal to focus area",
       R"({"Make":"OLYMPUS","AFFrameSize":"600 400","AFFocusArea":"300 200 60 40","AFSelectedArea":"300 200 60 40"})",
       AfStatus::kOk,
       {{0.5f, 0.5f, 0.1f, 0.1f, true}}},
      {"olympus point out of range",
       R"({"Make":"OLYMPUS","AFPointSelected":"0.4 0.4 1.2 0.4"})",
       AfStatus::kNone,
       {}},
      {"partly outside is cut",
       R"({"Make":"SONY","FocusLocation":"6000 4000 5990 2000","FocusFrameSize":"600 400 1"})",
       AfStatus::kOk,
       {{5690.f / 6000, 0.45f, 310.f / 6000, 0.1f, true}}},
      {"wholly outside is dropped",
       R"({"Make":"SONY","FocusLocation":"6000 4000 9000 2000","FocusFrameSize":"600 400 1"})",
       AfStatus::kOk,
       {}},
  };
  return all;
}

TEST(AfPointsRead, ReadsEachMakersNotes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    AfReading r = af_points_read(json::parse(c.record));
    // Compared as text so that a failure shows the status in words.
    EXPECT_EQ(af_status_text(r.status), af_status_text(c.status));
    // The loop below indexes both lists, so a wrong count has to stop here. It ends the whole
    // test, and the cases after this one do not run.
    ASSERT_EQ(r.points.size(), c.points.size());
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      // On a frame 6000 wide this tolerance is 0.06 of a pixel, enough for float rounding only.
      EXPECT_NEAR(r.points[i].x, c.points[i].x, 1e-5);
      EXPECT_NEAR(r.points[i].y, c.points[i].y, 1e-5);
      EXPECT_NEAR(r.points[i].w, c.points[i].w, 1e-5);
      EXPECT_NEAR(r.points[i].h, c.points[i].h, 1e-5);
      EXPECT_EQ(r.points[i].in_focus, c.points[i].in_focus);
    }
  }
}

} // namespace
} // namespace lumora::focus
