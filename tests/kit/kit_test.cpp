// Shirt colours, the sampling patch and the kit-colour commands.
#include <fmt/format.h>

#include <gtest/gtest.h>

#include "../imaging/fixtures.hpp"
#include "command_harness.hpp"
#include "commands/command_table.hpp"
#include "commands/jobs/jobs.hpp"
#include "commands/people/people.hpp"
#include "commands/team_color.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "face/shirt_color.hpp"
#include "temp_home.hpp"

namespace lumora::kit_test {
namespace {

namespace fs = std::filesystem;
using imaging::Rgb8Image;

Rgb8Image image_of(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  // Pixels are packed, three bytes each without row padding, so `pixels` ends up with w * h * 3
  // bytes. The product is taken in size_t so that it does not wrap at 32 bits.
  Rgb8Image img{w, h, {}};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    img.pixels.insert(img.pixels.end(), rgb.begin(), rgb.end());
  return img;
}

TEST(ShirtColor, SkinTonesAreLeftOut) {
  // Near pairs mark the limits: 80,70,60 is not skin and 81,70,60 is; with 120,110 a blue of 104,
  // 16 below red, passes and 105, 15 below, does not.
  struct Case {
    std::uint8_t r, g, b;
    bool skin;
  } cases[] = {{200, 170, 150, true}, {200, 150, 160, false}, {200, 150, 120, false},
               {80, 70, 60, false},   {81, 70, 60, true},     {120, 110, 104, true},
               {120, 110, 105, false}};
  for (const Case& c : cases)
    EXPECT_EQ(face::is_skin_tone(c.r, c.g, c.b), c.skin)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST(ShirtColor, TheMostFrequentNonSkinBinWinsAtItsCentre) {
  // No pixels, or nothing but skin, gives no color at all rather than black.
  EXPECT_FALSE(face::dominant_shirt_color(Rgb8Image{}));
  EXPECT_FALSE(face::dominant_shirt_color(image_of(4, 4, {200, 170, 150}))); // all skin

  Rgb8Image img = image_of(4, 1, {0, 0, 255});
  // Two red, two blue: equal counts, the higher bin (red) wins.
  img.pixels = {255, 0, 0, 250, 5, 3, 0, 0, 255, 1, 2, 250};
  // The bins are 16 wide in each channel and the answer is the bin's centre: 255 and 250 fall in
  // 240 to 255, centre 0xF8, while 0, 3 and 5 fall in 0 to 15, centre 0x08.
  EXPECT_EQ(face::dominant_shirt_color(img), 0xF80808u);
  // Skin pixels do not count even when they are the majority.
  img.pixels = {200, 170, 150, 200, 170, 150, 200, 170, 150, 16, 32, 48};
  // Three of the four pixels drop out as skin; the one left, 16,32,48, has the bin centres 24, 40
  // and 56, which is 0x182838.
  EXPECT_EQ(face::dominant_shirt_color(img), 0x182838u);
}

TEST(KitSamplePatch, IsASquareAroundThePointCutAtTheEdges) {
  // x and y are fractions of the image size, and x1 and y1 are exclusive. In the first row the
  // centre is 50 and the half side 8, so the patch runs from 42 up to 58. In the last row the
  // centre lies on the far edge, 359, and the cut leaves 351 to 359.
  struct Case {
    std::uint32_t w, h;
    double x, y;
    std::uint32_t x0, y0, x1, y1;
  } cases[] = {
      {100, 100, 0.5, 0.5, 42, 42, 58, 58},        // half 8: pixels 42 to 57
      {100, 100, 0.0, 0.0, 0, 0, 8, 8},            // half × half at the corner
      {100, 100, -3.0, 7.0, 0, 92, 8, 100},        // clamped onto the edges
      {1000, 2000, 0.5, 0.5, 475, 975, 525, 1025}, // half 25
      {359, 400, 1.0, 1.0, 351, 392, 359, 400},
  };
  for (const Case& c : cases) {
    auto b = face::kit_sample_patch(c.w, c.h, c.x, c.y);
    EXPECT_EQ(b.x0, c.x0) << c.w << " " << c.x;
    EXPECT_EQ(b.y0, c.y0) << c.w << " " << c.y;
    EXPECT_EQ(b.x1, c.x1) << c.w << " " << c.x;
    EXPECT_EQ(b.y1, c.y1) << c.w << " " << c.y;
  }
}

class TeamColor : public ::testing::Test {
protected:
  TeamColor()
      : h([](CommandTable& t) {
          register_people(t);
          register_jobs(t);
          register_team_color(t);
        }) {
    h.app.db = db::DbPool::open(home.path() / "lumora-local.db");
    // Job 5 has Ann from Reds, Bo from Blues and Cy without a category. Nobody belongs to Greens,
    // which the status test relies on.
    h.app.db->writer()->exec_script(
        "INSERT INTO organizations (id, name) VALUES (1, 'Club');"
        "INSERT INTO categories (id, organization_id, name) VALUES (10, 1, 'Reds'), "
        "(11, 1, 'Blues'), (12, 1, 'Greens');"
        "INSERT INTO subjects (id, organization_id, external_id, display_name, category_id) "
        "VALUES (1, 1, 'P1', 'Ann', 10), (2, 1, 'P2', 'Bo', 11), (3, 1, 'P3', 'Cy', NULL);"
        "INSERT INTO jobs (id, organization_id, external_id, name) VALUES (5, 1, 'J', 'Job');"
        "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (5, 1, 'a'), "
        "(5, 2, 'b'), (5, 3, 'c');");
  }
  Answer call(const std::string& name, const json& args) { return h.call(name, args.dump()); }
  // A failed command is recorded without ending the test. The null json is returned because an
  // error text need not parse.
  json ok(const std::string& name, const json& args) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  std::string err(const std::string& name, const json& args) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }

  // Declared before `h`, so it is constructed first and destroyed last: the database that h.app.db
  // holds is a file inside it.
  testing::TempHome home;
  testing::Harness h;
};

TEST_F(TeamColor, AddingSwitchesTheFilterOnAndKeepsOneRowPerColour) {
  ok("team_color_add", {{"jobId", 5}, {"categoryId", 10}, {"rgb", 0xFF0000}});
  // Switched off so that adding the same red again shows two things: the filter comes back on, and
  // no second row appears.
  ok("team_color_set_enabled", {{"jobId", 5}, {"enabled", false}});
  ok("team_color_add", {{"jobId", 5}, {"categoryId", 10}, {"rgb", 0xFF0000}});
  ok("team_color_add", {{"jobId", 5}, {"categoryId", 10}, {"rgb", 0x00FF00}});
  ok("team_color_add",
     {{"jobId", 5}, {"categoryId", 12}, {"rgb", 0x0000FF}}); // no assigned subject
  json status = ok("team_color_status", {{"jobId", 5}});
  // Teams come from the categories of assigned subjects: Blues is listed without colors, Greens is
  // left out although it has one, and Cy adds no team. Blues precedes Reds despite its higher id.
  // Colors ascend by number: 0x00FF00 is 65280 and 0xFF0000 is 16711680.
  EXPECT_EQ(status.dump(), R"({"enabled":true,"teams":[)"
                           R"({"category_id":11,"name":"Blues","colors":[]},)"
                           R"({"category_id":10,"name":"Reds","colors":[65280,16711680]}]})");

  ok("team_color_remove", {{"jobId", 5}, {"categoryId", 10}, {"rgb", 0x00FF00}});
  ok("team_color_remove", {{"jobId", 5}, {"categoryId", 10}, {"rgb", 0xFF0000}});
  EXPECT_EQ(ok("team_color_status", {{"jobId", 5}})["enabled"], true); // the flag stays
  // An unknown job reads as switched off with no teams, not as an error.
  EXPECT_EQ(ok("team_color_status", {{"jobId", 77}}).dump(), R"({"enabled":false,"teams":[]})");
}

TEST_F(TeamColor, RefusesWhatTheTableRefuses) {
  EXPECT_EQ(err("team_color_add", {{"jobId", 77}, {"categoryId", 10}, {"rgb", 1}}),
            "Job 77 not found");
  EXPECT_EQ(err("team_color_add", {{"jobId", 5}, {"categoryId", 404}, {"rgb", 1}}),
            "Category 404 not found");
  // 0x1000000 is one above the highest color. The message has to repeat the value in full, even
  // the largest signed 64-bit one.
  for (std::int64_t rgb : {-1LL, 0x1000000LL, 0x7FFFFFFFFFFFFFFFLL})
    EXPECT_EQ(err("team_color_add", {{"jobId", 5}, {"categoryId", 10}, {"rgb", rgb}}),
              fmt::format("invalid args `rgb` for command `team_color_add`: {} is not a color from "
                          "0x000000 to 0xFFFFFF",
                          rgb));
  for (std::int64_t rgb : {0x000000LL, 0xFFFFFFLL})
    EXPECT_EQ(ok("team_color_add", {{"jobId", 5}, {"categoryId", 10}, {"rgb", rgb}}), nullptr);
  // 1 is a number and is not taken for true.
  EXPECT_NE(err("team_color_set_enabled", {{"jobId", 5}, {"enabled", 1}}).find("a boolean"),
            std::string::npos);
  // Unlike team_color_add, switching the filter of an unknown job answers null and raises no
  // error.
  EXPECT_EQ(ok("team_color_set_enabled", {{"jobId", 77}, {"enabled", true}}), nullptr);
}

TEST_F(TeamColor, SamplingReadsTheShirtAroundTheTap) {
  namespace fx = imaging::fixtures;
  // Left half a skin tone, right half navy.
  const std::uint32_t w = 200, h_px = 100;
  fx::Bytes rgb(std::size_t(w) * h_px * 3);
  for (std::uint32_t y = 0; y < h_px; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Rows are packed from the top, three bytes a pixel: in row 0, x = 100 starts at byte 300
      // and is the first navy pixel.
      std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
      if (x < w / 2) {
        p[0] = 200, p[1] = 170, p[2] = 150;
      } else {
        p[0] = 20, p[1] = 30, p[2] = 120;
      }
    }
  fs::path photo = home.path() / "shirt.png";
  fx::write(photo, fx::png(w, h_px, 3, 8, rgb));

  // 0.9 of 200 is x = 180, and a patch reaching 8 pixels to each side stays in the navy half. 20,
  // 30 and 120 have the bin centres 24, 24 and 120, hence 0x181878.
  EXPECT_EQ(
      ok("team_color_sample_point", {{"path", photo.string()}, {"xFrac", 0.9}, {"yFrac", 0.5}}),
      0x181878);
  // Around x = 20 the same patch holds skin alone, so there is no dominant color to answer with.
  EXPECT_EQ(
      err("team_color_sample_point", {{"path", photo.string()}, {"xFrac", 0.1}, {"yFrac", 0.5}}),
      "couldn't read a color there — tap the shirt, not skin");
  fs::path junk = home.path() / "junk.jpg";
  testing::write_file(junk, "nope");
  // rfind with position 0 tests for a prefix, which leaves the detail after the colon open.
  EXPECT_EQ(
      err("team_color_sample_point", {{"path", junk.string()}, {"xFrac", 0.5}, {"yFrac", 0.5}})
          .rfind("couldn't open the photo: ", 0),
      0u);
}

} // namespace
} // namespace lumora::kit_test
