// The focus check's face verdicts with the default models: each demo photo as
// it is and with every face blurred, checked through the commands at the tier
// a new database starts with.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "default_models.hpp"
#include "temp_home.hpp"

namespace lumora::default_models_test {
namespace {

TEST(SoftFaces, EveryFaceBlurredPhotoIsSoftAndNoSharpOneIsAtTheDefaultTier) {
  ASSERT_EQ(missing_inputs(true), "");
  testing::TempDir photos;
  ASSERT_EQ(run_fixture_script(LUMORA_MAKE_SOFT_FACES,
                               {"--demo", kDemoDir.string(), photos.path().string()}),
            "");
  DefaultApp world;
  ASSERT_NO_THROW(world.start());
  ASSERT_EQ(world.ok("blur_get_sensitivity", json::object()), "lenient");

  const json run =
      world.ok("blur_face_scan_folder", {{"folder", photos.path().string()}, {"recursive", false}});
  ASSERT_EQ(run["scanned"], 12) << run.dump();
  ASSERT_EQ(run["failed"], 0) << run.dump();

  std::vector<std::string> paths;
  for (int i = 1; i <= 6; ++i)
    for (const char* kind : {"sharp", "soft"})
      paths.push_back((photos / ("sample" + std::to_string(i) + "_" + kind + ".jpg")).string());
  std::map<std::string, json> rows;
  for (const json& row : world.ok("blur_status_for_paths", {{"paths", paths}}))
    rows[row["file_path"].get<std::string>()] = row;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(rows.contains(path));
    const json& row = rows[path];
    // Every photo has its faces counted, so the verdict is the face check's.
    ASSERT_TRUE(row["face_score"].is_number()) << row.dump();
    const bool soft = path.ends_with("_soft.jpg");
    EXPECT_EQ(row["blur_status"], soft ? json("soft") : json(nullptr)) << row.dump();
  }
}

} // namespace
} // namespace lumora::default_models_test
