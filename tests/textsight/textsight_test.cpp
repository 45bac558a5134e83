// The textsight program as the application starts it: its command line, exit
// statuses and messages, and its document on images rendered here with
// ImageMagick (an explicit DejaVu font) and on opencv-doc's basketball1.png.
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fixtures.hpp"
#include "imaging/decode.hpp"
#include "platform/child_process.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;

const fs::path kTextsight = LUMORA_TEST_TEXTSIGHT;
const fs::path kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const fs::path kBasketball = "/usr/share/doc/opencv-doc/examples/data/basketball1.png";

// A debug build under the sanitizers reads a photo many times slower than a
// release build, on a machine busy with every other test: the limit here is
// only there so a hung helper still ends the test.
platform::ChildResult textsight(const std::vector<std::string>& args) {
  platform::ChildOptions options;
  options.timeout = std::chrono::minutes(4);
  return platform::run_child(kTextsight, args, options);
}

// ImageMagick's convert with these arguments; the file is made or the test fails.
void magick(const std::vector<std::string>& args) {
  const auto r = platform::run_child("convert", args);
  ASSERT_EQ(r.exit_status, 0) << "convert (imagemagick) failed: " << r.err;
}

// A white image with `text` drawn black at (x, baseline) in points of `size`.
std::vector<std::string> drawing(int w, int h, const std::string& text, int x, int baseline,
                                 int size) {
  return {"-size",
          std::to_string(w) + "x" + std::to_string(h),
          "xc:white",
          "-font",
          kFont.string(),
          "-pointsize",
          std::to_string(size),
          "-fill",
          "black",
          "-annotate",
          "+" + std::to_string(x) + "+" + std::to_string(baseline),
          text};
}

// The bounding box of the ink (non-white pixels) as ImageMagick finds it.
struct Ink {
  int w = 0, h = 0, x = 0, y = 0;
};
Ink ink_of(const fs::path& image) {
  const auto r = platform::run_child("convert", {image.string(), "-format", "%@", "info:"});
  Ink ink;
  EXPECT_EQ(std::sscanf(r.out.c_str(), "%dx%d+%d+%d", &ink.w, &ink.h, &ink.x, &ink.y), 4) << r.out;
  return ink;
}

json document_of(const platform::ChildResult& r) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "compact, one line";
  return json::parse(r.out);
}

const json* find_text(const json& doc, const std::string& text) {
  for (const auto& o : doc["observations"])
    if (o["text"] == text) return &o;
  return nullptr;
}

TEST(Textsight, WrongUsageAndUnreadableFiles) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a.png", "b.png"}}) {
    const auto r = textsight(args);
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_EQ(r.err, "usage: textsight <image-path>\n");
    EXPECT_EQ(r.out, "");
  }
  TempDir dir;
  fs::create_directory(dir / "folder");
  lumora::testing::write_file(dir / "notes.txt", "not an image at all\n");
  for (const std::string& path :
       {(dir / "gone.png").string(), (dir / "folder").string(), (dir / "notes.txt").string(),
        std::string("./relative gone.jpg")}) {
    const auto r = textsight({path});
    EXPECT_EQ(r.exit_status, 1) << path;
    EXPECT_EQ(r.err, "failed to load image at " + path + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Textsight, ReadsRenderedDigitsWithTheirBoxFromTheBottomLeft) {
  TempDir dir;
  const fs::path digits_only = dir / "digits.png";
  std::vector<std::string> args = drawing(800, 400, "23", 100, 250, 120);
  args.push_back(digits_only.string());
  magick(args);
  const Ink ink = ink_of(digits_only);
  const fs::path image = dir / "number.png";
  args.pop_back();
  for (const char* a : {"-pointsize", "40", "-annotate", "+450+150", "GO \"TEAM\" \\ ok"})
    args.push_back(a);
  args.push_back(image.string());
  magick(args);

  const auto r = textsight({image.string()});
  const json doc = document_of(r);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "observations");
  EXPECT_EQ(std::next(doc.begin()).key(), "persons");
  EXPECT_TRUE(doc["persons"].empty());

  const json* number = find_text(doc, "23");
  ASSERT_NE(number, nullptr) << r.out;
  std::vector<std::string> keys;
  for (auto it = number->begin(); it != number->end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "confidence", "x", "y", "width", "height"}));
  // Fractions of the image, (x, y) the lower-left corner of the ink.
  const double x = (*number)["x"], y = (*number)["y"], w = (*number)["width"],
               h = (*number)["height"];
  EXPECT_NEAR(x * 800, ink.x, 3);
  EXPECT_NEAR(w * 800, ink.w, 3);
  EXPECT_NEAR((1 - y) * 400, ink.y + ink.h, 3);
  EXPECT_NEAR(h * 400, ink.h, 3);
  const float confidence = (*number)["confidence"];
  EXPECT_GT(confidence, 0.5f);
  EXPECT_LE(confidence, 1.0f);

  // Quotation marks and backslashes come through as valid JSON strings.
  bool team = false;
  for (const auto& o : doc["observations"])
    team = team || o["text"].get<std::string>().find("TEAM") != std::string::npos;
  EXPECT_TRUE(team) << r.out;

  // Every confidence is written in the shortest form of its 32-bit value.
  const std::regex conf("\"confidence\":([^,]+),");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), conf);
       it != std::sregex_iterator(); ++it) {
    const std::string text = (*it)[1];
    float v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    EXPECT_EQ(std::string(buf, end), text);
  }
}

TEST(Textsight, BoxesReferToTheStoredGridWhateverTheOrientationTag) {
  TempDir dir;
  // Stored with the number on the left; orientation 6 would stand it on its side.
  const fs::path drawn = dir / "drawn.png", image = dir / "turned.jpg";
  std::vector<std::string> args = drawing(800, 400, "47", 100, 250, 120);
  args.push_back(drawn.string());
  magick(args);
  const Ink ink = ink_of(drawn);
  magick({drawn.string(), "-quality", "95", image.string()});
  const auto set = platform::run_child(
      "exiftool", {"-q", "-overwrite_original", "-Orientation#=6", image.string()});
  ASSERT_EQ(set.exit_status, 0) << set.err;
  const auto tag = platform::run_child("exiftool", {"-s3", "-n", "-Orientation", image.string()});
  ASSERT_EQ(tag.out, "6\n") << tag.err;

  const json doc = document_of(textsight({image.string()}));
  const json* number = find_text(doc, "47");
  ASSERT_NE(number, nullptr) << doc.dump();
  EXPECT_NEAR((*number)["x"].get<double>() * 800, ink.x, 4);
  EXPECT_NEAR((1 - (*number)["y"].get<double>()) * 400, ink.y + ink.h, 4);
}

TEST(Textsight, ReadsHeicAsStoredAndFindsPeople) {
  TempDir dir;
  const fs::path png = dir / "n.png";
  std::vector<std::string> args = drawing(800, 400, "58", 100, 250, 120);
  args.push_back(png.string());
  magick(args);
  const Ink ink = ink_of(png);
  // A HEIC that turns itself upright (irot, as phones write): the boxes are
  // still those of the stored grid.
  const imaging::Rgb8Image pixels = imaging::to_rgb8_over_white(imaging::open_image_any(png));
  const fs::path heic = dir / "n.heic";
  imaging::fixtures::write_heic(heic, 800, 400, pixels.pixels, 6);
  ASSERT_EQ(imaging::decode_image_upright(heic).width, 400u);
  const json heic_doc = document_of(textsight({heic.string()}));
  const json* number = find_text(heic_doc, "58");
  ASSERT_NE(number, nullptr) << heic_doc.dump();
  EXPECT_NEAR((*number)["x"].get<double>() * 800, ink.x, 4);
  EXPECT_NEAR((1 - (*number)["y"].get<double>()) * 400, ink.y + ink.h, 4);

  const json doc = document_of(textsight({kBasketball.string()}));
  ASSERT_GE(doc["persons"].size(), 2u) << doc.dump();
  for (const auto& p : doc["persons"]) {
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it)
      keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "width", "height"}));
    const double x = p["x"], y = p["y"], w = p["width"], h = p["height"];
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w, 1 + 1e-9);
    EXPECT_LE(y + h, 1 + 1e-9);
    EXPECT_GT(h, w) << "people stand taller than wide";
  }
}

TEST(Textsight, AnImageWithNothingInItGivesTwoEmptyLists) {
  TempDir dir;
  const fs::path image = dir / "plain.png";
  magick({"-size", "300x200", "xc:#808080", image.string()});
  const auto r = textsight({image.string()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"observations\":[],\"persons\":[]}\n");
}

} // namespace
} // namespace lumora
