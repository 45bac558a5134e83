/*
 * Exercises watermark presets through their commands: creating and updating clean up the input,
 * listing sorts it, and deleting also detaches the upload destinations that pointed at the preset.
 * Each test works on database rows, and results are read back with a separate command, so what is
 * checked is the stored state. The last test also follows a preset to the form in which a delivery
 * receives it.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/edits/edits.hpp"
#include "watermark/watermark_preset.hpp"

namespace lumora {
namespace {

class Presets : public testing::CommandDbTest {
protected:
  Presets() : CommandDbTest(register_edits) {}
  // Returns the new preset's id, which the other commands take; ok() expects the command to
  // succeed.
  std::int64_t create(json input) { return ok("watermark_presets_create", {{"input", input}}); }
  json get(std::int64_t id) { return ok("watermark_presets_get", {{"id", id}}); }
  // Inserts a destination with plain SQL, since the commands registered here deal with presets.
  // The sort index is a parameter because the listing order depends on it.
  std::int64_t destination(const std::string& name, std::int64_t sort, std::int64_t preset) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO ftp_destinations (name, host, sort_index, watermark_preset_id) VALUES "
                "(?1, 'ftp.example', ?2, ?3)",
                {name, sort, preset});
    return w->last_insert_rowid();
  }
};

TEST_F(Presets, CreateNormalisesWhatItStores) {
  struct Case {
    json extra;
    std::string position;
    std::int64_t opacity, scale;
  };
  // Each case changes one field, so the others show their defaults: bottom-right, 80 and 20. A
  // position must match a known name exactly, case included, or it falls back to the default.
  // Numbers are pulled into range instead of refused: opacity to 0..100, scale to 1..100, so a
  // scale of 0 becomes 1.
  const Case cases[] = {
      {json::object(), "bottom-right", 80, 20},
      {{{"position", "Top-Left"}}, "bottom-right", 80, 20},
      {{{"position", "middle"}}, "bottom-right", 80, 20},
      {{{"position", "top-center"}}, "top-center", 80, 20},
      {{{"opacity", 150}}, "bottom-right", 100, 20},
      {{{"opacity", -5}}, "bottom-right", 0, 20},
      {{{"scale_pct", 0}}, "bottom-right", 80, 1},
      {{{"scale_pct", 500}}, "bottom-right", 80, 100},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Names have to be unique, hence the counter. The blanks around the name and the path must be
    // gone when they are read back.
    json input = {{"name", "  Logo " + std::to_string(n++) + "  "},
                  {"image_path", " /logos/a.png "}};
    // Added last, so that a case can override the basic fields as well as extend them.
    input.update(c.extra);
    const json p = get(create(input));
    EXPECT_EQ(p["name"], "Logo " + std::to_string(n - 1));
    EXPECT_EQ(p["image_path"], "/logos/a.png");
    EXPECT_EQ(p["position"], c.position) << c.extra.dump();
    EXPECT_EQ(p["opacity"], c.opacity) << c.extra.dump();
    EXPECT_EQ(p["scale_pct"], c.scale) << c.extra.dump();
    // A path to a file that doesn't exist is stored all the same; the preset just reports its
    // image as absent.
    EXPECT_FALSE(p["image_present"].get<bool>());
  }
}

TEST_F(Presets, NamesAreRequiredAndUniqueWithCase) {
  EXPECT_EQ(err("watermark_presets_create", {{"input", {{"name", "   "}, {"image_path", ""}}}}),
            "name is empty");
  EXPECT_EQ(err("watermark_presets_create", {{"input", {{"name", "Logo"}, {"image_path", " "}}}}),
            "pick a watermark image");
  // Neither refused preset left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM watermark_presets"), 0);

  // Stored as "Logo" after trimming, which is why the plain "Logo" below collides with it.
  const std::int64_t first = create({{"name", "  Logo  "}, {"image_path", "/logos/a.png"}});
  EXPECT_NE(err("watermark_presets_create", {{"input", {{"name", "Logo"}, {"image_path", "/b"}}}})
                .find("UNIQUE constraint failed"),
            std::string::npos);
  // Uniqueness looks at case, so "logo" may stand beside "Logo".
  const std::int64_t lower = create({{"name", "logo"}, {"image_path", "/logos/b.png"}});
  create({{"name", "Action"}, {"image_path", "/logos/c.png"}});
  json names = json::array();
  for (const json& p : ok("watermark_presets_list"))
    names.push_back(p["name"]);
  // Sorted by name: "Action" was created last but comes first.
  EXPECT_EQ(names, json({"Action", "Logo", "logo"}));

  // Update runs the same rules; an unknown id changes nothing.
  EXPECT_EQ(err("watermark_presets_update",
                {{"input", {{"id", first}, {"name", ""}, {"image_path", "/x"}}}}),
            "name is empty");
  EXPECT_NE(err("watermark_presets_update",
                {{"input", {{"id", lower}, {"name", "Logo"}, {"image_path", "/x"}}}})
                .find("UNIQUE constraint failed"),
            std::string::npos);
  // Updating an id that has no row answers null like a successful update, so a caller can't tell
  // the two apart from the answer.
  EXPECT_EQ(ok("watermark_presets_update",
               {{"input", {{"id", 999}, {"name", "Ghost"}, {"image_path", "/x"}}}}),
            json(nullptr));
  // Opacity is limited on update too: 300 is stored as 100.
  ok("watermark_presets_update",
     {{"input", {{"id", first}, {"name", "Studio"}, {"image_path", "/x"}, {"opacity", 300}}}});
  EXPECT_EQ(get(first)["name"], "Studio");
  EXPECT_EQ(get(first)["opacity"], 100);
  EXPECT_EQ(get(first)["position"], "bottom-right");
}

TEST_F(Presets, DeletingClearsTheDestinationsThatUsedIt) {
  const std::string image = (dir / "logo.png").string();
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // looked for. Its content is no real image: presence means that a file is there, not that it can
  // be decoded.
  std::ofstream(image) << "png";
  const std::int64_t id = create({{"name", "Logo"}, {"image_path", image}, {"opacity", 60}});
  EXPECT_TRUE(get(id)["image_present"].get<bool>());
  const std::int64_t other = create({{"name", "Other"}, {"image_path", dir.path().string()}});
  EXPECT_FALSE(get(other)["image_present"].get<bool>()); // a folder is no image
  destination("zeta", 1, id);
  destination("Alpha", 1, id);
  destination("first", 0, id);
  destination("unrelated", 0, other);
  // Ordered by sort index first and by name within the same index, so "first" with index 0 leads
  // although "Alpha" precedes it alphabetically.
  EXPECT_EQ(ok("watermark_presets_destinations_using", {{"id", id}}),
            json({"first", "Alpha", "zeta"}));

  // The delivery side gets path, position, opacity and scale with the defaults already filled in.
  // A destination without a preset gives nullopt.
  const auto mark = watermark::watermark_preset_for_destination(*h.app.db, id);
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->image_path, image);
  EXPECT_EQ(mark->position, "bottom-right");
  EXPECT_EQ(mark->opacity_pct, 60);
  EXPECT_EQ(mark->scale_pct, 20);
  EXPECT_FALSE(watermark::watermark_preset_for_destination(*h.app.db, std::nullopt));

  EXPECT_EQ(ok("watermark_presets_delete", {{"id", id}}), json(nullptr));
  // The three destinations survive with their preset set to NULL, while "unrelated" keeps its own:
  // 3 of 4 rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations WHERE watermark_preset_id IS NULL"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations"), 4);
  EXPECT_EQ(ok("watermark_presets_destinations_using", {{"id", id}}), json::array());
  EXPECT_EQ(get(id), json(nullptr));
  // A stale id is treated like no preset instead of raising an error.
  EXPECT_FALSE(watermark::watermark_preset_for_destination(*h.app.db, id));
  // Deleting again is no error and leaves the other preset in place.
  EXPECT_EQ(ok("watermark_presets_delete", {{"id", id}}), json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM watermark_presets"), 1);
}

} // namespace
} // namespace lumora
