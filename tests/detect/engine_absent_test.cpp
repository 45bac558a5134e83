// Without the recognition engine every command that needs it says one thing,
// and that thing names the folder the models belong in; the engine's state
// says what loaded from which file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/register_all.hpp"
#include "detect_fixture.hpp"
#include "face/local/loader_error.hpp"
#include "processing/engine_state.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora::detect_test {
namespace {

// Fixture for the engine's different states: it registers the full command table, because the
// commands under test come from several groups, and leaves the engine to the tests. A test picks a
// failed load, no load or a loaded engine by writing h.app.engine_error or h.app.engine itself.
class EngineAbsent : public testing::CommandDbTest {
protected:
  // LUMORA_MODELS_DIR points into the test's own directory, so the folder in the expected texts is
  // known in advance and does not depend on the machine. The members are built from dir and h,
  // which belong to the base class and therefore exist by then.
  EngineAbsent()
      : CommandDbTest([](CommandTable& t) { register_all_commands(t); }),
        models_env("LUMORA_MODELS_DIR", (dir / "models").c_str()), lib(*h.app.db) {
    headshot = dir / "Ada.png";
    write_png(headshot, astronaut_with_faces({{13, 6}}));
  }

  // The last event of that name's error_message.
  std::string event_message(const std::string& name) {
    // The starting text is what a caller gets when nothing matched, so a missing event fails the
    // comparison with its name in the output. The loop has no break: a later match overwrites an
    // earlier one, and a payload whose error_message is absent or not a string is passed over.
    std::string out = "(no " + name + " event)";
    for (const auto& [event, payload] : h.sink->events())
      if (event == name && payload.contains("error_message") &&
          payload["error_message"].is_string())
        out = payload["error_message"];
    return out;
  }

  testing::TempHome home; // the focus check writes browse thumbnails into its cache
  testing::ScopedEnv models_env;
  Library lib;
  fs::path headshot;
};

TEST_F(EngineAbsent, EveryCommandThatNeedsTheEngineNamesTheModelsFolder) {
  const fs::path models = dir / "models";
  h.app.engine_error = face::LoaderError::models_not_found(models).what();
  const std::string expected =
      "Face models could not be loaded — model files not found — put them in " + models.string();

  const std::int64_t job_id = lib.job("Saturday");
  // Ada has a thumbnail and a stored reference, and the shoot folder holds a picture, so commands
  // that work through items, rows or files have something to report on. An empty items or rows
  // array would make at(0) below throw.
  const std::int64_t ada = lib.insert(
      "INSERT INTO subjects (external_id, display_name, organization_id, thumbnail_path) "
      "VALUES ('A1', 'Ada', ?1, ?2)",
      {lib.org, headshot.string()});
  lib.reference(ada, db::Blob(2048, 0), headshot.string());
  fs::create_directories(dir / "shoot");
  write_png(dir / "shoot" / "a.png", astronaut_with_faces({{13, 6}}));

  // Where each command puts its text: its error, the failed item's message,
  // its progress event's, or beside the frame scores the focus check still gives.
  enum class Says { Error, FirstItem, FirstRow, EnrollEvent, ReindexEvent, FacesSkipped };
  struct Case {
    const char* command;
    json args;
    Says says;
  };
  const std::vector<Case> cases = {
      {"processing_detect_job", {{"jobId", job_id}}, Says::Error},
      {"processing_match_photo",
       {{"filePath", headshot.string()}, {"subjectIds", json::array()}},
       Says::Error},
      {"blur_face_scan_folder",
       {{"folder", (dir / "shoot").string()}, {"recursive", false}},
       Says::FacesSkipped},
      {"processing_index_headshots",
       {{"organizationId", lib.org},
        {"categoryId", lib.team},
        {"subcategoryId", nullptr},
        {"items", json::array({{{"file_path", headshot.string()},
                                {"display_name", "Bea"},
                                {"external_id", "B1"},
                                {"jersey_number", nullptr},
                                {"position", nullptr}}})}},
       Says::FirstItem},
      {"processing_enroll_existing_thumbnails", {{"organizationId", lib.org}}, Says::FirstItem},
      {"processing_enroll_subject_from_folder",
       {{"subjectId", ada},
        {"folder", headshot.string()},
        {"recursive", false},
        {"allowPoor", false}},
       Says::EnrollEvent},
      {"processing_reindex_jersey_numbers", {{"organizationId", lib.org}}, Says::ReindexEvent},
      {"processing_diagnose_subject", {{"subjectId", ada}}, Says::FirstRow},
  };
  // Only the two Says::Error commands go through err; the others go through ok, since they finish
  // and carry the text in their result or in an event. In the two event cases the command has to
  // run first, because event_message reads what the sink has collected so far.
  const auto message = [&](const Case& c) -> std::string {
    switch (c.says) {
    case Says::Error: return err(c.command, c.args);
    case Says::FirstItem: return ok(c.command, c.args)["items"].at(0)["error_message"];
    case Says::FirstRow: return ok(c.command, c.args)["rows"].at(0)["error_message"];
    case Says::EnrollEvent: ok(c.command, c.args); return event_message("enroll-progress");
    case Says::ReindexEvent: ok(c.command, c.args); return event_message("reindex-ocr-progress");
    case Says::FacesSkipped: return ok(c.command, c.args)["faces_skipped"];
    }
    return {};
  };
  for (const Case& c : cases)
    EXPECT_EQ(message(c), expected) << c.command;
}

// The folder closes the sentence when files are missing, follows in brackets after another loader
// error, and an empty reason changes the wording to "are not loaded". A truncated model, for
// example, gives the session error and then "(models folder: ...)".
TEST_F(EngineAbsent, TheTextNamesTheFolderWhateverTheLoadersReason) {
  const std::string models = (dir / "models").string();
  struct Case {
    std::string reason;
    std::string text;
  } cases[] = {
      {face::LoaderError::models_not_found(dir / "models").what(),
       "Face models could not be loaded — model files not found — put them in " + models},
      {face::LoaderError::ort_init("libonnxruntime.so.1: cannot open shared object file").what(),
       "Face models could not be loaded — onnx runtime init failed: libonnxruntime.so.1: cannot "
       "open shared object file (models folder: " +
           models + ")"},
      {face::LoaderError::session_creation("vyn_face_det_v1", "truncated model").what(),
       "Face models could not be loaded — session creation failed for vyn_face_det_v1: "
       "truncated model (models folder: " +
           models + ")"},
      // No load ran at all.
      {"", "Face models are not loaded — put the model files in " + models},
  };
  for (const Case& c : cases) {
    h.app.engine_error = c.reason;
    // The helper and the status command are held to the same text, so what a failing command says
    // and what the status shows cannot drift apart.
    EXPECT_EQ(processing::engine_unavailable_text(h.app), c.text) << c.reason;
    const json state = ok("processing_engine_status");
    EXPECT_EQ(state["available"], false);
    EXPECT_EQ(state["message"], c.text);
    EXPECT_EQ(state["models_dir"], models);
    EXPECT_TRUE(state["detector"].is_null());
    EXPECT_TRUE(state["recogniser"].is_null());
    EXPECT_TRUE(state["jersey"].is_null());
  }
}

// For a loaded engine, message is null and models_dir is the folder the engine was built from.
TEST_F(EngineAbsent, TheStateOfALoadedEngineNamesItsFiles) {
  auto models = blob_models();
  h.app.engine = blob_engine(*models);
  const std::string folder = models->path().string();
  json state = ok("processing_engine_status");
  EXPECT_EQ(state["available"], true);
  EXPECT_TRUE(state["message"].is_null());
  EXPECT_EQ(state["models_dir"], folder);
  EXPECT_EQ(state["detector"],
            json({{"name", "vyn_face_det_v1"}, {"file", folder + "/vyn_face_det_v1.onnx"}}));
  EXPECT_EQ(state["recogniser"], json({{"name", "vyn_face_rec_v0"},
                                       {"file", folder + "/vyn_face_rec_v0.onnx"},
                                       {"model_version", "adaface_ir101_ft_v5"}}));
  // No jersey pair in the folder: numbers are not read, and the state says so.
  EXPECT_TRUE(state["jersey"].is_null());
  EXPECT_TRUE(state["color_region"].is_null());

  models->add("vyn_jersey_det_v1.onnx");
  models->add("vyn_jersey_read_v1.onnx");
  models->add("color_region_v0.onnx");
  // The three files arrive after the first engine was built, so a second one is built over the
  // same folder to take them in.
  h.app.engine = blob_engine(*models);
  state = ok("processing_engine_status");
  EXPECT_EQ(state["jersey"], json({{"detector_file", folder + "/vyn_jersey_det_v1.onnx"},
                                   {"reader_file", folder + "/vyn_jersey_read_v1.onnx"}}));
  EXPECT_EQ(state["color_region"], folder + "/color_region_v0.onnx");
}

} // namespace
} // namespace lumora::detect_test
