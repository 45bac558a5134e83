// The focus check's face verdicts with the default models: each demo photo as
// it is and with every face blurred, both also at half size, darker, turned
// and mirrored, checked through the commands at the tier a new database
// starts with.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "db/query.hpp"
#include "default_models.hpp"
#include "temp_home.hpp"

namespace lumora::default_models_test {
namespace {

// Small faces (the half-size copies, 80 to 125 pixels) and dim ones score no
// lower than sharp ones should, and blurred faces stay soft however the photo
// was altered.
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
  ASSERT_EQ(run["scanned"], 60) << run.dump();
  ASSERT_EQ(run["failed"], 0) << run.dump();

  // Each photo's name and whether its faces were blurred.
  std::vector<std::pair<std::string, bool>> expected;
  for (int i = 1; i <= 6; ++i)
    for (const char* kind : {"sharp", "soft"})
      for (const char* alteration : {"", "_half", "_dark", "_rot6", "_mirror"})
        expected.emplace_back(
            (photos / fmt::format("sample{}_{}{}.jpg", i, kind, alteration)).string(),
            kind == std::string_view("soft"));
  std::vector<std::string> paths;
  for (const auto& [path, soft] : expected)
    paths.push_back(path);
  std::map<std::string, json> rows;
  for (const json& row : world.ok("blur_status_for_paths", {{"paths", paths}}))
    rows[row["file_path"].get<std::string>()] = row;
  for (const auto& [path, soft] : expected) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(rows.contains(path));
    const json& row = rows[path];
    // Every photo has its faces counted, so the verdict is the face check's.
    ASSERT_TRUE(row["face_score"].is_number()) << row.dump();
    EXPECT_EQ(row["blur_status"], soft ? json("soft") : json(nullptr)) << row.dump();
  }
}

// The detection job writes the focus check's face score along with its faces,
// by the same rules: the same photos are soft.
TEST(SoftFaces, TheDetectionJobGivesTheFocusChecksVerdicts) {
  ASSERT_EQ(missing_inputs(true), "");
  testing::TempDir photos;
  ASSERT_EQ(run_fixture_script(LUMORA_MAKE_SOFT_FACES,
                               {"--demo", kDemoDir.string(), photos.path().string()}),
            "");
  DefaultApp world;
  ASSERT_NO_THROW(world.start());
  std::int64_t job = 0;
  std::vector<std::pair<std::string, bool>> expected;
  {
    auto w = world.app->db->writer();
    db::execute(w.conn(), "INSERT INTO organizations (name) VALUES ('Club')");
    const std::int64_t org = w->last_insert_rowid();
    db::execute(w.conn(),
                "INSERT INTO jobs (external_id, name, organization_id) VALUES ('day', 'day', ?1)",
                {org});
    job = w->last_insert_rowid();
    for (int i = 1; i <= 6; ++i)
      for (const char* name : {"sharp_half", "sharp_dark", "soft", "soft_half"}) {
        const std::string path = (photos / fmt::format("sample{}_{}.jpg", i, name)).string();
        db::execute(w.conn(),
                    "INSERT INTO job_photos (job_id, file_path, status) VALUES (?1, ?2, 'pending')",
                    {job, path});
        expected.emplace_back(path, std::string_view(name).starts_with("soft"));
      }
  }
  const json run = world.ok("processing_detect_job", {{"jobId", job}});
  ASSERT_EQ(run["errored"], 0) << run.dump();

  std::vector<std::string> paths;
  for (const auto& [path, soft] : expected)
    paths.push_back(path);
  std::map<std::string, json> rows;
  for (const json& row : world.ok("blur_status_for_paths", {{"paths", paths}}))
    rows[row["file_path"].get<std::string>()] = row;
  for (const auto& [path, soft] : expected) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(rows.contains(path));
    const json& row = rows[path];
    ASSERT_TRUE(row["face_score"].is_number()) << row.dump();
    EXPECT_EQ(row["blur_status"], soft ? json("soft") : json(nullptr)) << row.dump();
  }
}

} // namespace
} // namespace lumora::default_models_test
