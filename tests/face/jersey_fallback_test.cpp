// The text-recognition fallback: reading the helper's document strictly,
// choosing the digits that lie on a person, turning boxes from the stored
// grid into the upright image, and running stand-in helpers written by the
// test (failing, hanging, printing junk).
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "face/local/jersey_detector.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora::face::local {
namespace {

namespace fs = std::filesystem;
using lumora::testing::LogCapture;
using lumora::testing::TempDir;

// Gives the text of the exception that parse_vision_result throws, or "" when the document is
// accepted. An accepted document therefore fails any case below that expects a message.
std::string error_of(const std::string& text) {
  try {
    parse_vision_result(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(VisionResultReader, ReadsObjectsAndArraysAndSkipsOtherKeys) {
  // The two top-level keys come in the opposite order to the array form, "version" and "extra" are
  // unknown keys holding nested values, and the first observation is an object while the second is
  // an array. In the array the confidence stands second, before x, y, width and height. Whitespace
  // after the document is allowed.
  const VisionResult r = parse_vision_result(
      " {\"persons\":[[0.1,0.2,0.3,0.4]],\"version\":{\"a\":[1,{\"b\":null}]},"
      "\"observations\":[{\"text\":\"23\",\"x\":0,\"extra\":[],\"y\":1,\"width\":0.25,"
      "\"height\":0.5,\"confidence\":0.9},[\"7\",1,0.1,0.2,0.3,0.4]]}\r\n\t");
  ASSERT_EQ(r.observations.size(), 2u);
  EXPECT_EQ(r.observations[0].text, "23");
  // The confidence is held as a float, so it is compared with 0.9f; the double 0.9 would differ.
  // The coordinates stay doubles and are compared with double literals.
  EXPECT_EQ(r.observations[0].confidence, 0.9f);
  EXPECT_EQ(r.observations[0].y, 1.0);
  EXPECT_EQ(r.observations[0].height, 0.5);
  EXPECT_EQ(r.observations[1].text, "7");
  EXPECT_EQ(r.observations[1].confidence, 1.0f);
  EXPECT_EQ(r.observations[1].height, 0.4);
  ASSERT_EQ(r.persons.size(), 1u);
  EXPECT_EQ(r.persons[0].x, 0.1);
  EXPECT_EQ(r.persons[0].height, 0.4);

  // The whole document may be an array as well, with the observations first and the persons
  // second. Empty lists are a valid answer, unlike missing ones.
  const VisionResult pair = parse_vision_result("[[],[]]");
  EXPECT_TRUE(pair.observations.empty());
  EXPECT_TRUE(pair.persons.empty());
}

TEST(VisionResultReader, RefusesAnythingButOneWholeDocument) {
  // A complete observation for the last case, where two of them must pass before the bad person is
  // reached and named.
  const std::string obs = R"({"text":"1","confidence":1,"x":0,"y":0,"width":0,"height":0})";
  struct Case {
    std::string text;
    // Only the start is compared, because the JSON library goes on with the position and the token
    // it met.
    std::string error; // its start
  };
  // Several cases need more than a plain parse: nlohmann's parser skips a leading byte-order mark
  // and keeps one of two equal keys without complaint, so both must be caught separately. A null
  // is refused for a list, a string and a number alike, and 1e999 is refused since it overflows a
  // double. The array forms must have their exact length.
  const std::vector<Case> cases = {
      {"", "[json.exception.parse_error.101]"},
      {"   \n", "[json.exception.parse_error.101]"},
      {R"({"observations":[],"persons":[]} x)", "[json.exception.parse_error.101]"},
      {R"({"observations":[],"persons":[]}{})", "[json.exception.parse_error.101]"},
      {"\xEF\xBB\xBF{\"observations\":[],\"persons\":[]}", "expected value, found a byte-order"},
      {R"({"observations":[],"persons":[],"persons":[]})",
       "duplicate field `persons` in VisionResult"},
      {R"({"observations":[]})", "missing field `persons` in VisionResult"},
      {R"([[]])", "invalid length 1, expected VisionResult with 2 elements"},
      {R"({"observations":null,"persons":[]})", "invalid type: null, expected a sequence"},
      {R"({"observations":[{"text":"1","confidence":1,"x":0,"y":0,"width":0}],"persons":[]})",
       "missing field `height` in VisionTextObservation"},
      {R"({"observations":[{"text":"1","text":"2","confidence":1,"x":0,"y":0,"width":0,"height":0}],"persons":[]})",
       "duplicate field `text` in VisionTextObservation"},
      {R"({"observations":[{"text":null,"confidence":1,"x":0,"y":0,"width":0,"height":0}],"persons":[]})",
       "invalid type: null, expected a string for `text`"},
      {R"({"observations":[],"persons":[{"x":0,"y":null,"width":0,"height":0}]})",
       "invalid type: null, expected a number for `y`"},
      {R"({"observations":[],"persons":[{"x":0,"y":1e999,"width":0,"height":0}]})",
       "[json.exception.out_of_range.406]"},
      {R"({"observations":[],"persons":[[0,0,0]]})",
       "invalid length 3, expected VisionPersonRect with 4 elements"},
      {"{\"observations\":[" + obs + "," + obs + "],\"persons\":[\"x\"]}",
       "invalid type: a string, expected VisionPersonRect"},
  };
  for (const Case& c : cases)
    EXPECT_THAT(error_of(c.text), ::testing::StartsWith(c.error)) << c.text;
}

// The box is given by its lower left corner and size, as fractions of the image. The confidence
// comes last here so that it can default, but second in the struct.
VisionTextObservation obs(std::string text, double x, double y, double w, double h,
                          float confidence = 0.9f) {
  return {std::move(text), confidence, x, y, w, h};
}

TEST(VisionReads, ShortDigitTextsOnAPersonBecomeReads) {
  struct Case {
    const char* what;
    VisionResult result;
    std::vector<std::string> texts;
  };
  // A person at x 0.45..0.65, y_top 0.2..0.8 (bottom-left y = 0.2).
  const VisionPersonRect person{0.45, 0.2, 0.2, 0.6};
  // The box's centre decides whether a text is on a person. On the grown edge it is 0.40 + 0.02 =
  // 0.42 and counts; beyond it, 0.36 + 0.02 = 0.38 and does not. The text at height 0.92 from the
  // bottom is 0.08 from the top, above even the grown person. Digits outside ASCII, such as ٣, are
  // refused, and three digits are the longest text taken.
  const std::vector<Case> cases = {
      {"trimmed", {{obs(" 23 ", 0.5, 0.5, 0.05, 0.05)}, {}}, {"23"}},
      {"not digits or too long",
       {{obs("1234", 0.5, 0.5, 0.1, 0.1), obs("7a", 0.5, 0.5, 0.1, 0.1), obs("", 0.5, 0.5, 0, 0),
         obs("\xEF\xBC\x92", 0.5, 0.5, 0.1, 0.1), obs("٣", 0.5, 0.5, 0.1, 0.1),
         obs("123", 0.5, 0.5, 0.1, 0.1)},
        {}},
       {"123"}},
      {"no persons: every digit text", {{obs("4", 0.0, 0.0, 0.1, 0.1)}, {}}, {"4"}},
      {"on the grown edge of a person",
       {{obs("5", 0.40, 0.45, 0.04, 0.1)}, {person}}, // cx 0.42 ≥ 0.40
       {"5"}},
      {"beyond it", {{obs("5", 0.36, 0.45, 0.04, 0.1)}, {person}}, {}},
      {"above the grown top", {{obs("6", 0.5, 0.9, 0.04, 0.04)}, {person}}, {}},
      {"a person at the left edge grows to 0 only",
       {{obs("8", 0.0, 0.45, 0.0, 0.1)}, {{0.02, 0.2, 0.2, 0.6}}},
       {"8"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    // Orientation 1 leaves the boxes as they are, so these cases depend on the selection alone.
    for (const OcrRead& r : select_vision_reads(c.result, 1))
      texts.push_back(r.text);
    EXPECT_EQ(texts, c.texts) << c.what;
  }

  // The box in the top-left convention, clamped on y only.
  const auto reads = select_vision_reads({{obs("9", 0.25, 0.9, 0.5, 0.2, 0.75f)}, {}}, 1);
  // With the origin moved to the top, y is 1 − 0.9 − 0.2 = −0.1, which is clamped to 0. The height
  // stays 0.2 and is not shortened by the part cut off.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].confidence, 0.75f);
  EXPECT_FLOAT_EQ(reads[0].x, 0.25f);
  EXPECT_FLOAT_EQ(reads[0].y, 0.0f);
  EXPECT_FLOAT_EQ(reads[0].w, 0.5f);
  EXPECT_FLOAT_EQ(reads[0].h, 0.2f);
}

TEST(VisionReads, BoxesOfTheStoredGridLandWhereTheUprightPixelsPutThem) {
  // A marked block of a 40 × 20 stored image, turned by each orientation: the
  // mapped box must be the block's bounding box in the turned pixels.
  constexpr std::uint32_t kW = 40, kH = 20;
  const UnitBox stored{0.25, 0.1, 0.5, 0.3}; // columns 10..29, rows 2..7
  imaging::DecodedImage image{
      kW, kH, imaging::PixelLayout::Grey8, std::vector<std::uint8_t>(kW * kH, 0), {}};
  for (std::uint32_t y = 2; y < 8; ++y)
    for (std::uint32_t x = 10; x < 30; ++x)
      image.samples8[y * kW + x] = 255;
  // The expected box is measured in the pixels that apply_exif_orientation turns, which ties the
  // two functions together. Under orientation 6, a quarter turn clockwise, rows 2..7 become
  // columns 12..17 of 20 and the box is x 0.6, y 0.25, w 0.3, h 0.5.
  for (std::uint32_t o = 1; o <= 8; ++o) {
    const imaging::DecodedImage turned = imaging::apply_exif_orientation(image, o);
    // The bounds start inside out, so the first marked pixel sets all four. x1 and y1 lie one past
    // the last marked pixel, so x1 − x0 is the full width.
    std::uint32_t x0 = turned.width, y0 = turned.height, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < turned.height; ++y)
      for (std::uint32_t x = 0; x < turned.width; ++x)
        if (turned.samples8[y * turned.width + x]) {
          x0 = std::min(x0, x), y0 = std::min(y0, y);
          x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    const UnitBox got = orient_unit_box(stored, o);
    SCOPED_TRACE("orientation " + std::to_string(o));
    // Division is by the turned image's own sides, since orientations 5 to 8 swap width and
    // height.
    EXPECT_NEAR(got.x, double(x0) / turned.width, 1e-9);
    EXPECT_NEAR(got.y, double(y0) / turned.height, 1e-9);
    EXPECT_NEAR(got.w, double(x1 - x0) / turned.width, 1e-9);
    EXPECT_NEAR(got.h, double(y1 - y0) / turned.height, 1e-9);
  }
}

// A stand-in helper: a shell script with this body.
fs::path helper_script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  // The temporary stream is closed at the end of this statement. A file still open for writing
  // could be incomplete, or be refused when it is run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Runs the helper and gives the error's whole chain of causes as one text, or "" on success. Only
// a ChainedError is caught, so an exception of another type fails the test. The default limit is
// generous so that a slow machine doesn't reach it.
std::string helper_error(const fs::path& helper, const fs::path& photo,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  try {
    run_ocr_helper(helper, photo, limit);
  } catch (const ChainedError& e) {
    return error_chain_text(e);
  }
  return "";
}

TEST(OcrHelper, FailuresAreNamedForTheLog) {
  TempDir dir;
  // The space in the name would show up as a second argument if the path were ever split by a
  // shell.
  const fs::path photo = dir / "a b.jpg";
  const std::string document = R"({"observations":[],"persons":[]})";
  struct Case {
    const char* what;
    fs::path helper;
    std::string error;
  };
  // Text on the error stream is trimmed before it is quoted. A process ended by a signal has no
  // exit code, hence None, and here nothing follows the colon. Exit code 0 is not enough: the
  // output must still parse, so silence is an error too. The script "plain" loses its execute
  // permission only after the table is built, because helper_script grants it.
  const std::vector<Case> cases = {
      {"missing", dir / "gone", "vision_ocr sidecar not found at " + (dir / "gone").string()},
      {"not a program", helper_script(dir, "plain", ""), ""},
      {"exit 1 with padded text",
       helper_script(dir, "fails", "printf '  no good here \\n' >&2; exit 1"),
       "vision_ocr exit Some(1): no good here"},
      {"ended by a signal", helper_script(dir, "killed", "kill -9 $$"), "vision_ocr exit None: "},
      {"trailing text", helper_script(dir, "junk", "printf '%s junk' '" + document + "'"),
       "parsing vision_ocr JSON: [json.exception.parse_error.101]"},
      {"no output", helper_script(dir, "quiet", "exit 0"),
       "parsing vision_ocr JSON: [json.exception.parse_error.101]"},
  };
  ::chmod((dir / "plain").c_str(), 0644);
  for (const Case& c : cases) {
    const std::string got = helper_error(c.helper, photo);
    // This expected text holds the path and ends in the system's own reason, so just the part
    // before that reason is compared.
    if (std::string(c.what) == "not a program")
      EXPECT_THAT(got, ::testing::StartsWith("spawning " + (dir / "plain").string() + ": "));
    else
      EXPECT_THAT(got, ::testing::StartsWith(c.error)) << c.what;
  }

  // The photo's path reaches the helper as its one argument, unchanged.
  const fs::path echo = helper_script(dir, "echo",
                                      "[ \"$#\" = 1 ] && [ \"$1\" = '" + photo.string() +
                                          "' ] && printf '%s\\n' '[[[\"12\",0.5,0,0,1,1]],[]]'");
  // The script prints its document only if both tests on its arguments hold. Otherwise it ends
  // with a failure code and this call throws.
  const VisionResult r = run_ocr_helper(echo, photo, std::chrono::seconds(20));
  ASSERT_EQ(r.observations.size(), 1u);
  EXPECT_EQ(r.observations[0].text, "12");
}

// Several helpers run at once: each gets one OpenMP thread, whatever our own
// environment says, and the rest of the environment reaches it unchanged.
TEST(OcrHelper, RunsWithOneOpenMpThreadAndOurEnvironment) {
  TempDir dir;
  // A value other than 1, so that a limit merely inherited from this process would be seen as "8".
  lumora::testing::ScopedEnv threads("OMP_THREAD_LIMIT", "8");
  lumora::testing::ScopedEnv marker("LUMORA_HELPER_MARK", "kept");
  // The helper reports the variables as the texts of two observations. The form ${NAME-unset}
  // prints "unset" for a variable that is not defined, which sets that apart from an empty one.
  const fs::path helper = helper_script(
      dir, "env",
      "printf '[[[\"%s\",0.5,0,0,1,1],[\"%s\",0.5,0,0,1,1]],[]]' \"${OMP_THREAD_LIMIT-unset}\" "
      "\"${LUMORA_HELPER_MARK-unset}\"");
  const VisionResult r = run_ocr_helper(helper, dir / "p.jpg", std::chrono::seconds(20));
  ASSERT_EQ(r.observations.size(), 2u);
  EXPECT_EQ(r.observations[0].text, "1");
  EXPECT_EQ(r.observations[1].text, "kept");
  EXPECT_STREQ(std::getenv("OMP_THREAD_LIMIT"), "8"); // ours is left alone
}

TEST(OcrHelper, AHungHelperIsKilledAtItsTimeLimit) {
  TempDir dir;
  const fs::path pid_file = dir / "pid";
  // The shell writes its own process id and is then replaced by sleep through exec, so the id in
  // the file is that of the process left hanging.
  const fs::path hung =
      helper_script(dir, "hung", "echo $$ > '" + pid_file.string() + "'; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(helper_error(hung, dir / "p.jpg", std::chrono::milliseconds(300)),
            "vision_ocr exit None: no answer within 300 ms");
  // The bound lies far above the 300 ms limit and far below the 30 seconds of sleep, so waiting
  // for the helper to end by itself would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::ifstream in(pid_file);
  pid_t pid = 0;
  in >> pid;
  // An unreadable file leaves 0 or less here, and kill with 0 would address this test's own
  // process group.
  ASSERT_GT(pid, 0);
  // Signal 0 is not delivered and just asks whether the process exists. One that was killed but
  // not yet waited for still exists, so the helper must have been reaped as well.
  EXPECT_EQ(::kill(pid, 0), -1) << "the helper outlived its limit";
}

} // namespace
} // namespace lumora::face::local
