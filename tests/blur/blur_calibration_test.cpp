// The blur calibration report: its pure parts, and one run over a folder
// whose photos the test writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_test.hpp"
#include "commands/blur/blur.hpp"
#include "commands/labs/blur_calibration.hpp"
#include "core/fs.hpp"
#include "imaging/decode.hpp"
#include "imaging/jpeg_output.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using labs::CalibrationEntry;
using labs::CalibrationFailure;

// Builds an entry whose fixed fields the expected texts below rely on: 512 and 341 reappear in the
// CSV row and in the page's "512×341". The raw flag keeps its default, which the CSV row expects
// to read as false.
CalibrationEntry entry(float score, bool low = false) {
  CalibrationEntry e;
  e.file_path = "/shoot/a.jpg";
  e.name = "a.jpg";
  e.extension = "jpg";
  e.thumb = "00000.jpg";
  e.decoded_w = 512;
  e.decoded_h = 341;
  e.frame_score = score;
  e.low_confidence = low;
  return e;
}

// Splits at newlines and drops whatever follows the last one: "a\nb" gives only "a". A count of
// lines therefore also proves that the last row ends in a newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(BlurCalibration, PercentilesOfTheTrustworthyScores) {
  const std::vector<CalibrationEntry> four = {entry(10), entry(20), entry(30), entry(40)};
  // The expected values are all scores from the input, with nothing interpolated between two of
  // them; with four scores the lowest three percentiles all land on 10.
  EXPECT_EQ(labs::calibration_percentiles(four), (std::array<float, 5>{10, 10, 10, 20, 30}));
  // Low-confidence scores are left out, so nothing remains to rank here, and the result is five
  // zeros that the page still prints as 0.0.
  const std::vector<CalibrationEntry> low = {entry(5, true), entry(50, true)};
  EXPECT_EQ(labs::calibration_percentiles(low), (std::array<float, 5>{}));
  EXPECT_NE(labs::calibration_html(low, {}).find(
                "<td>0.0</td><td>0.0</td><td>0.0</td><td>0.0</td><td>0.0</td>"),
            std::string::npos);
}

TEST(BlurCalibration, CsvKeepsItsColumnsWhateverTheTexts) {
  CalibrationEntry quoted = entry(12.345f);
  quoted.file_path = "/shoot/say \"cheese\".jpg";
  const std::string csv =
      labs::calibration_csv({quoted}, {{"/shoot/bad.jpg", "decode: bad marker, at 12\nthen end"}});
  // The newline inside the error text must not start a row of its own, or this would be four
  // lines: header, score, failure.
  const auto lines = lines_of(csv);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "file_path,extension,raw,decoded_w,decoded_h,low_confidence,frame_score");
  // Quotes inside the path are doubled, and the score is rounded to two decimals, 12.345 to 12.35.
  EXPECT_EQ(lines[1], "\"/shoot/say \"\"cheese\"\".jpg\",jpg,false,512,341,false,12.35");
  // A failure keeps all seven columns: the path, five empty fields, then the error in the place of
  // frame_score, its newline turned into a space and its comma held by the quotes.
  EXPECT_EQ(lines[2], "\"/shoot/bad.jpg\",,,,,,\"FAILED: decode: bad marker, at 12 then end\"");
}

TEST(BlurCalibration, NamesAndErrorsAreEscapedInThePage) {
  CalibrationEntry e = entry(1);
  e.name = "a<b>&\"c\".jpg";
  const std::string html = labs::calibration_html({e}, {{"/x/<i>.jpg", "bad & <worse>"}});
  EXPECT_NE(html.find("a&lt;b&gt;&amp;&quot;c&quot;.jpg · 512×341"), std::string::npos);
  EXPECT_NE(html.find("/x/&lt;i&gt;.jpg — bad &amp; &lt;worse&gt;<br>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_TRUE(html.ends_with("</div></body></html>"));
}

TEST(BlurCalibration, ThumbnailsFit320) {
  // Small photos are enlarged to fit too: 300×200 becomes 320 wide and 200 * 320 / 300 = 213.3, so
  // 213 high.
  EXPECT_EQ(labs::calibration_thumb_size(300, 200).width, 320u);
  EXPECT_EQ(labs::calibration_thumb_size(300, 200).height, 213u);
  EXPECT_EQ(labs::calibration_thumb_size(512, 341).height, 213u);
  // 1 * 320 / 2000 is 0.16, which would round to no height at all; a side never goes below 1.
  EXPECT_EQ(labs::calibration_thumb_size(2000, 1).height, 1u);
}

class BlurCalibrationRun : public testing::CommandDbTest {
protected:
  BlurCalibrationRun() : CommandDbTest(register_blur) {}
  testing::TempHome home;
};

TEST_F(BlurCalibrationRun, ScoresWritesAndReportsFailures) {
  const fs::path folder = dir / "shoot";
  fs::create_directories(folder / "sub");
  imaging::Rgb8Image small{300, 200, std::vector<std::uint8_t>(300u * 200u * 3u)};
  // i / 3 is the pixel index, so the three channels match and the greys run from 0 to 180 in steps
  // of 30.
  for (std::size_t i = 0; i < small.pixels.size(); ++i)
    small.pixels[i] = std::uint8_t((i / 3 % 7) * 30);
  write_file_atomic(folder / "a<&.jpg", imaging::encode_jpeg_with_icc(small, 90, {}));
  testing::write_file(folder / "b.jpg", "not a jpeg");
  write_file_atomic(folder / "sub" / "c.jpg", imaging::encode_jpeg_with_icc(small, 90, {}));
  testing::write_file(folder / ".hidden.jpg", "skipped");

  // Without recursion only a<&.jpg and b.jpg count: c.jpg lies in a subfolder and the dotfile is
  // skipped. The undecodable b.jpg is still in the total.
  const json r = ok("labs_blur_calibration", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(r["total_files"], 2);
  EXPECT_EQ(r["scored"], 1);
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["low_confidence"], 1);
  const fs::path report = r["report_dir"].get<std::string>();
  EXPECT_EQ(report.parent_path().filename(), "blur-calibration");

  // The written thumbnail has the enlarged size, while the page gives the photo's own 300×200.
  const imaging::DecodedImage thumb = imaging::open_image_any(report / "thumbs" / "00000.jpg");
  EXPECT_EQ(thumb.width, 320u);
  EXPECT_EQ(thumb.height, 213u);
  const std::string html = testing::read_file(r["html_path"].get<std::string>());
  EXPECT_NE(html.find("<span class=\"badge low\">LOW CONF</span>"), std::string::npos);
  EXPECT_NE(html.find("a&lt;&amp;.jpg · 300×200"), std::string::npos);
  EXPECT_NE(html.find("Failed to decode"), std::string::npos);
  const auto csv = lines_of(testing::read_file(r["csv_path"].get<std::string>()));
  ASSERT_EQ(csv.size(), 3u);
  // Failures come after the scored rows, so b.jpg is last.
  EXPECT_TRUE(csv[2].starts_with("\"" + (folder / "b.jpg").string() + "\",,,,,,\"FAILED: "));

  const json deep = ok("labs_blur_calibration", {{"folder", folder.string()}, {"recursive", true}});
  EXPECT_EQ(deep["total_files"], 3);
  std::vector<int> done;
  for (const auto& [name, payload] : h.sink->events())
    if (name == "labs-blur-progress") done.push_back(payload["done"].get<int>());
  // One event per run, 2 from the first and 3 from the second; files that fail to decode count as
  // done.
  EXPECT_EQ(done, (std::vector<int>{2, 3}));
}

TEST_F(BlurCalibrationRun, RefusesWhatIsNotAFolderOfPhotos) {
  EXPECT_EQ(err("labs_blur_calibration", {{"folder", (dir / "no").string()}, {"recursive", true}}),
            "Not a folder: " + (dir / "no").string());
  // Only hidden items here: b.jpg has a plain name but sits in a hidden folder, which the
  // recursive run must not enter.
  fs::create_directories(dir / "empty" / ".cache");
  testing::write_file(dir / "empty" / ".a.jpg", "x");
  testing::write_file(dir / "empty" / ".cache" / "b.jpg", "x");
  for (bool recursive : {false, true})
    EXPECT_EQ(err("labs_blur_calibration",
                  {{"folder", (dir / "empty").string()}, {"recursive", recursive}}),
              "No supported photos found in that folder.");
}

} // namespace
} // namespace lumora
