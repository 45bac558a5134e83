// The pickscore program: its command line, its strict reading of labelled
// rows, the photos it decodes and the CSV lines and totals it prints.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "platform/child_process.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using imaging::fixtures::Bytes;
using lumora::testing::TempDir;

// The build passes the program's path in as a macro, so the tests run the real executable as a
// child process and judge it by its exit status, its standard output and its standard error.
const fs::path kPickscore = LUMORA_TEST_PICKSCORE;
// Starts the output once the input has been opened, even when no row is scored. Whole-output
// comparisons add the expected rows and totals() to it.
const std::string kHeader = "row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters\n";

platform::ChildResult pickscore(const std::vector<std::string>& args) {
  return platform::run_child(kPickscore, args);
}

// The text is written byte for byte, so carriage returns, invalid UTF-8 and a missing final line
// feed reach the program as the test spells them. Cases in a loop reuse one file name, each
// replacing the text of the case before.
platform::ChildResult pickscore_on(const fs::path& file, const std::string& text) {
  imaging::fixtures::write(file, Bytes(text.begin(), text.end()));
  return pickscore({file.string()});
}

// The leading line feed is part of the expectation: a blank line parts the rows from the totals.
// The rates line is not included, so a test that compares the whole output has to add it when rows
// were scored.
std::string totals(unsigned total, unsigned correct, unsigned no_pick, unsigned wrong) {
  return fmt::format("\n# total={} correct={} no_pick={} wrong={}\n", total, correct, no_pick,
                     wrong);
}

// The blank line before the totals is kept as an empty entry, while the line feed that ends the
// text adds none. An output with one row therefore has five entries: header, row, blank, totals
// and rates.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The kit colour of team 10: every channel at a bin centre.
constexpr std::uint8_t kR = 40, kG = 40, kB = 200;
// Packed as the rows carry a colour, red in the high byte: 40, 40, 200 gives 2621440 + 10240 + 200
// = 2631880.
constexpr std::int64_t kKit = (kR << 16) | (kG << 8) | kB;
// Only green differs, 140 against 40, and a green difference counts double in the picker's
// distance: 2 × 100 = 200.
constexpr std::int64_t kFar = (kR << 16) | ((kG + 100) << 8) | kB; // distance 200

// One operand is widened before multiplying, so the pixel count is not cut to 32 bits.
Bytes kit_rgb(std::uint32_t w, std::uint32_t h) {
  Bytes rgb;
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    rgb.insert(rgb.end(), {kR, kG, kB});
  return rgb;
}

// Subject 1 wears the kit of team 10, subject 2 that of team 20.
std::string two_candidates() {
  // Doubled braces are fmt's escape for literal ones, so only the two single pairs take a value.
  // Each cluster is a colour and its sample count, and 50 samples are enough to add no penalty. On
  // a photo all of kit the distances are thus 0 and 200, and subject 1 is picked.
  return fmt::format(R"([{{"sid":1,"category_id":10,"clusters":[[{},50]]}},)"
                     R"({{"sid":2,"category_id":20,"clusters":[[{},50]]}}])",
                     kKit, kFar);
}

// The id and the path go into the JSON unescaped, so neither may hold a quote or a backslash; the
// candidates must already be JSON text. The box, widened by half its size on each side, covers the
// whole image. No line feed is added, which leaves the line ending to the caller.
std::string row(const std::string& id, const fs::path& image, std::int64_t truth,
                const std::string& candidates) {
  return fmt::format(R"({{"row_id":"{}","image_path":"{}","bbox_norm":[0.25,0.25,0.5,0.5],)"
                     R"("ground_truth_sid":{},"candidates":{}}})",
                     id, image.string(), truth, candidates);
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. dir_ has to be
// declared before kit_, whose initialiser uses it.
class Pickscore : public ::testing::Test {
protected:
  void SetUp() override {
    imaging::fixtures::write(kit_, imaging::fixtures::png(40, 40, 3, 8, kit_rgb(40, 40)));
  }
  TempDir dir_;
  const fs::path kit_ = dir_ / "kit.png";
};

TEST_F(Pickscore, WrongCommandLineOrMissingFileStopsWithStatus2) {
  const std::string missing = (dir_ / "absent.jsonl").string();
  // Too few arguments, too many, and one that names no file. The first two must give the usage
  // text alone, although the doubled path is absent as well.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "usage: pickscore <eval.jsonl>\n"},
      {{missing, missing}, "usage: pickscore <eval.jsonl>\n"},
      {{missing}, "pickscore: cannot open " + missing + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const auto r = pickscore(c.args);
    EXPECT_EQ(r.exit_status, 2) << c.err;
    // Not even the CSV header may appear, so nothing can be printed before the input is known to
    // open.
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Pickscore, EmptyOrCommentsOnlyFilePrintsNoRatesLine) {
  // Besides the empty file, this covers a line of spaces, a comment indented by a tab and ended by
  // CR LF, and an indented comment with no line feed at the end.
  for (const std::string text : {"", "# only comments\n\n   \n\t# and blank lines\r\n  #"}) {
    const auto r = pickscore_on(dir_ / "eval.jsonl", text);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // Comparing the whole output also proves the rates line absent: with no rows there is nothing
    // to divide by.
    EXPECT_EQ(r.out, kHeader + totals(0, 0, 0, 0));
  }
}

TEST_F(Pickscore, CorrectWrongAndNoPickRowsGiveTheRates) {
  // One row of each, the second with a comma in its id and given as an array.
  const std::string one_candidate =
      fmt::format(R"([{{"sid":1,"category_id":10,"clusters":[[{},50]]}}])", kKit);
  // The array form lists the fields by position: id, image, box, truth, candidates, and within a
  // candidate the subject, the team and the clusters. The second row expects subject 2 but the
  // photo shows subject 1's kit, so it counts as wrong. The third has a perfect match but only one
  // candidate, which is no pick.
  const std::string text =
      row("hit", kit_, 1, two_candidates()) + "\n" +
      fmt::format(R"(["miss,2","{}",[0.25,0.25,0.5,0.5],2,[[1,10,[[{},50]]],[2,20,[[{},50]]]]])",
                  kit_.string(), kKit, kFar) +
      "\r\n" + row("none", kit_, 1, one_candidate); // no line feed at the end
  const auto r = pickscore_on(dir_ / "eval.jsonl", text);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string k = kit_.string();
  // The id's comma is printed as it stands, without quotes, and a row without a pick leaves
  // predicted_sid empty. The rates follow from the totals: accuracy 1/3, pick rate 2/3, and
  // precision 1/2, since only two rows had a pick.
  EXPECT_EQ(r.out, kHeader + "hit," + k + ",1,1,1,2\n" + "miss,2," + k + ",2,1,0,2\n" + "none," +
                       k + ",1,,0,1\n" + totals(3, 1, 1, 1) +
                       "# accuracy=33.3%  pick_rate=66.7%  precision_when_picked=50.0%\n");
}

TEST_F(Pickscore, RowsThatAreAllNoPickGivePrecisionZero) {
  const std::string text = row("a", kit_, 1, "[]") + "\n" + row("b", kit_, 2, "[]") + "\n";
  const auto r = pickscore_on(dir_ / "eval.jsonl", text);
  const std::string k = kit_.string();
  // Nothing was picked, so precision would be 0/0; it has to print as 0.0% and not as a NaN.
  EXPECT_EQ(r.out, kHeader + "a," + k + ",1,,0,0\n" + "b," + k + ",2,,0,0\n" + totals(2, 0, 2, 0) +
                       "# accuracy=0.0%  pick_rate=0.0%  precision_when_picked=0.0%\n");
}

TEST_F(Pickscore, RepeatedTeamOrSubjectTakesTheLaterCandidatesValue) {
  struct Case {
    std::string name, candidates, line;
  } cases[] = {
      // Team 10's later clusters are the kit, so subjects 1 and 3 tie at 0 and the earlier wins;
      // with the first clusters kept, subject 2 at 100 would be picked.
      {"team",
       fmt::format(R"([[1,10,[[{},50]]],[2,20,[[{},50]]],[3,10,[[{},50]]]])", kFar,
                   (kR << 16) | ((kG + 50) << 8) | kB, kKit),
       "1,1,3"},
      // Subject 1 moves to team 20, whose clusters the last candidate empties: no kit is left.
      {"subject", fmt::format(R"([[1,10,[[{},50]]],[2,20,[[{},50]]],[1,20,[]]])", kKit, kFar),
       ",0,2"},
      // A candidate's own empty list counts against n_cands_with_clusters.
      {"empty list", fmt::format(R"([[1,10,[[{},50]]],[2,30,[]]])", kKit), ",0,1"},
  };
  for (const Case& c : cases) {
    const auto r = pickscore_on(dir_ / "eval.jsonl", row("r", kit_, 1, c.candidates));
    EXPECT_EQ(r.err, "") << c.name;
    ASSERT_EQ(lines_of(r.out).size(), 5u) << c.name << "\n" << r.out;
    EXPECT_EQ(lines_of(r.out)[1], "r," + kit_.string() + ",1," + c.line) << c.name;
  }
}

// Every failing line is reported with its place, skipped and left out of the totals.
TEST_F(Pickscore, LinesThatAreNotRowsAreReportedWithTheirPlace) {
  // A parse message holds two places. The first counts the file's lines from 0; the second lies
  // within that one line's JSON, so its line is always 1 and its column counts from 1. For the
  // repeated row_id, column 22 is the closing quote of the second key.
  const std::string k = kit_.string();
  const std::string good_candidates = two_candidates();
  // The failing rows name an x.png that is never created: they have to be refused while being
  // read, before any photo is opened.
  struct Case {
    std::string line;
    std::string message; // empty: the row is scored
  } cases[] = {
      {row("object", kit_, 1, good_candidates), ""},
      {fmt::format(R"(["array","{}",[0.25,0.25,0.5,0.5],1,[[1,10,[[{},50]]],[2,20,[[{},50]]]]])", k,
                   kKit, kFar),
       ""},
      {R"({"extra":[1,{"x":2}],"row_id":"k","image_path":")" + k +
           R"(","bbox_norm":[0,0,1,1],"ground_truth_sid":1,"candidates":)" + good_candidates + "}",
       ""},
      {R"({"row_id":"a","row_id":"b"})",
       "parse error at line 1: duplicate field `row_id` at line 1 "
       "column 22"},
      {R"(["a","x.png",[0,0,1,1],1,[{"sid":1,"sid":2}]])",
       "parse error at line 1: duplicate field `sid` at line 1 column 40"},
      {R"({"row_id":"a","image_path":"x.png","bbox_norm":[0,0,1,1],"candidates":[]})",
       "parse error at line 1: missing field `ground_truth_sid` at line 1 column 73"},
      {R"({"row_id":"a","image_path":"x.png","bbox_norm":[0,0,1,1],"ground_truth_sid":null,)"
       R"("candidates":[]})",
       "parse error at line 1: invalid type: null, expected i64 at line 1 column 80"},
      {R"(["a","x.png",[0,0,1,1],"7",[]])",
       R"(parse error at line 1: invalid type: string "7", expected i64 at line 1 column 26)"},
      {R"(["a","x.png",[0,0,1],7,[]])", "parse error at line 1: invalid length 3, expected an "
                                        "array of length 4 at line 1 column 20"},
      {R"(["a","x.png",[0,0,1,1,1],7,[]])", "parse error at line 1: invalid length 5, expected an "
                                            "array of length 4 at line 1 column 24"},
      {R"(["a","x.png",[0,0,1,1],7,[[1,10,[[255]]]]])",
       "parse error at line 1: invalid length 1, expected an array of length 2 at line 1 column "
       "38"},
      {R"(["a","x.png",[0,0,1,1],7,[[1,10,[[255,20,1]]]]])",
       "parse error at line 1: invalid length 3, expected an array of length 2 at line 1 column "
       "43"},
      {R"(["a","x.png",[0,0,1,1]])",
       "parse error at line 1: invalid length 3, expected struct EvalRow with 5 elements at line 1 "
       "column 23"},
      {R"(["a","x.png",[0,0,1,1],7,[[1,10]]])",
       "parse error at line 1: invalid length 2, expected struct EvalCandidate with 3 elements at "
       "line 1 column 32"},
      {R"(["a","x.png",[0,0,1,1],7,[],8])",
       "parse error at line 1: invalid length 6, expected fewer elements in array at line 1 column "
       "30"},
      {R"(["a","x.png",[0,0,1,1],9223372036854775808,[]])",
       "parse error at line 1: invalid value: integer `9223372036854775808`, expected i64 at line "
       "1 "
       "column 42"},
      {R"("a row")", R"(parse error at line 1: invalid type: string "a row", expected struct )"
                     R"(EvalRow at line 1 column 7)"},
      {R"(["a","x.png",[0,0,1,1],7,[]] x)",
       "parse error at line 1: trailing characters at line 1 column 30"},
      {R"({"row_id":})",
       "parse error at line 1: syntax error while parsing value - unexpected '}'; expected '[', "
       "'{', or a literal at line 1 column 11"},
      {"[\"caf\xE9\",\"x.png\",[0,0,1,1],7,[]]",
       "read error at line 1: stream did not contain valid UTF-8"},
      {"# caf\xC3\x28 is no comment once it is not text",
       "read error at line 1: stream did not contain valid UTF-8"},
  };
  // Each case is line 1, after a comment on line 0, so the place proves the count too.
  for (const Case& c : cases) {
    const auto r = pickscore_on(dir_ / "eval.jsonl", "# labelled rows\n" + c.line + "\n");
    // A line that cannot be used does not change the exit status; the caller learns of it from
    // standard error alone.
    EXPECT_EQ(r.exit_status, 0) << c.line;
    if (c.message.empty()) {
      EXPECT_EQ(r.err, "") << c.line;
      // The scored forms must all give the same correct pick, so an object, an array and an object
      // with an unknown key are shown to mean the same.
      EXPECT_NE(r.out.find(totals(1, 1, 0, 0)), std::string::npos) << c.line << "\n" << r.out;
    } else {
      EXPECT_EQ(r.err, "pickscore: " + c.message + "\n") << c.line;
      EXPECT_EQ(r.out, kHeader + totals(0, 0, 0, 0)) << c.line;
    }
  }
}

TEST_F(Pickscore, FirstLineIsLineZeroAndTheRunGoesOn) {
  const auto r = pickscore_on(dir_ / "eval.jsonl", "{]\n\n" + row("r", kit_, 1, two_candidates()));
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test. The rest of the message is the JSON parser's wording and is left open.
  EXPECT_EQ(r.err.rfind("pickscore: parse error at line 0: ", 0), 0u) << r.err;
  // The blank line and the row after the broken line are still read, and the row counts even
  // without a line feed at its end.
  EXPECT_NE(r.out.find("r," + kit_.string() + ",1,1,1,2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(totals(1, 1, 0, 0)), std::string::npos) << r.out;
}

TEST_F(Pickscore, EveryCodecFormatIsChosenByExtension) {
  const Bytes rgb = kit_rgb(8, 8);
  Bytes rgba;
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  // Linear light whose sRGB encoding lands in the kit's bins.
  std::vector<float> linear, linear_rgba;
  // On the 0 to 255 scale the sRGB curve takes 0.0212 to about 40 and 0.578 to about 200, the
  // kit's own channels. Plain values of 40/255 and 200/255 would come out brighter after encoding.
  for (int i = 0; i < 64; ++i) {
    linear.insert(linear.end(), {0.0212f, 0.0212f, 0.578f});
    linear_rgba.insert(linear_rgba.end(), {0.0212f, 0.0212f, 0.578f, 1.0f});
  }
  std::string ppm = "P6\n8 8\n255\n";
  ppm.append(rgb.begin(), rgb.end());
  Bytes ico_png = imaging::fixtures::png(8, 8, 3, 8, rgb);
  Bytes ico = {0, 0, 1, 0, 1, 0, 8, 8, 0, 0, 1, 0, 24, 0};
  // Both values are appended as four bytes, lowest first: the PNG's size, then 22, the offset
  // where the PNG begins (14 bytes so far + 4 + 4). Adding a byte before the PNG means changing
  // that offset too.
  for (std::uint32_t v : {std::uint32_t(ico_png.size()), 22u})
    ico.insert(ico.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                           std::uint8_t(v >> 24)});
  ico.insert(ico.end(), ico_png.begin(), ico_png.end());

  namespace fx = imaging::fixtures;
  // Each case writes its own file because some fixtures return bytes while the TIFF and EXR ones
  // write to a path themselves. k.JPEG shows that the extension's case does not matter.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"k.jpg", [&](auto p) { fx::write(p, fx::jpeg(8, 8, rgb)); }},
      {"k.JPEG", [&](auto p) { fx::write(p, fx::jpeg(8, 8, rgb)); }},
      {"k.png", [&](auto p) { fx::write(p, fx::png(8, 8, 3, 8, rgb)); }},
      {"k.webp", [&](auto p) { fx::write(p, fx::webp_lossless(8, 8, rgba)); }},
      {"k.tif", [&](auto p) { fx::write_tiff(p, 8, 8, 3, rgb); }},
      {"k.gif",
       [&](auto p) {
         // All 64 pixels are index 0, the palette's single colour.
         fx::write(p, fx::gif(8, 8, Bytes(64, 0), {kR, kG, kB}, -1));
       }},
      {"k.bmp", [&](auto p) { fx::write(p, fx::bmp24(8, 8, rgb)); }},
      {"k.ico", [&](auto p) { fx::write(p, ico); }},
      {"k.ppm", [&](auto p) { fx::write(p, Bytes(ppm.begin(), ppm.end())); }},
      {"k.tga", [&](auto p) { fx::write(p, fx::tga(8, 8, rgb, true, false)); }},
      {"k.hdr", [&](auto p) { fx::write(p, fx::hdr(8, 8, linear)); }},
      {"k.exr", [&](auto p) { fx::write_exr(p, 8, 8, linear_rgba); }},
  };
  for (const Case& c : cases) {
    const fs::path image = dir_ / c.name;
    c.make(image);
    const auto r = pickscore_on(dir_ / "eval.jsonl", row("r", image, 1, two_candidates()));
    EXPECT_EQ(r.err, "") << c.name;
    // The pick shows that the pixels came out near the kit colour, not merely that decoding ended
    // without an error.
    EXPECT_NE(r.out.find("r," + image.string() + ",1,1,1,2\n"), std::string::npos) << c.name << "\n"
                                                                                   << r.out;
  }
}

TEST_F(Pickscore, PhotosThatDoNotDecodeAreReportedAndNotCounted) {
  const Bytes jpeg = imaging::fixtures::jpeg(8, 8, kit_rgb(8, 8));
  // The cut file below keeps 40 bytes: the PNG signature and header chunk take 8 + 25 = 33, so it
  // breaks off inside the next chunk.
  const Bytes png = imaging::fixtures::png(8, 8, 3, 8, kit_rgb(8, 8));
  // 15000 x 15000 run-length TGA: 675 MB of pixels, over the 512 MiB ceiling
  // though under the application's own.
  const Bytes huge_tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x98, 0x3A, 0x98, 0x3A, 24, 0};
  struct Case {
    std::string name;
    Bytes bytes;
    std::string description; // empty: only the message's start is fixed
  } cases[] = {
      {"jpeg.xyz", jpeg, "the file name's extension names no supported image format"},
      {"no_extension", jpeg, "the file name's extension names no supported image format"},
      {"jpeg.png", jpeg, ""}, // the extension chooses the codec, not the content
      {"corrupt.png", Bytes(png.begin(), png.begin() + 40), ""},
      {"huge.tga", huge_tga, "image decode needs more than the memory limit of 536870912 bytes"},
  };
  for (const Case& c : cases) {
    const fs::path image = dir_ / c.name;
    imaging::fixtures::write(image, c.bytes);
    const auto r = pickscore_on(dir_ / "eval.jsonl", row("r", image, 1, two_candidates()));
    EXPECT_EQ(r.exit_status, 0) << c.name;
    // A photo that fails to decode prints no row and does not count as no_pick either; it would
    // otherwise lower the rates.
    EXPECT_EQ(r.out, kHeader + totals(0, 0, 0, 0)) << c.name;
    const std::string head = "pickscore: cannot decode " + image.string() + ": ";
    if (c.description.empty()) {
      EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
      // The extra 1 is the closing line feed, so some description must stand between the prefix
      // and the end.
      EXPECT_GT(r.err.size(), head.size() + 1) << r.err;
    } else {
      EXPECT_EQ(r.err, head + c.description + "\n");
    }
  }
  const fs::path absent = dir_ / "absent.png";
  const auto r = pickscore_on(dir_ / "eval.jsonl", row("r", absent, 1, two_candidates()));
  EXPECT_EQ(r.err, "pickscore: cannot decode " + absent.string() + ": No such file or directory\n");
}

TEST_F(Pickscore, AFolderIsRefusedAsAFileThatCannotBeOpened) {
  // It used to print empty totals and exit 0, as if an empty file had been scored.
  const auto r = pickscore({dir_.path().string()});
  // On Linux a folder can be opened for reading and only the read fails, so a successful open is
  // not enough to accept the path.
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "pickscore: cannot open " + dir_.path().string() + ": Is a directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Pickscore, AnEndlessLineStopsTheRunWithStatus2InsteadOfFillingMemory) {
  // /dev/zero never ends and never yields a line feed, so only the length limit of 1048576 bytes
  // (1 MiB) can end this run.
  const auto r = pickscore({"/dev/zero"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "pickscore: read error at line 0: the line is longer than 1048576 bytes\n");
  // The header was already out when reading failed, and the totals still follow it; status 2 is
  // what sets this apart from an empty file.
  EXPECT_EQ(r.out, kHeader + totals(0, 0, 0, 0));
}

TEST_F(Pickscore, HelpPrintsTheUsageAndTheRowFormat) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const auto r = pickscore({flag});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // Help that was asked for goes to standard output with status 0, while the same usage line
    // after a wrong command line goes to standard error with status 2.
    EXPECT_EQ(r.out.rfind("usage: pickscore <eval.jsonl>\n", 0), 0u);
    for (const char* key : {"row_id", "image_path", "bbox_norm", "ground_truth_sid", "candidates",
                            "category_id", "clusters"})
      EXPECT_NE(r.out.find(key), std::string::npos) << key;
  }
}

} // namespace
} // namespace lumora
