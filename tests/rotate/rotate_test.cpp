// Turning photos: the orientation and rectangle rules, the sorting of the
// requested files, and the queued job against real ExifTool, SQLite and the
// browse cache.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/browse/browse.hpp"
#include "commands/rotate.hpp"
#include "db/query.hpp"
#include "dng_fixture.hpp"
#include "exif/xmp_sidecar.hpp"
#include "fixtures.hpp"
#include "imaging/decode.hpp"
#include "odd_paths.hpp"
#include "platform/child_process.hpp"
#include "processing/xmp_mirror.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "write_support.hpp"

namespace lumora::rotate {
namespace {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using testing::read_file;

TEST(OrientationAfterTurn, FollowsTheTableAndCountsStrayValuesAsUpright) {
  // Each row holds the number before the turn and the results of a right, left and half turn: {6,
  // 3, 1, 8} says that 6 becomes 3, 1 or 8. The last two rows start from 0 and 9, outside the
  // range 1 to 8, and expect what 1 gives.
  struct Row {
    std::uint32_t from, right, left, half;
  } rows[] = {{1, 6, 8, 3}, {2, 7, 5, 4}, {3, 8, 6, 1}, {4, 5, 7, 2}, {5, 2, 4, 7},
              {6, 3, 1, 8}, {7, 4, 2, 5}, {8, 1, 3, 6}, {0, 6, 8, 3}, {9, 6, 8, 3}};
  for (const Row& r : rows) {
    EXPECT_EQ(orientation_after_turn(Turn::Right, r.from), r.right) << r.from;
    EXPECT_EQ(orientation_after_turn(Turn::Left, r.from), r.left) << r.from;
    EXPECT_EQ(orientation_after_turn(Turn::Half, r.from), r.half) << r.from;
  }
  // Right turns run in circles of four, 1, 6, 3, 8 and 2, 7, 4, 5, so mirrored and unmirrored
  // numbers do not mix. Four turns must come back to the start, and a left turn must undo a right
  // one.
  for (std::uint32_t o = 1; o <= 8; ++o) {
    std::uint32_t v = o;
    for (int i = 0; i < 4; ++i)
      v = orientation_after_turn(Turn::Right, v);
    EXPECT_EQ(v, o);
    EXPECT_EQ(orientation_after_turn(Turn::Left, orientation_after_turn(Turn::Right, o)), o);
  }
}

// A right turn makes the old bottom edge the new left one: x becomes 1 - y - h = 1 - 0.2 - 0.4 =
// 0.4, y becomes the old x, 0.1, and the sides swap. A left turn gives x = y = 0.2 and y = 1 - x -
// w = 0.4. A half turn subtracts on both axes and keeps the sides.
TEST(TurnNormalisedRect, MapsTheSameContentAndKeepsTheFullFrameExact) {
  struct Case {
    Turn turn;
    NormRect in, out;
  } cases[] = {
      {Turn::Right, {0.1, 0.2, 0.5, 0.4}, {0.4, 0.1, 0.4, 0.5}},
      {Turn::Left, {0.1, 0.2, 0.5, 0.4}, {0.2, 0.4, 0.4, 0.5}},
      {Turn::Half, {0.1, 0.2, 0.5, 0.4}, {0.4, 0.4, 0.5, 0.4}},
  };
  for (const Case& c : cases) {
    const NormRect r = turn_normalised_rect(c.turn, c.in);
    // The position may come from subtractions that round, so it gets a tolerance; the sides are at
    // most swapped and are held to double precision.
    EXPECT_NEAR(r.x, c.out.x, 1e-12) << turn_text(c.turn);
    EXPECT_NEAR(r.y, c.out.y, 1e-12) << turn_text(c.turn);
    EXPECT_DOUBLE_EQ(r.w, c.out.w) << turn_text(c.turn);
    EXPECT_DOUBLE_EQ(r.h, c.out.h) << turn_text(c.turn);
  }
  // The full frame is compared without tolerance, because 1 - 0 - 1 leaves nothing to round. A box
  // covering the whole photo must not shrink or drift when it is turned.
  for (Turn t : {Turn::Right, Turn::Left, Turn::Half}) {
    const NormRect r = turn_normalised_rect(t, {0, 0, 1, 1});
    EXPECT_EQ(r.x, 0.0);
    EXPECT_EQ(r.y, 0.0);
    EXPECT_EQ(r.w, 1.0);
    EXPECT_EQ(r.h, 1.0);
  }
  // Rounding may add up over the four turns, but must stay within the same tolerance as for one.
  NormRect r{0.1, 0.2, 0.5, 0.4};
  for (int i = 0; i < 4; ++i)
    r = turn_normalised_rect(Turn::Right, r);
  EXPECT_NEAR(r.x, 0.1, 1e-12);
  EXPECT_NEAR(r.y, 0.2, 1e-12);
  EXPECT_NEAR(r.w, 0.5, 1e-12);
  EXPECT_NEAR(r.h, 0.4, 1e-12);
}

// None of these files is created, so the sorting can only go by the name. The extension counts
// whatever its case, and the dot in the folder "/p.d" does not make one. A RAW such as d.NEF is a
// target that turns through its sidecar.
TEST(RotateClassify, RefusesWhatCannotTurnAndExaminesEachPathOnce) {
  struct Case {
    const char* path;
    const char* kind; // nullptr: a target
    bool via_sidecar;
  } cases[] = {
      {"/p/a.JPG", nullptr, false},        {"/p/b.jpe", nullptr, false},
      {"/p/c.jfif", nullptr, false},       {"/p/d.NEF", nullptr, true},
      {"/p/e.mp4", "video", false},        {"/p/f.wav", "audio", false},
      {"/p/noext", "this kind of", false}, {"/p.d/noext", "this kind of", false},
      {"/p/g.heif", "HEIC", false},        {"/p/h.HEIC", "HEIC", false},
      {"/p/i.tif", "TIFF", false},         {"/p/j.webp", "WebP", false},
      {"/p/k.psb", "Photoshop", false},    {"/p/l.psd", "Photoshop", false},
      {"/p/m.png", "PNG", false},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases)
    paths.push_back(c.path);
  paths.push_back("/p/a.JPG"); // asked twice
  paths.push_back("/p/m.png");
  const Classified got = rotate_classify(paths);
  std::vector<RotateTarget> targets;
  std::vector<RotateSkip> skipped;
  // The expected lists are built in the order of the request, so comparing by index also checks
  // that targets and skips keep that order. The repeated a.JPG and m.png would show up as a wrong
  // size.
  for (const Case& c : cases) {
    if (c.kind)
      skipped.push_back({c.path, c.kind});
    else
      targets.push_back({c.path, c.via_sidecar});
  }
  ASSERT_EQ(got.targets.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(got.targets[i].path, targets[i].path);
    EXPECT_EQ(got.targets[i].via_sidecar, targets[i].via_sidecar) << targets[i].path;
  }
  ASSERT_EQ(got.skipped.size(), skipped.size());
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(got.skipped[i].file_path, skipped[i].file_path);
    EXPECT_EQ(got.skipped[i].kind, skipped[i].kind) << skipped[i].file_path;
  }
}

TEST(SeedPacket, IsReadBackByTheSidecarReader) {
  testing::TempDir dir;
  const fs::path raw = dir / "a.dng";
  testing::write_file(dir / "a.xmp", seed_packet(5));
  // The reader is handed the path of the RAW and finds a.xmp beside it; a.dng itself does not
  // exist here.
  EXPECT_EQ(exif::xmp_sidecar_orientation_read(raw), 5u);
  const std::string packet = seed_packet(5);
  // The 24 bytes are 17 up to the opening quote, the three of the UTF-8 byte order mark, and the
  // closing quote with " id". The last character must be '>', so no newline follows the packet.
  EXPECT_EQ(packet.substr(0, 24), "<?xpacket begin='\xEF\xBB\xBF' id");
  EXPECT_EQ(packet.back(), '>');
}

// --- The command and its job ---------------------------------------------------

std::string orientation_of(const fs::path& path, const std::string& tag) {
  // -s3 prints the bare value and -n keeps it a number instead of words such as "Rotate 90 CW".
  // The "--" ends the options, so the path is not read as one. The line end ExifTool prints is cut
  // off below, so that callers can compare with "6".
  auto r =
      platform::run_child(exif::testing::exiftool(), {"-s3", "-n", "-" + tag, "--", path.native()});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// Runs the real command and its job on files in a temporary folder. A test makes photos, puts
// crops and faces into the database, calls turn, which comes back only after the job's event or a
// time-out, and then reads files and rows again. The thumbnail command is registered as well,
// because a turn has to drop cached thumbnails.
class RotateCommand : public testing::CommandDbTest {
protected:
  RotateCommand()
      : CommandDbTest([](CommandTable& t) {
          register_rotate(t);
          register_browse_thumbs(t);
        }) {
    // put_faces files a photo under jobs 1 and 2, which are made here for every test.
    auto w = h.app.db->writer();
    w->exec_script(R"sql(
      INSERT INTO organizations (id, name) VALUES (1, 'Club');
      INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'Game', 1),
        (2, 'J2', 'Practice', 1);
    )sql");
  }
  // This body runs before home and the base class are destroyed, so work that the flush completes
  // still finds the database and the cache folder.
  ~RotateCommand() override { metadata::xmp_mirror_flush(h.app); }

  std::string jpeg(const std::string& name) {
    const fs::path p = dir / name;
    exif::testing::write_camera_jpeg(p);
    return p.string();
  }

  // The answer of photos_rotate and the payload of the event that follows it.
  std::pair<json, json> turn(const std::vector<std::string>& paths, const std::string& how) {
    // The count must be taken before the request: the job may finish before the answer is back,
    // and counting later would mean waiting for an event that has already come.
    const std::size_t before = rotated_events().size();
    json answer = ok("photos_rotate", {{"filePaths", paths}, {"turn", how}});
    EXPECT_TRUE(h.sink->wait_until([&](const auto& events) {
      std::size_t n = 0;
      for (const auto& e : events)
        n += e.first == kRotatedEvent;
      return n > before;
    })) << "no photos-rotated event";
    // A time-out is reported above but does not end the test, so the empty case is caught here and
    // gives a null payload instead of calling back() on an empty vector.
    auto events = rotated_events();
    return {answer, events.empty() ? json() : events.back()};
  }

  // Payloads keep the order in which the events came, so the last one belongs to the latest turn.
  std::vector<json> rotated_events() {
    std::vector<json> out;
    for (auto& [name, payload] : h.sink->events())
      if (name == kRotatedEvent) out.push_back(payload);
    return out;
  }

  // rotation_deg is set to 3 in each crop, which lets a test see that a quarter turn changes the
  // rectangle and leaves this angle alone.
  void put_crop(const std::string& path, NormRect r) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO photo_crops (file_path, crop_x, crop_y, crop_w, crop_h, rotation_deg) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 3)",
                {path, r.x, r.y, r.w, r.h});
  }
  // One face row in each of the two jobs.
  void put_faces(const std::string& path, NormRect r) {
    auto w = h.app.db->writer();
    for (int job : {1, 2}) {
      db::execute(w.conn(), "INSERT INTO job_photos (job_id, file_path) VALUES (?1, ?2)",
                  {job, path});
      // The face refers to the job_photos row and not to the path, so its id is read right after
      // that insert, before another insert can replace it. One path thus gets two photo rows and
      // one face under each.
      db::execute(w.conn(),
                  "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                  "embedding) VALUES (?1, ?2, ?3, ?4, ?5, x'00')",
                  {w->last_insert_rowid(), r.x, r.y, r.w, r.h});
    }
  }
  NormRect crop_of(const std::string& path) {
    auto w = h.app.db->writer();
    return db::query_row(
        w.conn(), "SELECT crop_x, crop_y, crop_w, crop_h FROM photo_crops WHERE file_path = ?1",
        {path}, [](const db::Row& r) {
          return NormRect{r.get<double>(0), r.get<double>(1), r.get<double>(2), r.get<double>(3)};
        });
  }
  // Collects the faces of a path over all jobs, which is two after put_faces, and an empty list if
  // there are none. A loop over the result checks nothing when it is empty.
  std::vector<NormRect> faces_of(const std::string& path) {
    auto w = h.app.db->writer();
    return db::query_list(
        w.conn(),
        "SELECT fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h FROM face_detections "
        "fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE jp.file_path = ?1 "
        "ORDER BY fd.id",
        {path}, [](const db::Row& r) {
          return NormRect{r.get<double>(0), r.get<double>(1), r.get<double>(2), r.get<double>(3)};
        });
  }
  std::string thumbnail(const std::string& path) {
    return ok("browse_thumbnail", {{"filePath", path}}).get<std::string>();
  }

  testing::TempHome home; // the browse cache lands inside it
};

// The tolerance covers up to four turns in a row, with the values stored in the database in
// between.
void expect_rect(const NormRect& got, const NormRect& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.w, want.w, 1e-9) << what;
  EXPECT_NEAR(got.h, want.h, 1e-9) << what;
}

TEST_F(RotateCommand, TurnsAJpegAndARawPairWithTheirCropsFacesAndThumbnails) {
  const std::string single = jpeg("single.jpg");
  const std::string pair_jpeg = jpeg("IMG_7.jpg");
  const std::string raw = (dir / "IMG_7.dng").string();
  testing::write_dng(raw, 8, 6, 1);
  const std::string raw_bytes = read_file(raw);
  put_crop(single, {0.1, 0.2, 0.5, 0.4});
  put_faces(single, {0.1, 0.2, 0.5, 0.4});
  put_faces(raw, {0.0, 0.0, 1.0, 1.0});

  // The thumbnail has to be made before the turn, so that there is a cached file whose removal can
  // be checked afterwards.
  const std::string old_thumb = thumbnail(single);
  ASSERT_TRUE(fs::exists(old_thumb));

  auto [answer, event] = turn({single, pair_jpeg}, "right");
  EXPECT_EQ(answer["queued"], json({single, pair_jpeg, raw})) << answer.dump();
  EXPECT_EQ(answer["skipped"], json::array());
  EXPECT_EQ(event["turn"], "right");
  EXPECT_EQ(event["paths"], json({single, pair_jpeg, raw})) << event.dump();
  EXPECT_EQ(event["failed"], json::array());

  // A JPEG carries the number in two places, and both must be written: programs that read only one
  // of them would otherwise disagree about which way is up.
  for (const std::string& p : {single, pair_jpeg}) {
    EXPECT_EQ(orientation_of(p, "IFD0:Orientation"), "6") << p;
    EXPECT_EQ(orientation_of(p, "XMP-tiff:Orientation"), "6") << p;
  }
  EXPECT_EQ(read_file(raw), raw_bytes) << "a RAW file is never written";
  EXPECT_EQ(orientation_of(dir / "IMG_7.xmp", "XMP-tiff:Orientation"), "6");

  expect_rect(crop_of(single), {0.4, 0.1, 0.4, 0.5}, "crop");
  for (const NormRect& f : faces_of(single))
    expect_rect(f, {0.4, 0.1, 0.4, 0.5}, "face of the JPEG");
  // The size is asserted first, since the loop below would pass without a single check if the
  // faces of the RAW had gone.
  ASSERT_EQ(faces_of(raw).size(), 2u);
  for (const NormRect& f : faces_of(raw))
    expect_rect(f, {0, 0, 1, 1}, "full-frame face of the RAW");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_crops WHERE rotation_deg = 3"), 1);

  EXPECT_FALSE(fs::exists(old_thumb)) << "the sideways thumbnail was kept";
  const std::string new_thumb = thumbnail(single);
  // Orientation 6 swaps the sides, so the thumbnail made after the turn is 12 wide and 16 high.
  auto img = imaging::open_image_any(new_thumb);
  EXPECT_EQ(img.width, 12u);
  EXPECT_EQ(img.height, 16u);

  bool invalidated = false;
  // Each event of this name overwrites the flag, so the last one decides; it must name the turned
  // file.
  for (auto& [name, payload] : h.sink->events())
    if (name == "browse-thumbs-invalidated")
      invalidated = payload.dump().find(single) != std::string::npos;
  EXPECT_TRUE(invalidated);
}

// Turning the repeated path twice would give 3 after the first request instead of 6. The three
// further turns then go 6, 3, 8, 1, and the boxes must return to where they began along with the
// number.
TEST_F(RotateCommand, FourRightTurnsComeBackAndAPathGivenTwiceTurnsOnce) {
  const std::string p = jpeg("a.jpg");
  put_crop(p, {0.1, 0.2, 0.5, 0.4});
  put_faces(p, {0.25, 0.3, 0.2, 0.1});
  auto [answer, event] = turn({p, p}, "right");
  EXPECT_EQ(answer["queued"], json({p}));
  EXPECT_EQ(event["paths"], json({p}));
  EXPECT_EQ(orientation_of(p, "IFD0:Orientation"), "6");
  for (int i = 0; i < 3; ++i)
    turn({p}, "right");
  EXPECT_EQ(orientation_of(p, "IFD0:Orientation"), "1");
  EXPECT_EQ(orientation_of(p, "XMP-tiff:Orientation"), "1");
  expect_rect(crop_of(p), {0.1, 0.2, 0.5, 0.4}, "crop");
  for (const NormRect& f : faces_of(p))
    expect_rect(f, {0.25, 0.3, 0.2, 0.1}, "face");
}

TEST_F(RotateCommand, ARawWithoutSidecarGetsOneFromItsCurrentOrientation) {
  // Stored upside down: ExifTool reads 3, so a left turn gives 6 (from 1 it would be 8).
  const std::string raw = (dir / "R_1.dng").string();
  // The last argument is the orientation stored in the DNG.
  testing::write_dng(raw, 8, 6, 3);
  auto [answer, event] = turn({raw}, "left");
  EXPECT_EQ(event["paths"], json({raw})) << event.dump();
  EXPECT_EQ(orientation_of(dir / "R_1.xmp", "XMP-tiff:Orientation"), "6");
  EXPECT_EQ(exif::xmp_sidecar_orientation_read(raw), 6u);

  // An existing sidecar is updated in place, keeping what else it holds.
  platform::run_child(exif::testing::exiftool(), {"-overwrite_original", "-XMP-xmp:Rating=4", "--",
                                                  (dir / "R_1.xmp").native()});
  // A half turn takes 6 to 8. The rating of 4 would be lost if the sidecar were written afresh
  // instead of updated.
  turn({raw}, "half");
  EXPECT_EQ(orientation_of(dir / "R_1.xmp", "XMP-tiff:Orientation"), "8");
  EXPECT_EQ(orientation_of(dir / "R_1.xmp", "XMP-xmp:Rating"), "4");
}

// Every RAW here starts from 3, so a left turn must give 6 for each. What differs is where the 3
// is held: inside a DNG, inside an ORF container, or in a sidecar that is already there.
TEST_F(RotateCommand, EachRawTurnsFromTheOrientationItHoldsWhereverThatIs) {
  struct RawCase {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string sidecar; // where the turned number must land
  } cases[] = {
      {"A.dng", [](const fs::path& p) { testing::write_dng(p, 8, 6, 3); }, "A.xmp"},
      {"B.dng",
       [&](const fs::path& p) {
         // The DNG says 1 and its sidecar says 3, and the sidecar must win: starting from 1, the
         // left turn would give 8.
         testing::write_dng(p, 8, 6, 1);
         testing::write_file(dir / "B.XMP", seed_packet(3)); // as the camera spells it
       },
       "B.XMP"},
      {"C.orf",
       [](const fs::path& p) { fx::write(p, fx::raw_container("orf", {.orientation = 3})); },
       "C.xmp"},
      {"D.dng", [](const fs::path& p) { testing::write_dng(p, 8, 6, 3); }, "D.xmp"},
  };
  std::vector<std::string> raws;
  for (const auto& c : cases) {
    c.make(dir / c.name);
    raws.push_back((dir / c.name).string());
  }
  auto [answer, event] = turn(raws, "left");
  EXPECT_EQ(event["paths"], json(raws)) << event.dump();
  for (const auto& c : cases) {
    EXPECT_EQ(orientation_of(dir / c.sidecar, "XMP-tiff:Orientation"), "6") << c.name;
    // Counts whatever shares the stem with the RAW, apart from the RAW itself. A second B.xmp
    // beside B.XMP would make it two, and so would a leftover such as A.xmp_original, whose stem
    // is A as well.
    std::size_t sidecars = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
      sidecars += e.path().stem() == fs::path(c.name).stem() && e.path() != dir / c.name;
    EXPECT_EQ(sidecars, 1u) << c.name;
  }
}

TEST_F(RotateCommand, RefusedFilesAreAnsweredAndPostNoJob) {
  const std::string png = (dir / "x.png").string();
  testing::write_file(png, "not really");
  // Called through ok and not through turn, which would wait for an event that must not come. The
  // PNG holds no picture and clip.mov does not exist; the name is enough to refuse both.
  json answer =
      ok("photos_rotate", {{"filePaths", {png, (dir / "clip.mov").string()}}, {"turn", "left"}});
  EXPECT_EQ(answer["queued"], json::array());
  EXPECT_EQ(answer["skipped"],
            json({{{"file_path", png}, {"kind", "PNG"}},
                  {{"file_path", (dir / "clip.mov").string()}, {"kind", "video"}}}));
  // The flush comes before the check, so that a job posted by mistake would have run and left its
  // event by then.
  metadata::xmp_mirror_flush(h.app);
  EXPECT_TRUE(rotated_events().empty());
  // An unknown word for the turn fails the whole command, even though the only path given would
  // merely be skipped.
  EXPECT_NE(err("photos_rotate", {{"filePaths", {png}}, {"turn", "up"}}).find("unknown turn"),
            std::string::npos);
}

TEST_F(RotateCommand, WithoutExifToolEveryPathFailsAndNothingIsTouched) {
  const std::string p = jpeg("a.jpg");
  const std::string raw = (dir / "b.dng").string();
  testing::write_dng(raw, 8, 6, 1);
  put_crop(p, {0.1, 0.2, 0.5, 0.4});
  const std::string bytes = read_file(p);
  // The override lasts to the end of the test, so the checks below compare bytes, files and rows
  // and do not use orientation_of, which runs ExifTool itself.
  testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
  auto [answer, event] = turn({p, raw}, "right");
  EXPECT_EQ(event["paths"], json::array());
  ASSERT_EQ(event["failed"].size(), 2u) << event.dump();
  // Searching with rfind from position 0 matches only at the start, so this tests for a prefix.
  for (const json& f : event["failed"])
    EXPECT_EQ(f["error"].get<std::string>().rfind("ExifTool unavailable: ", 0), 0u) << f.dump();
  EXPECT_EQ(read_file(p), bytes);
  EXPECT_FALSE(fs::exists(dir / "b.xmp"));
  expect_rect(crop_of(p), {0.1, 0.2, 0.5, 0.4}, "crop");
}

// The files are written before the database, so a failure there cannot undo the turn. Both paths
// therefore stand in paths, because their orientation changed, and in failed, because their boxes
// did not.
TEST_F(RotateCommand, AFailedTransactionLeavesTheFilesTurnedAndSaysSo) {
  const std::string a = jpeg("a.jpg");
  const std::string b = jpeg("b.jpg");
  put_faces(a, {0.1, 0.2, 0.5, 0.4});
  put_crop(b, {0.1, 0.2, 0.5, 0.4});
  {
    // The braces end the writer's life before the turn is asked for. Only b has a crop, so the
    // trigger fires for b, yet the error must reach a as well, since one transaction covers both.
    auto w = h.app.db->writer();
    w->exec_script("CREATE TRIGGER refuse_crop_turn BEFORE UPDATE ON photo_crops "
                   "BEGIN SELECT RAISE(ABORT, 'crops are frozen'); END;");
  }
  auto [answer, event] = turn({a, b}, "right");
  EXPECT_EQ(event["paths"], json({a, b}));
  ASSERT_EQ(event["failed"].size(), 2u) << event.dump();
  for (const json& f : event["failed"]) {
    const std::string e = f["error"].get<std::string>();
    EXPECT_EQ(e.rfind(std::string(kBoxesNotTurned), 0), 0u) << e;
    EXPECT_NE(e.find("crops are frozen"), std::string::npos) << e;
  }
  EXPECT_EQ(orientation_of(a, "IFD0:Orientation"), "6");
  EXPECT_EQ(orientation_of(b, "IFD0:Orientation"), "6");
  // Rolled back as a whole: the face boxes of a, updated before b's crop failed, stayed.
  for (const NormRect& f : faces_of(a))
    expect_rect(f, {0.1, 0.2, 0.5, 0.4}, "face");
  expect_rect(crop_of(b), {0.1, 0.2, 0.5, 0.4}, "crop");
}

TEST_F(RotateCommand, OddThingsNamedLikePhotosFailWithoutASidecarBesideThem) {
  std::vector<std::string> paths;
  // Each extension gets its own folder: in a shared one, a .dng and a .jpg with the same stem
  // would be taken for a pair, as in the test with IMG_7. Only entries lying directly in that
  // folder are asked for.
  for (const char* ext : {".dng", ".jpg"}) {
    const fs::path folder = dir.path() / (std::string("odd") + ext);
    fs::create_directories(folder);
    for (const testing::OddPath& odd : testing::make_odd_paths(folder, ext, false))
      if (odd.path.parent_path() == folder) paths.push_back(odd.path.string());
  }
  // A RAW that does not exist must fail too, without a sidecar being made for it.
  paths.push_back((dir / "gone.dng").string());
  auto [answer, event] = turn(paths, "right");
  EXPECT_EQ(event["paths"], json::array());
  // There is one failure for each path, so none was dropped silently.
  EXPECT_EQ(event["failed"].size(), paths.size()) << event.dump();
  for (const json& f : event["failed"])
    EXPECT_FALSE(f["error"].get<std::string>().empty()) << f.dump();
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".xmp") << entry.path();
}

TEST_F(RotateCommand, AClosingAppAnswersThatNothingWasTurned) {
  const std::string p = jpeg("a.jpg");
  const std::string bytes = read_file(p);
  // Once the stop is requested, the command must answer with an error instead of "queued", since
  // no job would follow. The bytes show that the file was left alone.
  h.app.shutdown.request_stop();
  EXPECT_EQ(err("photos_rotate", {{"filePaths", {p}}, {"turn", "left"}}), kWriterGone);
  EXPECT_EQ(read_file(p), bytes);
}

TEST_F(RotateCommand, AWriteFailureIsReportedPerFile) {
  const std::string good = jpeg("good.jpg");
  const std::string broken = (dir / "broken.jpg").string();
  // The name passes the sorting, so this file is queued and fails only when it is written. The
  // good file in the same request must still be turned, from 1 to 3.
  testing::write_file(broken, "this is no JPEG");
  auto [answer, event] = turn({good, broken}, "half");
  EXPECT_EQ(event["paths"], json({good}));
  ASSERT_EQ(event["failed"].size(), 1u) << event.dump();
  EXPECT_EQ(event["failed"][0]["file_path"], broken);
  EXPECT_FALSE(event["failed"][0]["error"].get<std::string>().empty());
  EXPECT_EQ(orientation_of(good, "IFD0:Orientation"), "3");
}

} // namespace
} // namespace lumora::rotate
