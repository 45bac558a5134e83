/*
 * Fills a models folder with small test files, loads an engine from it and checks which file won
 * for the detector, recogniser, jersey pair and colour model. A test first fixes the environment
 * variables, then the folder, then starts a LogCapture, and only then loads, because the loader
 * reads the first two and writes its log while it runs. Loads meant to succeed mostly go through
 * load(), those meant to fail through load_error(), which hands back the LoaderError for its kind,
 * text and details to be compared. A missing or broken detector or recogniser ends the load with
 * an error, while the jersey and colour models are optional and leave only a log line.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "face/local/loader.hpp"
#include "face/local/model_runs.hpp"
#include "face/local/ort.hpp"
#include "face/local/runtime.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "test_models.hpp"

namespace lumora::face {
namespace {

namespace fs = std::filesystem;
using lumora::testing::LogCapture;
using lumora::testing::ModelsFolder;
using lumora::testing::ScopedEnv;
using lumora::testing::test_runtime_library;
using lumora::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The detector variables unset for the life of a test, whatever the shell has.
struct CleanEnv {
  // A null value unsets the variable, which differs from setting it to an empty string; the
  // detector table tests both.
  ScopedEnv detector{"VYN_FACE_DETECTOR", nullptr};
  ScopedEnv cpu{"VYN_DETECTOR_CPU", nullptr};
  ScopedEnv coreml{"VYN_DETECTOR_COREML", nullptr};
};

// Gives only the models folder and the runtime library, so no OCR helper is named. The helper test
// relies on that when it expects no path and no log line. A LoaderError is not caught here and
// fails the calling test.
std::unique_ptr<LocalEngine> load(const ModelsFolder& dir) {
  return load_local_engine({dir.path(), test_runtime_library()});
}

// Returns a copy of the error, so it can be inspected after the catch block has ended. Only
// LoaderError is caught: an exception of another type leaves the function and fails the test by
// itself.
LoaderError load_error(const EngineLocations& where) {
  try {
    load_local_engine(where);
  } catch (const LoaderError& e) {
    return e;
  }
  // FAIL() would return without a value and cannot be used in a function that returns one.
  // ADD_FAILURE marks the test as failed and goes on, so the error returned below only satisfies
  // the return type and cannot turn a wrong success into a pass.
  ADD_FAILURE() << "the engine loaded";
  return LoaderError::ort_init("(no error)");
}

// Gives the whole path in the form path_text writes, so a log line naming the right file in the
// wrong folder does not match.
std::string at(const ModelsFolder& dir, const char* file) { return path_text(dir.path() / file); }

// The variable is trimmed but compared exactly: " scrfd " and "\tscrfd\n" choose scrfd, while
// "SCRFD", an empty value and a value with a stray byte behave as if it were unset. Those values
// bring no warning. A warning comes only when the wanted detector's file is absent and the other
// one is loaded in its place.
TEST(EngineLoader, DetectorChoiceFollowsTheVariableAndTheFilesPresent) {
  struct Case {
    const char* variable; // null: unset
    std::vector<std::string> detectors;
    // The short detector name, expected both from the engine and from its session; for scrfd it
    // differs from the file's stem.
    const char* loaded;
    const char* warning; // null: none
  } cases[] = {
      {nullptr, {"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"}, "vyn_face_det_v1", nullptr},
      {"scrfd", {"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"}, "scrfd", nullptr},
      {" scrfd ", {"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"}, "scrfd", nullptr},
      {"\tscrfd\n", {"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"}, "scrfd", nullptr},
      {"SCRFD", {"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"}, "vyn_face_det_v1", nullptr},
      {"scrfd\xff", {"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"}, "vyn_face_det_v1", nullptr},
      {"", {"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"}, "vyn_face_det_v1", nullptr},
      {"scrfd",
       {"vyn_face_det_v1.onnx"},
       "vyn_face_det_v1",
       "LocalEngine: scrfd wanted but scrfd_10g_bnkps.onnx is missing — loading vyn_face_det_v1"},
      {nullptr,
       {"scrfd_10g_bnkps.onnx"},
       "scrfd",
       "LocalEngine: vyn_face_det_v1 wanted but vyn_face_det_v1.onnx is missing — loading scrfd"},
  };
  // Every row gets its own environment, folder and log, so nothing from one load can satisfy the
  // checks of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable ? std::string("VYN_FACE_DETECTOR=") + c.variable : "unset");
    // Must be declared before the override below. Locals are destroyed in reverse order, so the
    // row's value is undone first and the shell's own value is put back last.
    CleanEnv env;
    // Stays empty for rows with a null variable, leaving it unset; emplace builds the guard in
    // place only where a value is given.
    std::optional<ScopedEnv> variable;
    if (c.variable) variable.emplace("VYN_FACE_DETECTOR", c.variable);
    // A recogniser has to be present in every row, since a folder without one ends in
    // ModelsNotFound before the detector choice could be checked.
    ModelsFolder dir{"adaface_ir101_ft_v5.onnx"};
    for (const std::string& d : c.detectors)
      dir.add(d);
    // Starts before the load because the lines checked below are written during it.
    LogCapture log;

    auto engine = load(dir);
    EXPECT_EQ(engine->detector_name(), c.loaded);
    EXPECT_EQ(engine->detector().name(), c.loaded);
    // Turns the short name back into a file name: "scrfd" stands for scrfd_10g_bnkps.onnx, the
    // other name only needs its extension.
    const std::string file =
        std::string(c.loaded) == "scrfd" ? "scrfd_10g_bnkps.onnx" : "vyn_face_det_v1.onnx";
    EXPECT_EQ(engine->detector_model_path(), dir.path() / file);
    EXPECT_FALSE(engine->detector_coreml());
    // The recogniser is logged as vyn_face_rec_v0 although the file is adaface_ir101_ft_v5.onnx:
    // the log uses the kind's name, and the path in brackets shows which file was taken.
    EXPECT_TRUE(log.contains("LocalEngine: detector = " + std::string(c.loaded) + " (" +
                             at(dir, file.c_str()) + "), recognizer = vyn_face_rec_v0 (" +
                             at(dir, "adaface_ir101_ft_v5.onnx") + ")"))
        << log.text();
    // Checks both directions: a row with a warning needs the line, and a row without one fails if
    // any "wanted but" line appears.
    EXPECT_EQ(log.contains("wanted but"), c.warning != nullptr) << log.text();
    if (c.warning) {
      EXPECT_TRUE(log.contains(c.warning)) << log.text();
    }
  }
}

// The rows fix the order vyn_face_rec_v0, adaface_ir101_ft_v5, then ft_v4 and ft_v3, with ft_v3
// ahead of webface12m. Several rows add the later candidate first, so the order in which files
// were put in the folder cannot explain the result. For example, webface12m followed by ft_v3
// still loads ft_v3.
TEST(EngineLoader, RecogniserCandidatesAreTriedInTheirOrder) {
  struct Case {
    std::vector<std::string> files;
    // Two file names share the kind VynFaceRecV0: vyn_face_rec_v0.onnx and
    // adaface_ir101_ft_v5.onnx.
    RecogniserKind kind;
    const char* log_name;
    // Kept apart from log_name because they differ for VynFaceRecV0, which logs as vyn_face_rec_v0
    // but reports the version adaface_ir101_ft_v5.
    const char* version;
    const char* used;
  } cases[] = {
      {{"adaface_ir101_ft_v5.onnx"},
       RecogniserKind::VynFaceRecV0,
       "vyn_face_rec_v0",
       "adaface_ir101_ft_v5",
       "adaface_ir101_ft_v5.onnx"},
      {{"vyn_face_rec_v0.onnx", "adaface_ir101_webface12m.onnx"},
       RecogniserKind::VynFaceRecV0,
       "vyn_face_rec_v0",
       "adaface_ir101_ft_v5",
       "vyn_face_rec_v0.onnx"},
      {{"adaface_ir101_ft_v5.onnx", "vyn_face_rec_v0.onnx"},
       RecogniserKind::VynFaceRecV0,
       "vyn_face_rec_v0",
       "adaface_ir101_ft_v5",
       "vyn_face_rec_v0.onnx"},
      {{"adaface_ir101_ft_v4.onnx", "adaface_ir101_ft_v3.onnx"},
       RecogniserKind::AdafaceFtV4,
       "adaface_ir101_ft_v4",
       "adaface_ir101_ft_v4",
       "adaface_ir101_ft_v4.onnx"},
      {{"adaface_ir101_webface12m.onnx", "adaface_ir101_ft_v3.onnx"},
       RecogniserKind::AdafaceFtV3,
       "adaface_ir101_ft_v3",
       "adaface_ir101_ft_v3",
       "adaface_ir101_ft_v3.onnx"},
      {{"adaface_ir101_ft_v2.onnx"},
       RecogniserKind::AdafaceFtV2,
       "adaface_ir101_ft_v2",
       "adaface_ir101_ft_v2",
       "adaface_ir101_ft_v2.onnx"},
      {{"adaface_ir101_webface12m.onnx"},
       RecogniserKind::AdafaceWebface12m,
       "adaface_ir101_webface12m",
       "adaface_ir101_webface12m",
       "adaface_ir101_webface12m.onnx"},
  };
  // One guard serves the whole loop, as no row sets a detector variable.
  CleanEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    ModelsFolder dir{"vyn_face_det_v1.onnx"};
    for (const std::string& f : c.files)
      dir.add(f);
    LogCapture log;

    auto engine = load(dir);
    EXPECT_EQ(engine->recogniser_kind(), c.kind);
    EXPECT_EQ(engine->model_version(), c.version);
    // The free function and the engine's own answer must agree for the same kind, so both are held
    // against the same expected text.
    EXPECT_EQ(model_version(c.kind), c.version);
    EXPECT_EQ(recogniser_log_name(c.kind), c.log_name);
    // The session carries the version, not the log name, so a failed session is also reported
    // under the version.
    EXPECT_EQ(engine->recogniser().name(), c.version);
    EXPECT_TRUE(
        log.contains("recognizer = " + std::string(c.log_name) + " (" + at(dir, c.used) + ")"))
        << log.text();
  }
}

// The default models the install step converts load after every file of the
// names above, so a model put in later takes over.
TEST(EngineLoader, DefaultModelsLoadWhenNoOtherFilesArePresent) {
  struct Case {
    const char* what;
    // The second name chooses the generated graph whose bytes are stored under the first.
    // blazeface_tiles_v1.onnx holds the vyn_face_det_v1 graph here, which shows that the file
    // name, not the content, decides what is loaded.
    std::vector<std::pair<std::string, std::string>> files; // name, generated file
    const char* detector_file;
    RecogniserKind kind;
    const char* recogniser_file;
    // In the last row the named jersey detector is not a model, so the loader moves on to the
    // other pair and ppocr_jersey_det_v1.onnx is expected.
    const char* jersey_detector; // null: no jersey pair
  } cases[] = {
      {"defaults only",
       {{"blazeface_tiles_v1.onnx", "vyn_face_det_v1.onnx"},
        {"facedesc128_v1.onnx", "vyn_face_rec_v0.onnx"},
        {"ppocr_jersey_det_v1.onnx", "vyn_jersey_det_v1.onnx"},
        {"ppocr_jersey_read_v1.onnx", "vyn_jersey_read_v1.onnx"}},
       "blazeface_tiles_v1.onnx",
       RecogniserKind::FaceDesc128V1,
       "facedesc128_v1.onnx",
       "ppocr_jersey_det_v1.onnx"},
      {"named files take precedence",
       {{"blazeface_tiles_v1.onnx", "vyn_face_det_v1.onnx"},
        {"vyn_face_det_v1.onnx", ""},
        {"facedesc128_v1.onnx", "vyn_face_rec_v0.onnx"},
        {"adaface_ir101_webface12m.onnx", ""},
        {"ppocr_jersey_det_v1.onnx", "vyn_jersey_det_v1.onnx"},
        {"ppocr_jersey_read_v1.onnx", "vyn_jersey_read_v1.onnx"},
        {"vyn_jersey_det_v1.onnx", ""},
        {"vyn_jersey_read_v1.onnx", ""}},
       "vyn_face_det_v1.onnx",
       RecogniserKind::AdafaceWebface12m,
       "adaface_ir101_webface12m.onnx",
       "vyn_jersey_det_v1.onnx"},
      {"SCRFD wins over the default detector",
       {{"blazeface_tiles_v1.onnx", "vyn_face_det_v1.onnx"},
        {"scrfd_10g_bnkps.onnx", ""},
        {"facedesc128_v1.onnx", "vyn_face_rec_v0.onnx"}},
       "scrfd_10g_bnkps.onnx",
       RecogniserKind::FaceDesc128V1,
       "facedesc128_v1.onnx",
       nullptr},
      {"a broken named pair hands over to the default pair",
       {{"vyn_face_det_v1.onnx", ""},
        {"vyn_face_rec_v0.onnx", ""},
        {"vyn_jersey_det_v1.onnx", "not_a_model.onnx"},
        {"vyn_jersey_read_v1.onnx", ""},
        {"ppocr_jersey_det_v1.onnx", "vyn_jersey_det_v1.onnx"},
        {"ppocr_jersey_read_v1.onnx", "vyn_jersey_read_v1.onnx"}},
       "vyn_face_det_v1.onnx",
       RecogniserKind::VynFaceRecV0,
       "vyn_face_rec_v0.onnx",
       "ppocr_jersey_det_v1.onnx"},
  };
  // With no variable set the wanted detector is vyn_face_det_v1 in every row, which the warning
  // check near the end of the loop depends on.
  CleanEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelsFolder dir;
    for (const auto& [name, generated] : c.files)
      dir.add(name, generated);
    LogCapture log;

    auto engine = load(dir);
    EXPECT_EQ(engine->detector_model_path(), dir.path() / c.detector_file);
    EXPECT_EQ(engine->recogniser_kind(), c.kind);
    EXPECT_TRUE(log.contains("(" + at(dir, c.recogniser_file) + ")")) << log.text();
    // The log names the detector file's model, never another detector's name.
    const std::string detector = fs::path(c.detector_file).stem().string();
    // The logged name is the file's stem, so blazeface_tiles_v1.onnx appears as
    // blazeface_tiles_v1; scrfd_10g_bnkps is the one exception and appears as scrfd.
    EXPECT_TRUE(log.contains("LocalEngine: detector = " +
                             (detector == "scrfd_10g_bnkps" ? std::string("scrfd") : detector) +
                             " (" + at(dir, c.detector_file) + ")"))
        << log.text();
    // The extra sessions built at the first detection go by the same name.
    engine->with_detector_session([](Ort::Session&) { return 0; });
    EXPECT_TRUE(log.contains((detector == "scrfd_10g_bnkps" ? std::string("scrfd") : detector) +
                             " detector pool ready"))
        << log.text();
    // So does each photo's detection line.
    if (detector != "scrfd_10g_bnkps") {
      // A plain photo is enough, as only the log line is checked and not what was detected.
      imaging::Rgb8Image photo;
      photo.width = 64;
      photo.height = 48;
      // The buffer must match the stated size at three bytes per pixel: 64 x 48 x 3 = 9216 values.
      photo.pixels.assign(std::size_t(64) * 48 * 3, 90);
      detect_photo_faces(*engine, photo);
      // This line drops the version for vyn_face_det_v1 and writes vyn_face_det, while
      // blazeface_tiles_v1 keeps its full name.
      const std::string line = detector == "vyn_face_det_v1" ? "vyn_face_det" : detector;
      EXPECT_TRUE(log.contains(line + ": 64x48 -> ")) << log.text();
    }
    // Only a missing file of the wanted kind is worth a warning, never the defaults.
    EXPECT_EQ(log.contains("wanted but"), std::string(c.detector_file) == "scrfd_10g_bnkps.onnx")
        << log.text();
    // Fatal on a mismatch, because jersey() is null when no pair was loaded and is dereferenced
    // just below.
    ASSERT_EQ(engine->has_jersey_models(), c.jersey_detector != nullptr);
    if (c.jersey_detector) {
      EXPECT_EQ(engine->jersey()->detector_path, dir / c.jersey_detector);
    }
  }
  EXPECT_EQ(model_version(RecogniserKind::FaceDesc128V1), "facedesc128_v1");
}

// A missing detector and a missing recogniser give the same kind and the same message, which names
// the folder and not the file. In the second row a jersey detector is present but does not count
// as a face detector.
TEST(EngineLoader, MissingFilesAreModelsNotFoundNamingTheFolder) {
  CleanEnv env;
  struct Case {
    const char* what;
    std::vector<std::string> files;
  } cases[] = {
      {"no recogniser", {"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"}},
      {"no detector, recogniser present", {"vyn_face_rec_v0.onnx", "vyn_jersey_det_v1.onnx"}},
      {"empty folder", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelsFolder dir;
    for (const std::string& f : c.files)
      dir.add(f);
    LoaderError e = load_error({dir.path(), test_runtime_library()});
    EXPECT_EQ(e.kind(), LoaderError::Kind::ModelsNotFound);
    // The folder is also kept on the error as a path, so a caller need not parse it out of the
    // message.
    EXPECT_EQ(e.models_dir(), dir.path());
    EXPECT_EQ(std::string(e.what()),
              "model files not found — put them in " + path_text(dir.path()));
  }
  // The folder as an installed tree names it.
  EXPECT_STREQ(LoaderError::models_not_found("/usr/share/lumora-local/models").what(),
               "model files not found — put them in /usr/share/lumora-local/models");
}

// Both required models are present, so only the library can be at fault. The error still has the
// ModelsNotFound kind and names just the models folder; the library's path is found in the log
// alone.
TEST(EngineLoader, MissingRuntimeLibraryIsModelsNotFoundAndTheLogNamesIt) {
  CleanEnv env;
  ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
  LogCapture log;
  // The lib folder is never created, so this path cannot exist.
  const fs::path library = dir.path() / "lib" / "libonnxruntime.so.1";
  LoaderError e = load_error({dir.path(), library});
  EXPECT_EQ(e.kind(), LoaderError::Kind::ModelsNotFound);
  EXPECT_EQ(std::string(e.what()), "model files not found — put them in " + path_text(dir.path()));
  EXPECT_TRUE(
      log.contains("LocalEngine: ONNX Runtime library " + path_text(library) + " is missing"))
      << log.text();
  // The load has to stop before a detector is announced, or the log would suggest a working
  // engine.
  EXPECT_FALSE(log.contains("LocalEngine: detector ="));
}

// The rows fail at three successive steps: the file cannot be opened as a library, the library
// lacks the entry function, or its get_api answers NULL for the requested version. In all three
// the file exists, which is what separates OrtInit from ModelsNotFound.
TEST(EngineLoader, ALibraryThatIsNotAUsableRuntimeIsOrtInit) {
  CleanEnv env;
  ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
  // The literal is split because a hex escape takes in every hex digit that follows: joined up,
  // the E of ELF would become part of the escape.
  write_file(dir / "not-a-library.so.1", "\x7f"
                                         "ELF but not really\n");
  struct Case {
    fs::path library;
    // A fragment of the message that tells the three failures apart. The 1.0.0 in the last row is
    // what version_string in fake_runtime.c returns.
    const char* says;
  } cases[] = {
      {dir / "not-a-library.so.1", "not-a-library.so.1"},
      {FAKE_RUNTIME_WITHOUT_ENTRY, "has no OrtGetApiBase"},
      {FAKE_RUNTIME_OLD_API, "(version 1.0.0) does not offer API version 29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library.string());
    LoaderError e = load_error({dir.path(), c.library});
    EXPECT_EQ(e.kind(), LoaderError::Kind::OrtInit);
    EXPECT_THAT(e.what(), StartsWith("onnx runtime init failed: "));
    EXPECT_THAT(e.what(), HasSubstr(c.says));
    // what() is exactly the prefix followed by runtime_error(), so the detail can be shown alone
    // without cutting up the message.
    EXPECT_EQ(std::string(e.what()), "onnx runtime init failed: " + e.runtime_error());
  }
}

// The runtime is shared by the whole process, while sessions belong to one engine. Loading again
// must therefore neither fail nor disturb an engine that is still held.
TEST(EngineLoader, ASecondLoadReusesTheRuntimeAndTheFirstEngineKeepsWorking) {
  CleanEnv env;
  ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
  auto first = load(dir);
  ASSERT_TRUE(onnx_runtime_loaded());
  auto second = load(dir);
  // A broken library is still refused once a runtime is in use.
  EXPECT_EQ(load_error({dir.path(), FAKE_RUNTIME_OLD_API}).kind(), LoaderError::Kind::OrtInit);
  // Both engines are alive here, so different addresses prove separate sessions and not reused
  // memory.
  EXPECT_NE(&first->recogniser(), &second->recogniser());
  EXPECT_EQ(first->recogniser().name(), second->recogniser().name());
}

// The shipped runtime would otherwise report usage over the network, leave a
// log file in /tmp, and overflow the stack on a long command line.
TEST(EngineLoader, TheRuntimeLoadsWithItsUsageReportsOff) {
  CleanEnv env;
  ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
  // The returned engine is destroyed at the end of this statement; the environment variable set
  // during the load remains and is checked next.
  load(dir);
  ASSERT_NE(std::getenv("ORT_DISABLE_TELEMETRY"), nullptr);
  EXPECT_STREQ(std::getenv("ORT_DISABLE_TELEMETRY"), "1");
  // The process id in the file name keeps a log left by some other process from failing the test.
  EXPECT_FALSE(fs::exists("/tmp/mat-debug-" + std::to_string(getpid()) + ".log"));
}

// A required model that exists but cannot be built ends the load with an error. The session is
// named as the engine names it, so a broken vyn_face_rec_v0.onnx is reported as
// adaface_ir101_ft_v5.
TEST(EngineLoader, AModelThatCannotBeBuiltIsSessionCreationNamingTheSession) {
  struct Case {
    const char* detector_variable;
    const char* intact;
    const char* broken; // replaced by bytes that are no model
    const char* session;
  } cases[] = {
      {nullptr, "vyn_face_rec_v0.onnx", "vyn_face_det_v1.onnx", "vyn_face_det_v1"},
      {"scrfd", "vyn_face_rec_v0.onnx", "scrfd_10g_bnkps.onnx", "scrfd"},
      {nullptr, "vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx", "adaface_ir101_ft_v5"},
      {nullptr, "vyn_face_det_v1.onnx", "adaface_ir101_webface12m.onnx",
       "adaface_ir101_webface12m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.broken);
    CleanEnv env;
    std::optional<ScopedEnv> variable;
    if (c.detector_variable) variable.emplace("VYN_FACE_DETECTOR", c.detector_variable);
    ModelsFolder dir{c.intact};
    // The broken file takes the expected name, so it passes the search for files and fails only
    // when its session is built.
    dir.add(c.broken, "not_a_model.onnx");
    LoaderError e = load_error({dir.path(), test_runtime_library()});
    EXPECT_EQ(e.kind(), LoaderError::Kind::SessionCreation);
    EXPECT_EQ(e.session_name(), c.session);
    EXPECT_THAT(e.what(),
                StartsWith("session creation failed for " + std::string(c.session) + ": "));
    // Only the presence of a detail is checked, not its wording.
    EXPECT_FALSE(e.runtime_error().empty());
  }
}

TEST(EngineLoader, AnUnreadableModelIsSessionCreation) {
  CleanEnv env;
  ModelsFolder dir{"vyn_face_rec_v0.onnx"};
  // A folder under the detector's name exists but cannot be read as a file.
  fs::create_directory(dir / "vyn_face_det_v1.onnx");
  // A folder passes the existence check, so the error is SessionCreation and not ModelsNotFound.
  // The word "reading" in the message shows that it failed before any model was parsed.
  LoaderError e = load_error({dir.path(), test_runtime_library()});
  EXPECT_EQ(e.kind(), LoaderError::Kind::SessionCreation);
  EXPECT_THAT(e.what(), StartsWith("session creation failed for vyn_face_det_v1: reading " +
                                   at(dir, "vyn_face_det_v1.onnx")));
}

// Neither jersey model is of use alone: if one is missing or broken, jersey() is null even when
// the other could load. The engine itself still loads, and the reason goes to the log.
TEST(EngineLoader, JerseyModelsLoadOnlyAsAPair) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* broken; // copied as not_a_model.onnx
    bool loaded;
    // Only the beginning is compared, since the folder or the runtime's own detail follows it.
    const char* warning_start;
  } cases[] = {
      {"both", {"vyn_jersey_det_v1.onnx", "vyn_jersey_read_v1.onnx"}, nullptr, true, nullptr},
      {"only the detector",
       {"vyn_jersey_det_v1.onnx"},
       nullptr,
       false,
       "jersey OCR models not found"},
      {"only the reader",
       {"vyn_jersey_read_v1.onnx"},
       nullptr,
       false,
       "jersey OCR models not found"},
      {"broken detector",
       {"vyn_jersey_read_v1.onnx"},
       "vyn_jersey_det_v1.onnx",
       false,
       "failed to load vyn_jersey_det_v1.onnx: session creation failed for vyn_jersey_det_v1: "},
      {"broken reader",
       {"vyn_jersey_det_v1.onnx"},
       "vyn_jersey_read_v1.onnx",
       false,
       "failed to load vyn_jersey_read_v1.onnx: session creation failed for vyn_jersey_read_v1: "},
  };
  CleanEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both required models are present in every row, so a failed load cannot be mistaken for a
    // jersey problem.
    ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
    for (const std::string& f : c.files)
      dir.add(f);
    if (c.broken) dir.add(c.broken, "not_a_model.onnx");
    LogCapture log;

    auto engine = load(dir);
    ASSERT_EQ(engine->has_jersey_models(), c.loaded);
    if (c.loaded) {
      EXPECT_EQ(engine->jersey()->detector->name(), "vyn_jersey_det_v1");
      EXPECT_EQ(engine->jersey()->reader->name(), "vyn_jersey_read_v1");
      EXPECT_EQ(engine->jersey()->detector_path, dir / "vyn_jersey_det_v1.onnx");
      EXPECT_EQ(engine->jersey()->reader_path, dir / "vyn_jersey_read_v1.onnx");
      // The log calls the detector yolo and the reader parseq, whatever their files are named.
      EXPECT_TRUE(log.contains("jersey OCR ready: yolo=" + at(dir, "vyn_jersey_det_v1.onnx") +
                               " parseq=" + at(dir, "vyn_jersey_read_v1.onnx")))
          << log.text();
    } else {
      EXPECT_EQ(engine->jersey(), nullptr);
      EXPECT_TRUE(log.contains(c.warning_start)) << log.text();
      EXPECT_FALSE(log.contains("jersey OCR ready"));
    }
  }
  // Repeats the detector-only case to check the whole warning, including the folder, which the
  // table compares only by its start.
  ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx", "vyn_jersey_det_v1.onnx"};
  LogCapture log;
  load(dir);
  EXPECT_TRUE(log.contains("jersey OCR models not found in " + path_text(dir.path()) +
                           " — OCR boost will be unavailable"));
}

// Present, absent and broken are tried in separate blocks, so each has its own folder and its log
// is gone before the next load. Absent and broken both give a null color_region(), and only the
// log line tells them apart.
TEST(EngineLoader, ColourRegionModelIsOptional) {
  CleanEnv env;
  {
    ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx", "color_region_v0.onnx"};
    LogCapture log;
    auto engine = load(dir);
    // Fatal when null, as the pointer is dereferenced in the next lines.
    ASSERT_NE(engine->color_region(), nullptr);
    EXPECT_EQ(engine->color_region()->session->name(), "color_region_v0");
    EXPECT_EQ(engine->color_region()->model_path, dir / "color_region_v0.onnx");
    EXPECT_TRUE(log.contains("color_region model ready: " + at(dir, "color_region_v0.onnx")));
  }
  {
    ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
    LogCapture log;
    auto engine = load(dir);
    EXPECT_EQ(engine->color_region(), nullptr);
    EXPECT_TRUE(log.contains("color_region_v0.onnx not in " + path_text(dir.path()) +
                             " — color+region model off"));
  }
  {
    ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
    dir.add("color_region_v0.onnx", "not_a_model.onnx");
    LogCapture log;
    auto engine = load(dir);
    EXPECT_EQ(engine->color_region(), nullptr);
    EXPECT_TRUE(log.contains("failed to load color_region_v0.onnx: session creation failed for "
                             "color_region_v0: "))
        << log.text();
  }
}

// CoreML is requested in both blocks, with two different settings, and detector_coreml() must stay
// false in each. The forced-to-CPU line depends on VYN_DETECTOR_CPU alone.
TEST(EngineLoader, CpuVariableIsLoggedAndNoAcceleratorIsEverUsed) {
  CleanEnv env;
  ModelsFolder dir{"vyn_face_det_v1.onnx", "scrfd_10g_bnkps.onnx", "vyn_face_rec_v0.onnx"};
  {
    ScopedEnv cpu("VYN_DETECTOR_CPU", "1");
    ScopedEnv coreml("VYN_DETECTOR_COREML", "mlprogram,gpu");
    LogCapture log;
    auto engine = load(dir);
    EXPECT_FALSE(engine->detector_coreml());
    EXPECT_TRUE(log.contains(
        "LocalEngine: vyn_face_det_v1 detector forced to CPU EP (VYN_DETECTOR_CPU set)"));
  }
  {
    // VYN_DETECTOR_CPU is unset again here, because the guard of the first block has ended and
    // CleanEnv cleared the shell's value. The check that nothing is forced to CPU needs both.
    ScopedEnv scrfd("VYN_FACE_DETECTOR", "scrfd");
    ScopedEnv coreml("VYN_DETECTOR_COREML", "neuralnetwork,ane");
    LogCapture log;
    auto engine = load(dir);
    EXPECT_FALSE(engine->detector_coreml());
    EXPECT_FALSE(log.contains("forced to CPU"));
    EXPECT_FALSE(log.contains("on CoreML"));
  }
}

TEST(EngineLoader, ModelFileExistsWhenItsMetadataCanBeRead) {
  ModelsFolder dir{"vyn_face_rec_v0.onnx"};
  // The target is never created. The check follows the link, so a link to nothing counts as
  // missing.
  fs::create_symlink(dir / "gone.onnx", dir / "dangling.onnx");
  EXPECT_TRUE(model_file_exists(dir / "vyn_face_rec_v0.onnx"));
  EXPECT_FALSE(model_file_exists(dir / "missing.onnx"));
  EXPECT_FALSE(model_file_exists(dir / "dangling.onnx"));
  // Looking below a regular file is an error for the file system, not a plain "not found"; it must
  // come back as false and not as an exception.
  EXPECT_FALSE(model_file_exists(dir / "vyn_face_rec_v0.onnx" / "below-a-file"));
}

} // namespace
} // namespace lumora::face

namespace lumora::face {
namespace {

TEST(EngineLoader, TheHelperIsTakenFromItsFixedPlaceOnly) {
  CleanEnv clean;
  ModelsFolder dir{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
  const fs::path helper = dir / "textsight";
  // The file only has to be there to be accepted as the helper; nothing in this test runs it.
  write_file(helper, "#!/bin/sh\n");

  // LUMORA_TEXTSIGHT names it for development and tests; the build's own
  // program otherwise, never one found from the working folder.
  {
    ScopedEnv textsight("LUMORA_TEXTSIGHT", helper.c_str());
    EXPECT_EQ(ocr_helper_location(), helper);
    LogCapture log;
    auto engine = load_local_engine({dir.path(), test_runtime_library(), ocr_helper_location()});
    EXPECT_EQ(engine->ocr_helper_path(), helper);
    EXPECT_FALSE(log.contains("vision_ocr sidecar binary not found")) << log.text();
  }
  {
    // CleanEnv does not cover this variable, so a value from the shell has to be cleared here for
    // the built-in location to be seen.
    ScopedEnv textsight("LUMORA_TEXTSIGHT", nullptr);
    EXPECT_EQ(ocr_helper_location().filename(), "textsight");
    EXPECT_TRUE(ocr_helper_location().is_absolute());
  }

  LogCapture log;
  // A location that was given but does not exist is worth a warning, and the engine loads without
  // a helper; a location that was never given, as further down, is passed over silently.
  auto engine = load_local_engine({dir.path(), test_runtime_library(), dir / "gone"});
  EXPECT_EQ(engine->ocr_helper_path(), std::nullopt);
  EXPECT_TRUE(
      log.contains("vision_ocr sidecar binary not found — YOLO fallback will be unavailable"))
      << log.text();
  // No place given: no helper and nothing to say.
  LogCapture quiet;
  EXPECT_EQ(load(dir)->ocr_helper_path(), std::nullopt);
  EXPECT_FALSE(quiet.contains("vision_ocr")) << quiet.text();
}

} // namespace
} // namespace lumora::face
