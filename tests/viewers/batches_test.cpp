// The viewers' batch reads against the real ExifTool, through a wrapper that
// logs what the runner sends, so the tests see every command and its files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_test.hpp"
#include "commands/browse/browse.hpp"
#include "dng_fixture.hpp"
#include "exif/exiftool_program.hpp"
#include "fixtures.hpp"
#include "processing/viewer_batches.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;

void register_all_viewers(CommandTable& t) { browse_commands::register_viewers(t); }

// Runs a shell command and returns what it prints to standard output. The exit status is dropped,
// so callers that need it append "; echo $?" and compare the text. A command that cannot be
// started gives an empty string.
std::string run_text(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p))
    out += buf;
  ::pclose(p);
  // Without this the "0\n" of echo would not equal the "0" that callers expect.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

void write_bytes(const fs::path& p, const fx::Bytes& b) {
  testing::write_file(p, std::string(b.begin(), b.end()));
}

// A plain JPEG whose camera make ExifTool itself writes.
void write_jpeg_of(const fs::path& p, std::uint32_t w, std::uint32_t h, const std::string& make) {
  // Widening w first makes the product a size_t, so it cannot wrap at 32 bits. The pixels are a
  // uniform grey.
  write_bytes(p, fx::jpeg(w, h, fx::Bytes(std::size_t(w) * h * 3, 128)));
  // Calls exiftool by name and not through the logging wrapper, so this edit does not show up in
  // commands_sent(). Both the make and the path stand in single quotes and must not contain one. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(run_text("exiftool -q -overwrite_original -Make='" + make + "' '" + p.string() +
                     "'; echo $?"),
            "0");
}

// Gives each test a photo folder and puts a logging wrapper in front of ExifTool. Tests send
// batches with af() and dims(), then read from commands_sent() which files really reached
// ExifTool; a path missing there was answered without it.
class ViewerBatches : public testing::CommandDbTest {
protected:
  ViewerBatches() : CommandDbTest(register_all_viewers) {
    fs::create_directories(photos);
    log = dir.path() / "exiftool.log";
    wrapper = dir.path() / "exiftool-logged";
    // Looked up before the variable below names the wrapper, so that the script runs the real
    // program and not itself.
    const auto real = exif::exiftool_path();
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(real.has_value());
    // tee copies standard input to the log while passing it on, and "$@" hands over the arguments
    // unchanged. Appending keeps the earlier commands if ExifTool is started again.
    testing::write_file(wrapper, "#!/bin/sh\ntee -a '" + log.string() + "' | exec '" +
                                     real.value_or("exiftool").string() + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    env.emplace("LUMORA_EXIFTOOL", wrapper.c_str());
  }

  // The files each command sent named, one list per command.
  std::vector<std::vector<std::string>> commands_sent() {
    // Rebuilds the commands from the log. Lines that begin with the temporary folder are files, a
    // line that begins with -execute closes the command, and other lines, such as options, are
    // skipped. Files after the last -execute are not reported, and a log that does not exist yet
    // gives an empty list.
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> files;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("-execute", 0) == 0) {
        out.push_back(files);
        files.clear();
      } else if (line.rfind(dir.path().string(), 0) == 0) {
        files.push_back(line);
      }
    }
    return out;
  }

  json af(const std::vector<std::string>& paths) {
    return ok("photo_af_points_batch", {{"paths", paths}});
  }
  json dims(const std::vector<std::string>& paths) {
    return ok("photo_dimensions_batch", {{"paths", paths}});
  }

  // Set before the constructor body runs, which creates this folder.
  fs::path photos = dir.path() / "photos";
  fs::path log, wrapper;
  // Optional so that it can be set once the wrapper exists, and so that a test can drop it with
  // reset() and name another program.
  std::optional<testing::ScopedEnv> env;
};

TEST_F(ViewerBatches, AnswersEachPathInOrderFromTheFileAndThenFromTheCache) {
  const fs::path sony = photos / "sony.jpg", fuji = photos / "fuji.jpg",
                 text = photos / "notes.jpg";
  write_jpeg_of(sony, 16, 8, "SONY");
  write_jpeg_of(fuji, 16, 8, "FUJIFILM");
  testing::write_file(text, "not a photo");
  const std::vector<std::string> paths = {fuji.string(), sony.string(), text.string(),
                                          fuji.string()};

  // Four paths but three different files, with fuji both first and last, to show that a repeated
  // path still gets its own answer in its own place.
  const json first = af(paths);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(
      first[0].dump(),
      json({{"file_path", fuji.string()}, {"status", "unsupported"}, {"points", json::array()}})
          .dump());
  EXPECT_EQ(first[1]["status"], "none"); // a Sony without maker notes
  EXPECT_EQ(first[2]["status"], "none");
  EXPECT_EQ(first[3], first[0]);
  // Has to stop on failure, as the next line indexes the list.
  ASSERT_EQ(commands_sent().size(), 1u);
  EXPECT_EQ(commands_sent()[0].size(), 3u); // the repeated path is read once

  EXPECT_EQ(af(paths), first);
  EXPECT_EQ(commands_sent().size(), 1u) << "unchanged files come from the cache";

  // A new modification time, or a new size, reads the file again.
  struct timespec ts[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  // Moves only sony's modification time to a fixed moment in the past; its content stays the same.
  // The second command must then name sony alone, with the other two still cached.
  ASSERT_EQ(::utimensat(AT_FDCWD, sony.c_str(), ts, 0), 0);
  af(paths);
  ASSERT_EQ(commands_sent().size(), 2u);
  EXPECT_EQ(commands_sent()[1], std::vector<std::string>{sony.string()});
}

TEST_F(ViewerBatches, ForgottenAfPointsAreReadAgainThoughTheFileIsUnchanged) {
  const fs::path raw = photos / "turned.jpg";
  write_jpeg_of(raw, 16, 8, "SONY");
  af({raw.string()});
  viewers::forget_af_points({raw.string()});
  af({raw.string()});
  dims({raw.string()});
  dims({raw.string()}); // the sizes are not forgotten with the AF points
  // Two AF reads, since the first was forgotten, and one size read, since the second came from the
  // cache: 2 + 1 = 3.
  ASSERT_EQ(commands_sent().size(), 3u);
  EXPECT_EQ(commands_sent()[1], std::vector<std::string>{raw.string()});
}

TEST_F(ViewerBatches, ReadsManyPathsInChunksOf200) {
  // The same bytes serve for all files; only the paths have to differ.
  const fx::Bytes bytes = fx::jpeg(8, 8, fx::Bytes(8 * 8 * 3, 50));
  std::vector<std::string> paths;
  for (int i = 0; i < 450; ++i) {
    fs::path p = photos / ("frame" + std::to_string(i) + ".jpg");
    write_bytes(p, bytes);
    paths.push_back(p.string());
  }
  const json answers = dims(paths);
  ASSERT_EQ(answers.size(), 450u);
  EXPECT_EQ(answers[449]["width"], 8);
  auto sent = commands_sent();
  // 450 paths make 200 + 200 + 50. The last path sent must also be the last one asked for, so
  // order holds across chunks.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 200u);
  EXPECT_EQ(sent[1].size(), 200u);
  EXPECT_EQ(sent[2].size(), 50u);
  EXPECT_EQ(sent[2].back(), paths.back());
}

TEST_F(ViewerBatches, AMissingFileAnswersNullsAndIsNotReadAgainWhileMissing) {
  const std::string gone = (photos / "gone.jpg").string();
  const json expected =
      json::array({{{"file_path", gone}, {"width", nullptr}, {"height", nullptr}}});
  EXPECT_EQ(dims({gone}), expected);
  // The answer for an absent file is cached too. AF points and sizes are cached apart, so four
  // calls send two commands.
  EXPECT_EQ(dims({gone}), expected);
  EXPECT_EQ(af({gone})[0]["status"], "none");
  EXPECT_EQ(af({gone})[0]["status"], "none");
  EXPECT_EQ(commands_sent().size(), 2u); // one each
  // Once it appears it is read.
  write_jpeg_of(photos / "gone.jpg", 12, 10, "SONY");
  // The width of 12 can only come from a new read, so the cached null must not outlive the file's
  // appearance.
  EXPECT_EQ(dims({gone})[0]["width"], 12);
}

TEST_F(ViewerBatches, APathReportedInAnotherFormAnswersNone) {
  write_jpeg_of(photos / "fuji.jpg", 16, 8, "FUJIFILM");
  // ExifTool is given (and reports) the absolute name of a relative path.
  struct Cwd {
    // Saved here and put back by the destructor, so an ASSERT that returns early cannot leave the
    // whole process, and with it later tests, in the temporary folder.
    fs::path before = fs::current_path();
    ~Cwd() { fs::current_path(before); }
  } restore;
  fs::current_path(photos);
  const json answer = af({"fuji.jpg"});
  ASSERT_EQ(commands_sent().size(), 1u);
  // The answer carries the path as it was asked for. ExifTool's record bears the absolute name and
  // is not matched to it, so the status is "none" and not the "unsupported" that a Fujifilm file
  // otherwise gets.
  EXPECT_EQ(answer[0]["file_path"], "fuji.jpg");
  EXPECT_EQ(answer[0]["status"], "none");
}

TEST_F(ViewerBatches, DimensionsAgreeWithTheImageLibraries) {
  struct Made {
    fs::path path;
    std::uint32_t width, height;
  };
  // Order matters: the loop below checks the first three entries with ImageMagick as well.
  std::vector<Made> made;
  write_jpeg_of(photos / "a.jpg", 64, 40, "SONY");
  made.push_back({photos / "a.jpg", 64, 40});
  write_bytes(photos / "b.png", fx::png(30, 50, 3, 8, fx::Bytes(30 * 50 * 3, 9)));
  made.push_back({photos / "b.png", 30, 50});
  fx::write_tiff(photos / "c.tif", 70, 20, 3, fx::Bytes(70 * 20 * 3, 200));
  made.push_back({photos / "c.tif", 70, 20});
  // Stored on its side: the stored size is answered, not the upright one.
  testing::write_dng(photos / "d.dng", 48, 32, 6);
  made.push_back({photos / "d.dng", 48, 32});
  // The encoder's own output is discarded, which leaves only the exit status to compare.
  ASSERT_EQ(run_text("heif-enc -q 50 -o '" + (photos / "e.heic").string() + "' '" +
                     (photos / "b.png").string() + "' >/dev/null 2>&1; echo $?"),
            "0");
  // Confirms the encoded size with a second tool, so a failure further down points at the batch
  // read and not at the fixture.
  const std::string heif = run_text("heif-info '" + (photos / "e.heic").string() + "'");
  EXPECT_NE(heif.find("30x50"), std::string::npos) << heif;
  made.push_back({photos / "e.heic", 30, 50});

  std::vector<std::string> paths;
  for (const auto& m : made)
    paths.push_back(m.path.string());
  const json answers = dims(paths);
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(answers[i]["width"], made[i].width);
    EXPECT_EQ(answers[i]["height"], made[i].height);
    if (i < 3) { // ImageMagick reads these three itself
      EXPECT_EQ(run_text("/usr/bin/identify -format '%w %h' '" + paths[i] + "'"),
                std::to_string(made[i].width) + " " + std::to_string(made[i].height));
    }
  }
}

TEST_F(ViewerBatches, APathThatIsNoFileAnswersAloneAndTheRestOfTheBatchIsRead) {
  // Each bad path blocks or never ends if read like a file: /dev/zero has no end, a terminal waits
  // for input, and opening a FIFO waits for a writer. All have a .jpg name, so the extension does
  // not give them away.
  const fs::path good = photos / "good.jpg", zero = photos / "zero.jpg", tty = photos / "tty.jpg",
                 fifo = photos / "fifo.jpg", folder = photos / "dir.jpg";
  write_jpeg_of(good, 24, 16, "SONY");
  fs::create_symlink("/dev/zero", zero);
  fs::create_symlink("/dev/tty", tty);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  const std::vector<std::string> paths = {zero.string(), good.string(), tty.string(), fifo.string(),
                                          folder.string()};
  const auto started = std::chrono::steady_clock::now();
  const json sizes = dims(paths);
  const json points = af(paths);
  // One limit covers both batches.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
      << "ExifTool was held by a path that is no file";
  ASSERT_EQ(sizes.size(), paths.size());
  ASSERT_EQ(points.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(sizes[i]["file_path"], paths[i]);
    EXPECT_EQ(points[i]["file_path"], paths[i]);
    EXPECT_EQ(points[i]["status"], "none");
    if (paths[i] == good.string()) {
      EXPECT_EQ(sizes[i]["width"], 24);
      EXPECT_EQ(sizes[i]["height"], 16);
    } else {
      // Bad paths still get an entry with their own file_path, but with null sizes, like a missing
      // file.
      EXPECT_TRUE(sizes[i]["width"].is_null());
    }
  }
  // Neither batch may pass a bad path on to ExifTool, so each command names the good photo alone.
  for (const auto& sent : commands_sent())
    EXPECT_EQ(sent, std::vector<std::string>{good.string()});
}

TEST_F(ViewerBatches, EmptyPathsNeedNoExifToolAndAMissingOneFailsWithItsText) {
  env.reset();
  testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
  // No paths means nothing to run, so the missing program must not turn an empty batch into an
  // error. A single path is enough to need it.
  EXPECT_EQ(af({}), json::array());
  EXPECT_EQ(dims({}), json::array());
  EXPECT_EQ(err("photo_af_points_batch", {{"paths", {"/x.jpg"}}}), exif::kExifToolMissing);
  EXPECT_EQ(err("photo_dimensions_batch", {{"paths", {"/x.jpg"}}}), exif::kExifToolMissing);
}

TEST_F(ViewerBatches, AnExifToolThatCannotStartFailsWithTheStartError) {
  env.reset();
  const fs::path broken = dir.path() / "exiftool-broken";
  // The script exists and is executable, so it can be found, but its interpreter does not exist
  // and starting it fails.
  testing::write_file(broken, "#!/nonexistent/interpreter\n");
  fs::permissions(broken, fs::perms::owner_all);
  testing::ScopedEnv forced("LUMORA_EXIFTOOL", broken.c_str());
  // A real photo, so that the failure comes from the program and not from the path.
  write_bytes(photos / "a.jpg", fx::jpeg(8, 8, fx::Bytes(8 * 8 * 3, 50)));
  const std::string text =
      err("photo_dimensions_batch", {{"paths", {(photos / "a.jpg").string()}}});
  EXPECT_FALSE(text.empty());
  // The message must be about the failed start, not about the task that ran it.
  EXPECT_EQ(text.find("task join"), std::string::npos) << text;
}

TEST(AfRecord, ARawIsPlacedForItsSidecarsOrientation) {
  testing::TempDir dir;
  const fs::path raw = dir.path() / "frame.dng";
  testing::write_dng(raw, 60, 40, 1);
  const json record = json::parse(
      R"({"SourceFile":"x","Make":"SONY","Orientation":1,"FocusLocation":"6000 4000 600 400","FocusFrameSize":"600 400 1"})");
  // There is no sidecar yet, so the record's orientation 1 applies: (600 - 300) / 6000 = 0.05.
  auto unturned = viewers::af_reading_of_record(raw.string(), record);
  ASSERT_EQ(unturned.points.size(), 1u);
  EXPECT_NEAR(unturned.points[0].x, 0.05, 1e-6);

  // A sidecar with the same base name and orientation 6 takes precedence over the 1 in the record.
  // The box turns with the image: x becomes 1 - 0.05 - 0.1 = 0.85, and y takes the old x of 0.05.
  testing::write_file(
      dir.path() / "frame.xmp",
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="6"/></rdf:RDF></x:xmpmeta>)");
  auto turned = viewers::af_reading_of_record(raw.string(), record);
  ASSERT_EQ(turned.points.size(), 1u);
  EXPECT_NEAR(turned.points[0].x, 0.85, 1e-6);
  EXPECT_NEAR(turned.points[0].y, 0.05, 1e-6);

  // A JPEG keeps the orientation ExifTool read from it.
  const fs::path jpg = dir.path() / "frame.jpg";
  // frame.xmp matches this name as well, yet the box must stay at 0.05.
  testing::write_file(dir.path() / "frame.jpg", "x");
  EXPECT_NEAR(viewers::af_reading_of_record(jpg.string(), record).points[0].x, 0.05, 1e-6);
}

TEST(AfRecord, DimensionsOfARecord) {
  struct Row {
    const char* record;
    // Empty when the record gives no usable size, which differs from a size of 0 by 0.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  };
  // ImageSize allows spaces and plus signs. When it is 0x0, ImageWidth and ImageHeight are used,
  // as numbers or text. A negative or absent side gives no size, while 4294967301 is 2^32 + 5 and
  // is expected to come back as 5.
  const Row rows[] = {
      {R"({"ImageSize":" 6000x4000 "})", std::pair{6000u, 4000u}},
      {R"({"ImageSize":"6000 x 4000"})", std::pair{6000u, 4000u}},
      {R"({"ImageSize":"+6000x+4000"})", std::pair{6000u, 4000u}},
      {R"({"ImageSize":"0x0","ImageWidth":30,"ImageHeight":"20"})", std::pair{30u, 20u}},
      {R"({"ImageWidth":0,"ImageHeight":0})", std::pair{0u, 0u}},
      {R"({"ImageWidth":-3,"ImageHeight":5})", std::nullopt},
      {R"({"ImageWidth":4294967301,"ImageHeight":5})", std::pair{5u, 5u}},
      {R"({"ImageSize":"6000x"})", std::nullopt},
      {R"({"ImageWidth":30})", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.record);
    auto got = viewers::dimensions_of_record(json::parse(r.record));
    // Once both agree, a value in got means r.size has one too, so the reads below are valid.
    ASSERT_EQ(got.has_value(), r.size.has_value());
    if (got) {
      EXPECT_EQ(got->width, r.size->first);
      EXPECT_EQ(got->height, r.size->second);
    }
  }
}

} // namespace
} // namespace lumora
