// Enrolling a subject's own photos from a folder, through the dispatcher,
// with the tiny test models finding the painted faces.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"
#include "detect_fixture.hpp"
#include "processing/engine_state.hpp"
#include "temp_home.hpp"

namespace lumora::decisions_test {
namespace {

namespace fs = std::filesystem;
using detect_test::astronaut_with_faces;
using detect_test::write_png;

// Provides one subject with id 1 and a photo folder with a subfolder. No engine is loaded here;
// tests that need face detection call load_engine first.
class EnrollFolder : public lumora::testing::CommandDbTest {
protected:
  EnrollFolder() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {
    h.app.db->writer()->exec_script(
        "INSERT INTO organizations (name) VALUES ('Club');"
        "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
        "('P1', 'Ann', 1);");
    folder = home.path() / "faces";
    fs::create_directories(folder / "deeper");
  }

  // An empty path stands for the fixture's folder. A test may also pass a single file or a path
  // that does not exist.
  json enroll(bool recursive = false, const fs::path& where = {}) {
    return ok("processing_enroll_subject_from_folder",
              {{"subjectId", 1},
               {"folder", (where.empty() ? folder : where).string()},
               {"recursive", recursive},
               {"allowPoor", false}});
  }
  // Collects the progress payloads in the order they were sent. Nothing clears the sink between
  // runs, so after a second enroll the list still begins with the events of the first.
  std::vector<json> progress() {
    std::vector<json> out;
    for (const auto& [name, payload] : h.sink->events())
      if (name == "enroll-progress") out.push_back(payload);
    return out;
  }
  // The models are held in a member so that they last beyond this call.
  void load_engine() {
    models = detect_test::blob_models();
    h.app.engine = detect_test::blob_engine(*models);
  }

  testing::TempHome home;
  fs::path folder;
  std::unique_ptr<testing::ModelsFolder> models;
};

TEST_F(EnrollFolder, AddsOneReferencePerFaceAndRefusesItsDuplicate) {
  load_engine();
  write_png(folder / "a.png", astronaut_with_faces({{12, 8}}));
  fs::copy_file(folder / "a.png", folder / "deeper" / "copy.png");
  testing::write_file(folder / "raw.dng", "not decoded");
  testing::write_file(folder / "notes.txt", "not a photo");
  fs::create_symlink(folder / "a.png", folder / "link.png");

  // Without recursion the run meets four files: the photo, the raw file, the text file and the
  // link. One is scanned and one counts as unsupported, so the other two appear in neither total.
  json first = enroll();
  EXPECT_EQ(first, json::parse(R"({"subject_id":1,"files_scanned":1,"embeddings_added":1,
    "no_face":0,"errored":0,"gated":0,"duplicates":0,"poor":0,"poor_paths":[],
    "skipped_unsupported":1})"));
  // One count covers the path, quality, length and model version together, so a 0 means that at
  // least one of them is off.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings WHERE subject_id = 1 AND "
                  "source_image_path = ?1 AND quality_score >= 0.8 AND length(embedding) = 2048 "
                  "AND model_version = 'adaface_ir101_ft_v5'",
                  {(folder / "a.png").string()}),
            1);
  // The first face became the subject's main photo.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE thumbnail_path IS NOT NULL"), 1);
  ASSERT_EQ(progress().size(), 1u);
  // Doubled braces are literal braces to fmt. The path goes through dump so that it arrives quoted
  // and escaped as JSON.
  EXPECT_EQ(progress()[0],
            json::parse(fmt::format(R"({{"subject_id":1,"total":1,"completed":1,"current_path":{},)"
                                    R"("current_status":"ok","error_message":null}})",
                                    json((folder / "a.png").string()).dump())));

  // The copy one level down is the same face: admission refuses it.
  json second = enroll(true);
  // a.png is scanned again along with its copy, so two files give two duplicates and the table
  // keeps its single row.
  EXPECT_EQ(second["files_scanned"], 2);
  EXPECT_EQ(second["embeddings_added"], 0);
  EXPECT_EQ(second["duplicates"], 2);
  EXPECT_EQ(progress().back()["current_status"], "duplicate");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 1);
}

TEST_F(EnrollFolder, PerFileErrorsAndNoFace) {
  load_engine();
  write_png(folder / "empty.png", astronaut_with_faces({}));
  // The byte 0xff never occurs in valid UTF-8. The picture itself has a face, so the failure comes
  // from the file name alone.
  const fs::path odd = folder / std::string("bad\xff.png");
  write_png(odd, astronaut_with_faces({{12, 8}}));
  json got = enroll();
  EXPECT_EQ(got["files_scanned"], 2);
  EXPECT_EQ(got["no_face"], 1);
  EXPECT_EQ(got["errored"], 1);
  EXPECT_EQ(got["embeddings_added"], 0);
  bool saw_error = false;
  // The events are searched by status, so the order in which the two files are handled does not
  // matter. The flag keeps the loop from passing when no error event was sent.
  for (const json& e : progress())
    if (e["current_status"] == "error") {
      saw_error = true;
      EXPECT_NE(e["error_message"].get<std::string>().find("not valid UTF-8"), std::string::npos);
    }
  EXPECT_TRUE(saw_error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 0);
}

TEST_F(EnrollFolder, WithoutAnEngineEveryFileErrs) {
  write_png(folder / "a.png", astronaut_with_faces({{12, 8}}));
  // Here the folder argument is the photo itself, and it is still scanned. The command succeeds as
  // a whole and reports the missing engine as an error on that file.
  json got = enroll(false, folder / "a.png");
  EXPECT_EQ(got["files_scanned"], 1);
  EXPECT_EQ(got["errored"], 1);
  EXPECT_EQ(progress().at(0)["error_message"], processing::engine_unavailable_text(h.app));
  // A missing folder gives zero scanned files, not a failed command.
  EXPECT_EQ(enroll(false, folder / "missing")["files_scanned"], 0);
}

} // namespace
} // namespace lumora::decisions_test
