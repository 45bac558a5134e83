// The road of one request: the front end's call through lumora-cmd, which runs
// the whole set-up (engine load included) against a test home.
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "detect_fixture.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "scoped_env.hpp"

namespace lumora::detect_test {
namespace {

// lumora-cmd runs the whole set-up, the engine load included: minutes, not seconds, under a
// sanitizer.
platform::ChildResult run_cmd(const std::vector<std::string>& args) {
  platform::ChildOptions options;
  options.timeout = std::chrono::minutes(4);
  return platform::run_child(LUMORA_CMD_PATH, args, options);
}

// Fills the database in this process, closes it, runs the program as a child, then checks its
// output, its event lines and the rows it left.
TEST(DetectJobCommand, IdentifiesAJobEndToEndThroughTheWholeSetUp) {
  testing::TempHome home;
  const auto models = blob_models();
  // The child finds the models and the runtime library through these variables, so both must stay
  // set until run_cmd returns.
  testing::ScopedEnv models_dir("LUMORA_MODELS_DIR", models->path().c_str());
  testing::ScopedEnv runtime("LUMORA_ONNXRUNTIME", testing::test_runtime_library().c_str());

  const fs::path photos = home / "photos";
  fs::create_directories(photos);
  const fs::path two = photos / "two.png", none = photos / "none.png",
                 bo_only = photos / "bo_only.png";
  // A cell stands for a person: (13, 6) is Ada and (22, 24) is Bo. Their headshots below are
  // painted in the same cells, which makes the faces match.
  write_png(two, astronaut_with_faces({{13, 6}, {22, 24}}));
  write_png(none, astronaut_with_faces({}));
  write_png(bo_only, astronaut_with_faces({{22, 24}}));

  std::int64_t job = 0, ada = 0, bo = 0, p_two = 0, p_none = 0, p_bo_only = 0;
  {
    // The block closes the pool and drops the engine before the child opens the same database. The
    // ids live outside it because the checks at the end need them.
    auto pool = db::DbPool::open(*platform::data_dir() / "lumora-local.db");
    Library lib(*pool);
    auto engine = blob_engine(*models);
    ada = lib.subject("Ada", lib.team);
    bo = lib.subject("Bo", lib.team);
    job = lib.job("Final");
    lib.assign(job, ada);
    lib.assign(job, bo);
    const fs::path ada_shot = home / "ada.png", bo_shot = home / "bo.png";
    write_png(ada_shot, astronaut_with_faces({{13, 6}}));
    write_png(bo_shot, astronaut_with_faces({{22, 24}}));
    lib.reference(ada, reference_of(*engine, ada_shot));
    lib.reference(bo, reference_of(*engine, bo_shot));
    p_two = lib.photo(job, two);
    p_none = lib.photo(job, none);
    p_bo_only = lib.photo(job, bo_only);
  }

  const platform::ChildResult r = run_cmd({"processing_detect_job", json{{"jobId", job}}.dump()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Compared as text, so the order of the keys and the closing newline count too. Three faces are
  // two in two.png, none in none.png and one in bo_only.png.
  EXPECT_EQ(
      r.out,
      R"({"total_photos":3,"processed":3,"errored":0,"faces_total":3,)"
      R"("auto_approved":3,"review":0,"unmatched":0,)"
      R"("rematched":0,"rematched_auto_approved":0,"rematched_review":0,"rematched_unmatched":0,)"
      R"("people":2,"decisions_kept":0,"decisions_dropped":0})"
      "\n");
  std::vector<json> events;
  std::istringstream lines(r.err);
  // The error stream can hold other lines, so just those with the event prefix are parsed. The
  // prefix is 25 characters long with its last space, and the JSON starts right after it.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("event detection-progress ", 0) == 0)
      events.push_back(json::parse(line.substr(25)));
  ASSERT_EQ(events.size(), 3u) << r.err;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The counter follows the order in which photos finish. Which photo comes first is left open,
    // so no path is checked.
    EXPECT_EQ(events[i]["completed"], i + 1);
    EXPECT_EQ(events[i]["total"], 3);
    EXPECT_EQ(events[i]["current_status"], "ok");
  }

  auto pool = db::DbPool::open(*platform::data_dir() / "lumora-local.db");
  auto w = pool->writer();
  // Uses the writer already held instead of asking for another one. Ada was inserted before Bo and
  // has the smaller id, so sorting by id gives {ada, bo}.
  const auto subjects_of = [&](std::int64_t photo) {
    return db::query_list(w.conn(),
                          "SELECT subject_id FROM photo_subjects WHERE photo_id = ?1 AND source = "
                          "'auto_approved' ORDER BY subject_id",
                          {photo}, [](const db::Row& row) { return row.get<std::int64_t>(0); });
  };
  EXPECT_EQ(subjects_of(p_two), (std::vector<std::int64_t>{ada, bo}));
  EXPECT_EQ(subjects_of(p_none), std::vector<std::int64_t>{});
  EXPECT_EQ(subjects_of(p_bo_only), std::vector<std::int64_t>{bo});
  EXPECT_EQ(db::query_scalar<std::int64_t>(
                w.conn(), "SELECT COUNT(*) FROM face_detections WHERE match_source = "
                          "'auto_approved'"),
            3);
  // A photo without faces still counts as done: it leaves "pending" for "unmatched".
  EXPECT_EQ(db::query_scalar<std::string>(w.conn(), "SELECT status FROM job_photos WHERE id = ?1",
                                          {p_none}),
            "unmatched");
}

} // namespace
} // namespace lumora::detect_test
