// The focus check run and frame-only scoring, through the dispatcher over a
// database on disk, with the tiny blob-finding face detector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "command_test.hpp"
#include "commands/blur/blur.hpp"
#include "commands/blur/focus_scan.hpp"
#include "core/focus_run_state.hpp"
#include "core/fs.hpp"
#include "db/photo_state.hpp"
#include "db/settings.hpp"
#include "face/local/loader.hpp"
#include "imaging/decode.hpp"
#include "imaging/jpeg_output.hpp"
#include "processing/browse_cache.hpp"
#include "processing/engine_state.hpp"
#include "processing/sharpness.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_models.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using imaging::Rgb8Image;
using sharpness::FaceCandidate;

// A black and white checkerboard of 8-pixel squares (sharp everywhere), with
// a 160-pixel square of the detector's face colour in a fine checker of its
// own, so the aligned face has edges of its own.
Rgb8Image sharp_photo(std::uint32_t w, std::uint32_t h) {
  // The size_t cast comes before the multiplication so the byte count is not worked out in 32
  // bits. Pixels are tightly packed RGB rows with no padding, so pixel (x, y) starts at (y * w +
  // x) * 3.
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t(y) * w + x) * 3];
      // The patch covers 160 to 319 on both axes, so the photo must be at least 320 by 320 to hold
      // it whole. A 640x480 photo does; a 64x48 one never reaches it and is plain checkerboard.
      if (x >= 160 && x < 320 && y >= 160 && y < 320) {
        // Squares of two pixels: x = 160 and 161 share a colour and 162 switches to the other.
        // Both colours stay close to one pink, so the patch has fine edges and still reads as one
        // blob.
        const bool a = ((x / 2) + (y / 2)) % 2 == 0;
        p[0] = a ? 215 : 255;
        p[1] = a ? 40 : 0;
        p[2] = a ? 200 : 120;
      } else {
        const std::uint8_t v = ((x / 8) + (y / 8)) % 2 == 0 ? 0 : 255;
        p[0] = p[1] = p[2] = v;
      }
    }
  return img;
}

// Three passes of a box blur of radius r: close to a Gaussian.
Rgb8Image blurred(Rgb8Image img, int r) {
  // Signed sizes, because x + d and y + d below go negative near the left and top edges before
  // they are clamped.
  const int w = int(img.width), h = int(img.height);
  for (int pass = 0; pass < 3; ++pass)
    for (int dir = 0; dir < 2; ++dir) {
      // Each direction reads the untouched result of the one before and writes to a fresh buffer.
      // Writing in place would feed already averaged pixels into their neighbours' sums.
      std::vector<std::uint8_t> out(img.pixels.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            int sum = 0, n = 0;
            for (int d = -r; d <= r; ++d) {
              // Direction 0 averages along the row and direction 1 along the column. Past an edge
              // the border pixel is repeated, so n is 2r + 1 everywhere: 17 samples for r = 8, in
              // the corners too.
              const int xx = dir == 0 ? std::clamp(x + d, 0, w - 1) : x;
              const int yy = dir == 1 ? std::clamp(y + d, 0, h - 1) : y;
              sum += img.pixels[(std::size_t(yy) * w + xx) * 3 + c];
              ++n;
            }
            // Adding half of n rounds to the nearest value. With n = 17 a sum of 100 gives 108 /
            // 17 = 6, where plain division would give 5 and darken the image a little on every
            // pass.
            out[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t((sum + n / 2) / n);
          }
      img.pixels = std::move(out);
    }
  return img;
}

void write_jpeg(const fs::path& path, const Rgb8Image& img) {
  write_file_atomic(path, imaging::encode_jpeg_with_icc(img, 95, {}));
}

// Moves a file's modification time without touching its content, which is how the tests make a
// photo due again. The assertion is fatal only to this helper: on failure it returns here and the
// calling test goes on.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  // Access time and modification time, in that order, both on a whole second.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Loads the engine from a folder of test models. The models have to be in the folder before the
// load, and the engine is kept here until with_engine() hands it to the app.
struct BlobEngine {
  testing::ModelsFolder dir;
  std::unique_ptr<face::LocalEngine> engine;
  BlobEngine() {
    dir.add("vyn_face_det_v1.onnx", "vyn_face_det_blobs.onnx");
    dir.add("vyn_face_rec_v0.onnx");
    // The override lives until the constructor returns, so it covers the load on the next line and
    // nothing after it.
    testing::ScopedEnv detector("VYN_FACE_DETECTOR", nullptr);
    engine = face::load_local_engine({dir.path(), testing::test_runtime_library()});
  }
};

class FocusRunTest : public testing::CommandDbTest {
protected:
  // The run state is reached through a global accessor and outlives a single test, so throttle,
  // holds and the cancel flag are put back before each one. A cancel left by one test would
  // otherwise still be set when the next begins.
  FocusRunTest() : CommandDbTest(register_blur) {
    focus_run::state().ingest_throttle = false;
    focus_run::state().preview_holds = 0;
    focus_run::state().cancel = false;
  }
  ~FocusRunTest() override {
    // Several tests install hooks that capture their own locals or the fixture by reference and do
    // not remove them. They are dropped here so that no later run calls into a finished test.
    blur_commands::set_scan_hooks({});
    focus_run::reset_page_holds();
  }

  // Moves the engine out of the blob member, so it works once per test; a second call would store
  // a null engine. Tests that leave it out run without face models.
  void with_engine() { h.app.engine = std::move(blob.engine); }

  // The columns the tests look at, with NULL kept apart from zero: a face_count of 0 means a scan
  // found nobody, while an empty one means no face scan was recorded.
  struct Row {
    std::optional<double> frame, face;
    std::optional<std::int64_t> face_count, scored_w;
    std::optional<std::string> status;
  };
  Row row(const fs::path& p) {
    auto w = h.app.db->writer();
    auto r = db::query_one(
        w.conn(),
        "SELECT frame_score, face_score, face_count, scored_w, blur_status FROM "
        "photo_focus WHERE file_path = ?1",
        {p.string()}, [](const db::Row& q) {
          return Row{q.get<std::optional<double>>(0), q.get<std::optional<double>>(1),
                     q.get<std::optional<std::int64_t>>(2), q.get<std::optional<std::int64_t>>(3),
                     q.get<std::optional<std::string>>(4)};
        });
    // A photo without a row comes back as a Row with every field empty, the same as a row of
    // NULLs. A test that needs the row to exist has to check a field that holds a value.
    return r.value_or(Row{});
  }

  // Keeps the order in which the sink recorded the events, which the tests rely on when they take
  // the last one or compare the whole sequence.
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const auto& [n, payload] : h.sink->events())
      if (n == name) out.push_back(payload);
    return out;
  }

  json scan(const fs::path& folder) {
    return ok("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}});
  }

  // n small sharp photos in their own folder.
  fs::path small_photos(int n, const std::string& name = "many") {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    // At 64x48 the image ends before the face patch begins, so these photos are quick to decode
    // and serve the tests about counts, cancelling and workers, not faces. The picture is built
    // once and encoded for each file.
    const Rgb8Image img = sharp_photo(64, 48);
    for (int i = 0; i < n; ++i)
      write_jpeg(folder / fmt::format("p{:03}.jpg", i), img);
    return folder;
  }

  testing::TempHome home;
  BlobEngine blob;
};

// The sharpest main face decides. The default detector scores non-faces just
// under its gate: they neither decide the score nor set the size the main
// faces are measured against.
TEST(FaceVerdict, TheMainFacesDecide) {
  // One call of face_verdict and its expected answer. A candidate is its sharpness, the detector's
  // confidence and its size, in that order; an empty sharpness is a face that could not be scored.
  // Gate and detector default to the non-default detector's, so the shorter cases leave them out.
  struct Case {
    const char* what;
    std::vector<FaceCandidate> faces;
    std::optional<double> score;
    std::int64_t count;
    float gate = 0.5f;
    std::string_view detector = "vyn_face_det_v1";
  };
  const std::string_view shipped = face::kDefaultDetectorName;
  // Size is relative to the largest face taken into account. In the first case 2000 is a fifth of
  // 10000, so the sharper 200 is ignored; in the last, 5000 is half of 10000 and its 60 decides.
  // In the larger non-face case, measuring against the 10000 would have dropped the real face of
  // size 1000.
  const std::vector<Case> cases = {
      {"a small sharper face beside the main one", {{50, 0.9f, 10000}, {200, 0.9f, 2000}}, 50, 1},
      {"only a face under 0.5", {{50, 0.45f, 10000}}, std::nullopt, 0},
      {"a larger 0.45 face counts for the score only",
       {{50, 0.9f, 10000}, {80, 0.45f, 20000}},
       80,
       1},
      {"no faces", {}, std::nullopt, 0},
      {"a face under 0.4 never counts", {{50, 0.9f, 10000}, {90, 0.39f, 10000}}, 50, 1},
      {"default: a sharper non-face under the gate",
       {{50, 0.9f, 10000}, {300, 0.69f, 10000}},
       50,
       1,
       0.7f,
       shipped},
      {"default: a larger non-face under the gate",
       {{50, 0.9f, 1000}, {20, 0.69f, 10000}},
       50,
       1,
       0.7f,
       shipped},
      {"default: only non-faces under the gate",
       {{300, 0.69f, 10000}, {90, 0.51f, 10000}},
       std::nullopt,
       0,
       0.7f,
       shipped},
      {"default: a face right at the gate", {{40, 0.7f, 10000}}, 40, 1, 0.7f, shipped},
      {"default: a face that could not be scored",
       {{std::nullopt, 0.9f, 10000}, {60, 0.8f, 5000}},
       60,
       1,
       0.7f,
       shipped},
  };
  for (const Case& c : cases) {
    // The detector's name picks the profile, so the same candidates can be judged differently. A
    // 0.45 face can raise the score under vyn_face_det_v1 with its 0.5 gate, while a 0.69 one has
    // no say under the default detector at 0.7.
    const auto v =
        sharpness::face_verdict(c.faces, c.gate, sharpness::detector_focus_profile(c.detector));
    EXPECT_EQ(v.face_score, c.score) << c.what;
    EXPECT_EQ(v.face_count, c.count) << c.what;
  }
}

TEST(FocusWorkers, ThrottleAndCounts) {
  // Workers are numbered from 0. The throttle lets 0, 1 and 2 go on and holds the rest; a preview
  // hold leaves worker 0 alone. Since worker 0 never waits, a run always advances. The last
  // argument is a number of holds, so 2 acts like 1.
  for (unsigned k : {0u, 1u, 2u, 3u, 9u}) {
    EXPECT_FALSE(blur_commands::worker_must_wait(k, false, 0)) << k;
    EXPECT_EQ(blur_commands::worker_must_wait(k, true, 0), k >= 3) << k;
    EXPECT_EQ(blur_commands::worker_must_wait(k, false, 2), k >= 1) << k;
  }
  // The second argument is the number of photos, and no more workers start than there are photos.
  // Otherwise the first argument decides, within 2 and 10: 1 is raised to 2 and 64 is cut to 10.
  // Zero is a case of its own and gives 4.
  EXPECT_EQ(blur_commands::focus_worker_count(12, 3), 3u);
  EXPECT_EQ(blur_commands::focus_worker_count(2, 100), 2u);
  EXPECT_EQ(blur_commands::focus_worker_count(1, 100), 2u);
  EXPECT_EQ(blur_commands::focus_worker_count(64, 100), 10u);
  EXPECT_EQ(blur_commands::focus_worker_count(0, 100), 4u);
  // Frame-only scoring has the same floor of 2 and a lower ceiling of 6.
  EXPECT_EQ(blur_commands::frame_worker_count(64, 100), 6u);
  EXPECT_EQ(blur_commands::frame_worker_count(1, 100), 2u);
}

TEST(FocusDecode, LargeJpegsAreDecodedAtTheDctScaleThatKeeps2560) {
  testing::TempDir dir;
  // Flat grey, since only the decoded size matters here. The buffer takes 120 million bytes.
  Rgb8Image img{8000, 5000, std::vector<std::uint8_t>(8000u * 5000u * 3u, 128)};
  write_jpeg(dir / "big.jpg", img);
  const Rgb8Image got = blur_commands::decode_for_focus(dir / "big.jpg");
  // JPEG decoding can shrink by eighths. Two eighths of 8000 is 2000, below 2560, and three
  // eighths is 3000, the smallest that keeps enough; 5000 becomes 1875 by the same factor.
  EXPECT_EQ(got.width, 3000u);
  EXPECT_EQ(got.height, 1875u);
}

TEST_F(FocusRunTest, SharpAndBlurredPhotosAreToldApart) {
  with_engine();
  const fs::path folder = dir / "shoot";
  fs::create_directories(folder);
  const Rgb8Image sharp = sharp_photo(640, 480);
  write_jpeg(folder / "a_sharp.jpg", sharp);
  // Radius 8 averages over 17 pixels, about one black and one white square together, so three
  // passes wash out the checkerboard as well as the finer face patch.
  write_jpeg(folder / "b_blurred.jpg", blurred(sharp, 8));
  write_jpeg(folder / "c.nef", sharp); // RAW: left to frame-only scoring

  const json r = scan(folder);
  // RAW files are left out of the total and counted in skipped_raw only.
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["scanned"], 2);
  EXPECT_EQ(r["skipped_raw"], 1);
  EXPECT_EQ(r["failed"], 0);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["scan_rev"], "turbo1");
  EXPECT_TRUE(r["faces_skipped"].is_null());

  const Row s = row(folder / "a_sharp.jpg"), b = row(folder / "b_blurred.jpg");
  // Fatal, because the lines below dereference both values.
  ASSERT_TRUE(s.frame && b.frame);
  // 75 is the frame threshold of the lenient tier, the one a new database starts with. The blurred
  // photo is therefore flagged and the sharp one gets no verdict.
  EXPECT_GT(*s.frame, 75.0);
  EXPECT_LT(*b.frame, 75.0);
  EXPECT_EQ(s.scored_w, 512);
  ASSERT_TRUE(s.face && b.face) << "the blob is a face";
  EXPECT_GE(s.face_count.value_or(0), 1);
  EXPECT_GT(*s.face, *b.face);
  EXPECT_EQ(s.status, std::nullopt);
  EXPECT_EQ(b.status, "flagged");

  // The thumbnails the grid will ask for were written, marked.
  for (const char* name : {"a_sharp.jpg", "b_blurred.jpg"}) {
    const auto key = browse::cache_key_for_file(folder / name, browse::kThumbDim);
    const std::string bytes =
        testing::read_file(browse::app_cache_dir() / browse::kThumbsDir / key.cache_key);
    // Checked before the substr below, which throws when its start lies past the end of the
    // string.
    ASSERT_GE(bytes.size(), 16u) << name;
    // The first two bytes of a JPEG are its start-of-image marker; the sharpness marker has to
    // come directly after them.
    EXPECT_EQ(bytes.substr(2, 14),
              std::string(reinterpret_cast<const char*>(sharpness::kSharpnessMarker), 14));
  }

  // Unchanged: nothing decoded. Touched: scanned again.
  const json again = scan(folder);
  EXPECT_EQ(again["scanned"], 0);
  EXPECT_EQ(again["already_scanned"], 2);
  EXPECT_EQ(again["decode_ms"], 0);
  // The pixels stay the same and only the time moves, which shows that the modification time
  // decides whether a photo is due.
  set_mtime(folder / "b_blurred.jpg", 1'700'000'000);
  const json touched = scan(folder);
  EXPECT_EQ(touched["scanned"], 1);
  EXPECT_EQ(touched["already_scanned"], 1);
}

// The run takes faces at the detection gate naming takes them at, as the user
// set it.
TEST_F(FocusRunTest, FacesCountAtTheDetectionGateOfTheSettings) {
  with_engine();
  const fs::path folder = dir / "gate";
  fs::create_directories(folder);
  write_jpeg(folder / "a.jpg", sharp_photo(640, 480));
  {
    // The inner block gives the writer back before the scan starts, since the scan needs it to
    // store its scores.
    auto w = h.app.db->writer();
    db::settings_set_value(w.conn(), "detection_quality_threshold", std::string("0.99"));
  }
  scan(folder);
  const Row above = row(folder / "a.jpg");
  EXPECT_EQ(above.face, std::nullopt) << "the blob is under the gate";
  // Zero and not NULL: the faces were looked for, and none passed the gate.
  EXPECT_EQ(above.face_count, 0);

  {
    auto w = h.app.db->writer();
    db::settings_set_value(w.conn(), "detection_quality_threshold", std::string("0.50"));
  }
  // An unchanged photo counts as already scanned, so it is touched to have it judged under the new
  // gate.
  set_mtime(folder / "a.jpg", 1'700'000'000);
  scan(folder);
  const Row at = row(folder / "a.jpg");
  EXPECT_TRUE(at.face) << "the blob is a face";
  EXPECT_GE(at.face_count.value_or(0), 1);
}

// Without the models the frames are still scored and the answer says why the
// faces were not; a later run with the models scans the faces.
TEST_F(FocusRunTest, WithoutTheEngineFramesAreScoredAndFacesLeftForLater) {
  h.app.engine_error = "model files not found — put them in /nowhere/models";
  const fs::path folder = dir / "shoot";
  fs::create_directories(folder);
  const Rgb8Image sharp = sharp_photo(640, 480);
  write_jpeg(folder / "a_sharp.jpg", sharp);
  write_jpeg(folder / "b_blurred.jpg", blurred(sharp, 8));
  write_jpeg(folder / "c.nef", sharp);

  const json r = scan(folder);
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["scanned"], 2);
  EXPECT_EQ(r["skipped_raw"], 1);
  EXPECT_EQ(r["failed"], 0);
  EXPECT_EQ(r["detect_ms"], 0);
  EXPECT_EQ(r["faces_skipped"], processing::engine_unavailable_text(h.app));
  const Row s = row(folder / "a_sharp.jpg"), b = row(folder / "b_blurred.jpg");
  ASSERT_TRUE(s.frame && b.frame);
  EXPECT_GT(*s.frame, 75.0);
  EXPECT_LT(*b.frame, 75.0);
  EXPECT_EQ(b.status, "flagged");
  EXPECT_EQ(s.face, std::nullopt);
  // Left NULL, where a finished face scan would have stored a count. Together with the missing
  // face_mtime_ms this keeps the faces due for a later run.
  EXPECT_EQ(s.face_count, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus WHERE face_mtime_ms IS NOT NULL"), 0);
  EXPECT_EQ(events("blur-face-progress").back(),
            (json{{"done", 2}, {"total", 2}, {"stopped", false}}));

  // Frames current: nothing decoded again.
  const json again = scan(folder);
  EXPECT_EQ(again["scanned"], 0);
  EXPECT_EQ(again["already_scanned"], 2);
  EXPECT_EQ(again["decode_ms"], 0);

  with_engine();
  const json faces = scan(folder);
  // The files did not change, yet both are scanned: current frame scores are enough only while
  // there is no engine.
  EXPECT_EQ(faces["scanned"], 2);
  EXPECT_TRUE(faces["faces_skipped"].is_null());
  EXPECT_TRUE(row(folder / "a_sharp.jpg").face) << "the blob is a face";
}

// A photo that cannot be read is named with why, in the run's answer and in
// the statuses, until the file changes; then it is checked again.
TEST_F(FocusRunTest, APhotoThatCannotBeReadIsCheckedWithAnError) {
  h.app.engine_error = "model files not found";
  const fs::path folder = dir / "shoot";
  fs::create_directories(folder);
  write_jpeg(folder / "a_good.jpg", sharp_photo(64, 48));
  testing::write_file(folder / "b_junk.jpg", "not a photo");
  const std::string junk = (folder / "b_junk.jpg").string();
  const std::string good = (folder / "a_good.jpg").string();

  // Keyed by path, so the checks do not depend on the order of the returned rows. A path without a
  // row is simply missing from the map.
  const auto status = [&] {
    std::map<std::string, json> by_path;
    for (const json& r : ok("blur_status_for_paths", {{"paths", {good, junk}}}))
      by_path[r["file_path"].get<std::string>()] = r;
    return by_path;
  };
  // The second command meets a photo already recorded as unreadable and must still report it as
  // failed with its reason, not pass over it as done.
  for (const char* command : {"blur_score_folder", "blur_face_scan_folder"}) {
    const json r = ok(command, {{"folder", folder.string()}, {"recursive", false}});
    EXPECT_EQ(r["failed"], 1) << command;
    ASSERT_EQ(r["failures"].size(), 1u) << command;
    EXPECT_EQ(r["failures"][0]["path"], junk) << command;
    EXPECT_THAT(r["failures"][0]["error"].get<std::string>(),
                ::testing::HasSubstr("Not a JPEG file"))
        << command;
    const auto s = status();
    ASSERT_EQ(s.size(), 2u) << command << ": the unreadable photo reads too";
    EXPECT_FALSE(s.at(good).contains("focus_error")) << command;
    EXPECT_THAT(s.at(junk)["focus_error"].get<std::string>(),
                ::testing::HasSubstr("Not a JPEG file"))
        << command;
    EXPECT_TRUE(s.at(junk)["frame_score"].is_null()) << command;
  }

  // Mended: no longer an error, and the next run scores it.
  write_jpeg(folder / "b_junk.jpg", sharp_photo(64, 48));
  set_mtime(folder / "b_junk.jpg", 1'700'000'000);
  // The stored error belongs to the file as it was. Once the time differs it no longer applies,
  // and with no score either, the photo drops out of the answer until the next run.
  EXPECT_EQ(status().count(junk), 0u);
  const json r = ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(r["failed"], 0);
  EXPECT_EQ(r["failures"], json::array());
  EXPECT_FALSE(status().at(junk).contains("focus_error"));
  EXPECT_TRUE(row(folder / "b_junk.jpg").frame);
}

TEST_F(FocusRunTest, RefusalsBeforeAnyWork) {
  const fs::path folder = small_photos(1);
  with_engine();
  EXPECT_EQ(
      err("blur_face_scan_folder", {{"folder", (dir / "nope").string()}, {"recursive", false}}),
      fmt::format("Not a folder: {}", (dir / "nope").string()));
  // The .cr2 file does not exist either, but its name alone rules it out, so the whole run is
  // refused and nothing is queued.
  EXPECT_EQ(err("blur_face_scan_folder", {{"folder", folder.string()},
                                          {"recursive", false},
                                          {"paths", {(folder / "x.cr2").string()}}}),
            "No scannable (non-RAW) photos found in that folder.");
  // A missing path with a decodable name is queued and fails on its own.
  const json r = ok("blur_face_scan_folder", {{"folder", folder.string()},
                                              {"recursive", false},
                                              {"paths", {(folder / "gone.jpg").string()}}});
  // The given paths take the place of the folder's listing: the folder holds one good photo, and
  // the total is still 1, the missing file.
  EXPECT_EQ(r["total"], 1);
  EXPECT_EQ(r["failed"], 1);
}

TEST_F(FocusRunTest, ASecondRunIsRefusedWhileOneRuns) {
  with_engine();
  const fs::path folder = small_photos(2);
  std::promise<void> entered, release;
  // Shared so that the hook can be copied; a plain future can only be moved. The first run stops
  // in the hook until release is set, which keeps it running while the second is tried.
  auto released = release.get_future().share();
  blur_commands::set_scan_hooks({[&, released] {
                                   entered.set_value();
                                   released.wait();
                                 },
                                 {}});
  auto first = h.start("blur_face_scan_folder",
                       json{{"folder", folder.string()}, {"recursive", false}}.dump());
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(err("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}}),
            "A Focus check is already running.");
  // Has to come before first.get(), which would otherwise wait for a run that is itself waiting
  // here.
  release.set_value();
  const Answer a = first.get();
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(json::parse(a.text)["scanned"], 2);
}

TEST_F(FocusRunTest, CancelStopsTheRunWithOneStoppedEvent) {
  with_engine();
  const fs::path folder = small_photos(40);
  // A cancel before the run starts is cleared by the run.
  ok("blur_face_scan_cancel");
  // The second hook gets the worker's number and the index of the photo it claims. Cancelling at
  // index 3 lands in the middle of the run, with other workers possibly busy on their own photos.
  blur_commands::set_scan_hooks({{}, [](unsigned, std::size_t i) {
                                   if (i == 3) focus_run::state().cancel = true;
                                 }});
  const json r = scan(folder);
  EXPECT_EQ(r["cancelled"], true);
  const std::int64_t finished = r["scanned"].get<std::int64_t>() +
                                r["already_scanned"].get<std::int64_t>() +
                                r["failed"].get<std::int64_t>();
  // How many photos finish depends on timing, so only the upper bound is checked.
  EXPECT_LT(finished, 40);
  std::vector<json> stopped;
  for (const json& e : events("blur-face-progress"))
    if (e["stopped"] == true) stopped.push_back(e);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["total"], 40);
}

TEST_F(FocusRunTest, ACancelBeforeTheWorkersStartLeavesEveryCountAtZero) {
  with_engine();
  const fs::path folder = small_photos(6);
  blur_commands::set_scan_hooks({[] { focus_run::state().cancel = true; }, {}});
  const json r = scan(folder);
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(r["scanned"], 0);
  EXPECT_EQ(r["already_scanned"], 0);
  EXPECT_EQ(r["failed"], 0);
  const auto progress = events("blur-face-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], (json{{"done", 0}, {"total", 6}, {"stopped", true}}));
}

TEST_F(FocusRunTest, ShutDownStopsTheWorkersLikeACancel) {
  with_engine();
  const fs::path folder = small_photos(6);
  blur_commands::set_scan_hooks({[this] { h.app.shutdown.request_stop(); }, {}});
  const json r = scan(folder);
  EXPECT_EQ(r["scanned"], 0);
  // Shutdown ends the work early but is not reported as a cancel, which stands for the cancel flag
  // alone.
  EXPECT_EQ(r["cancelled"], false);
  // Cleared on this early exit too; if it stayed set, the next run would be refused as already
  // running.
  EXPECT_FALSE(focus_run::state().running.load()) << "the next start may run";
}

TEST_F(FocusRunTest, ThrottleAndHoldLeaveOnlyTheFirstWorkersClaiming) {
  with_engine();
  struct Case {
    const char* what;
    bool throttle;
    bool hold;
    // The highest worker number that may claim a photo, matching worker_must_wait: 2 under the
    // throttle, 0 under a preview hold.
    unsigned highest;
  };
  for (const Case c : {Case{"ingest", true, false, 2}, Case{"preview", false, true, 0}}) {
    // A folder of its own for each case, because photos scanned in the first round would count as
    // already scanned in the second.
    const fs::path folder = small_photos(24, c.what);
    std::mutex m;
    std::set<unsigned> claimants;
    blur_commands::set_scan_hooks({{}, [&](unsigned k, std::size_t) {
                                     // The hook is called from several worker threads at once, so
                                     // the set needs the lock.
                                     std::lock_guard lock(m);
                                     claimants.insert(k);
                                   }});
    ok("blur_set_ingest_throttle", {{"active", c.throttle}});
    if (c.hold) ok("blur_set_preview_hold", {{"active", true}});
    const json r = scan(folder);
    EXPECT_EQ(r["scanned"], 24) << c.what << ": held workers let the run end";
    ASSERT_FALSE(claimants.empty()) << c.what;
    // The set is ordered, so its last element is the highest claimant. An upper bound is all that
    // can be asked: the permitted workers need not all get a photo.
    EXPECT_LE(*claimants.rbegin(), c.highest) << c.what;
    ok("blur_set_ingest_throttle", {{"active", false}});
    ok("blur_set_preview_hold", {{"active", false}});
    // One more release than there were holds. The count is unsigned, so going below zero would
    // wrap to a huge number and hold back every worker but the first.
    ok("blur_set_preview_hold", {{"active", false}}); // never below zero
    EXPECT_EQ(focus_run::state().preview_holds.load(), 0u);
  }
}

TEST(FocusRunState, APageLoadReleasesHoldsAndThrottle) {
  focus_run::state().preview_holds = 3;
  focus_run::state().ingest_throttle = true;
  focus_run::reset_page_holds();
  EXPECT_EQ(focus_run::state().preview_holds.load(), 0u);
  EXPECT_FALSE(focus_run::state().ingest_throttle.load());
}

// --- Frame-only scoring --------------------------------------------------------

TEST_F(FocusRunTest, FrameScoringListsRawAndSkipsHiddenEntries) {
  const fs::path hidden = dir / "hidden";
  fs::create_directories(hidden / ".cache");
  write_jpeg(hidden / ".a.jpg", sharp_photo(64, 48));
  write_jpeg(hidden / ".cache" / "b.jpg", sharp_photo(64, 48));
  // Both ways of listing have to skip them: the flat one meets the hidden file, and the recursive
  // one must also stay out of the hidden folder.
  for (bool recursive : {false, true})
    EXPECT_EQ(err("blur_score_folder", {{"folder", hidden.string()}, {"recursive", recursive}}),
              "No supported photos found in that folder.");

  // A RAW-only folder is scored (the focus check run would refuse it). Without
  // ExifTool the file's own content is decoded: here, a JPEG under a RAW name.
  testing::ScopedEnv no_exiftool("LUMORA_EXIFTOOL", "");
  const fs::path raws = dir / "raws";
  fs::create_directories(raws);
  write_jpeg(raws / "x.nef", sharp_photo(640, 480));
  const json r = ok("blur_score_folder", {{"folder", raws.string()}, {"recursive", false}});
  EXPECT_EQ(r["total"], 1);
  EXPECT_EQ(r["scored"], 1);
  EXPECT_EQ(r["failed"], 0);
  EXPECT_EQ(row(raws / "x.nef").scored_w, 512);
}

TEST_F(FocusRunTest, FrameScoringScoresThumbnailsByTheirMarker) {
  const fs::path folder = dir / "frames";
  fs::create_directories(folder);
  const Rgb8Image photo = sharp_photo(640, 480);
  write_jpeg(folder / "marked.jpg", photo);
  write_jpeg(folder / "plain.jpg", photo);
  write_jpeg(folder / "fresh.jpg", photo);
  const fs::path thumbs = browse::create_dir_logged(browse::app_cache_dir(), browse::kThumbsDir);
  // Smaller than the 512 a decoded source is scored at, so scored_w tells which pixels were used:
  // 100 for the thumbnail, 512 for the photo itself.
  const Rgb8Image small = sharp_photo(100, 80);
  const auto thumb_of = [&](const char* name) {
    return thumbs / browse::cache_key_for_file(folder / name, browse::kThumbDim).cache_key;
  };
  write_file_atomic(thumb_of("plain.jpg"), imaging::encode_jpeg_with_icc(small, 80, {}));
  write_file_atomic(thumb_of("marked.jpg"), sharpness::insert_sharpness_marker(
                                                imaging::encode_jpeg_with_icc(small, 80, {})));

  const json r = ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(r["scored"], 3);
  EXPECT_EQ(r["failed"], 0);
  EXPECT_EQ(row(folder / "plain.jpg").scored_w, 100) << "the thumbnail's own pixels";
  EXPECT_EQ(row(folder / "marked.jpg").scored_w, 512) << "a fresh decode of the source";
  EXPECT_EQ(row(folder / "fresh.jpg").scored_w, 512);
  // This photo had no thumbnail beforehand; scoring it wrote one.
  EXPECT_TRUE(fs::exists(thumb_of("fresh.jpg")));

  const json again = ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(again["scored"], 0);
  EXPECT_EQ(again["already_scored"], 3);
}

TEST_F(FocusRunTest, FrameScoringReportsEveryTenthPhotoAndTheLast) {
  const fs::path folder = small_photos(25);
  ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", false}});
  std::vector<int> done;
  for (const json& e : events("blur-score-progress")) {
    EXPECT_EQ(e["total"], 25);
    done.push_back(e["done"].get<int>());
  }
  // Multiples of ten, then the last photo even though 25 is not one. The exact list also shows
  // that the reports arrive in rising order, with none repeated.
  EXPECT_EQ(done, (std::vector<int>{10, 20, 25}));
}

} // namespace
} // namespace lumora
