/*
 * Renders small photos made on the spot into finished JPEG copies and checks the result from
 * outside: pixels by decoding the copy, metadata by asking ExifTool, structure by reading the raw
 * bytes. The Render fixture lays out a source photo, a thumbnail and a mark image in a temporary
 * folder, and render_failure() turns a render into its error text, empty on success. The last two
 * tests call the resize, quality and size cap steps directly on images in memory, without files.
 */
#include "processing/transfer/render.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_program.hpp"
#include "images.hpp"
#include "imaging/image_encode.hpp"
#include "imaging/jpeg_output.hpp"
#include "temp_home.hpp"

namespace lumora::processing::transfer {
namespace {

namespace fs = std::filesystem;
using lumora::testing::DecodedImage;
using lumora::testing::flat;
using lumora::testing::PixelLayout;
using lumora::testing::TempDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement and can
// be read by the next call.
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Noise, so that quality changes the size the way a real photo's does.
imaging::Rgb8Image noisy(std::uint32_t w, std::uint32_t h) {
  // The fixed seed gives the same noise in each run, so the encoded sizes that the cap tests build
  // on do not vary.
  std::mt19937 rng(7);
  imaging::Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (auto& v : img.pixels)
    v = static_cast<std::uint8_t>(64 + rng() % 128);
  return img;
}

// Falls back to the bare program name so that the caller can go on after the recorded failure.
fs::path exiftool() {
  const auto program = exif::exiftool_path();
  EXPECT_TRUE(program.has_value()) << "ExifTool is needed for these tests";
  return program.value_or("exiftool");
}

// ExifTool's answer for one file, values only.
std::string tags_of(const fs::path& file, const std::vector<std::string>& tags) {
  // -n asks for numbers instead of words, such as 1 for an orientation, and -s3 leaves out the tag
  // names.
  std::vector<std::string> args = {"-n", "-s3"};
  args.insert(args.end(), tags.begin(), tags.end());
  args.push_back(exif::file_argument(file));
  return exif::shared_exiftool(exiftool()).run(args).out;
}

void exiftool_write(const fs::path& file, std::vector<std::string> args) {
  // Without this option ExifTool leaves a copy with the suffix _original beside the file.
  args.insert(args.begin(), "-overwrite_original");
  args.push_back(exif::file_argument(file));
  const auto r = exif::shared_exiftool(exiftool()).run(args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Expects x and y inside the image: the position is not checked.
std::vector<std::uint8_t> pixel(const imaging::Rgb8Image& img, std::uint32_t x, std::uint32_t y) {
  auto at = img.pixels.begin() + std::ptrdiff_t((std::size_t(y) * img.width + x) * 3);
  return {at, at + 3};
}

imaging::Rgb8Image decoded(const fs::path& jpeg) {
  return imaging::to_rgb8_plain(imaging::open_image_any(jpeg));
}

// Gives the whole error chain as one text, so a test can look for the outer step as well as its
// cause.
std::string render_failure(const fs::path& source, const fs::path& output,
                           const RenderOptions& options) {
  try {
    render_derivative(source, output, options);
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return "";
}

// A camera JPEG 600 x 400 stored sideways (orientation 6), with an artist, an
// EXIF thumbnail and an opaque red mark image beside it.
class Render : public ::testing::Test {
protected:
  Render() {
    write_bytes(photo, imaging::encode_jpeg_with_icc(noisy(600, 400), 95, {}));
    write_bytes(thumb, imaging::encode_jpeg_with_icc(noisy(16, 12), 80, {}));
    // The thumbnail is read from its file by the <= form, so it has to be written before this
    // call. The # sets the orientation by number.
    exiftool_write(photo,
                   {"-Orientation#=6", "-Artist=Rink Side", "-ThumbnailImage<=" + thumb.string()});
    const DecodedImage red = flat(PixelLayout::Rgba8, 40, 40, {255, 0, 0, 255});
    write_bytes(mark, imaging::encode_png(red));
  }
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of declaration.
  TempDir dir;
  fs::path photo = dir / "game.jpg";
  fs::path thumb = dir / "thumb.jpg";
  fs::path mark = dir / "logo.png";
  fs::path out = dir / "copy.jpg";
};

TEST_F(Render, EditsMarkCapAndMetadataInOneCopy) {
  RenderOptions o;
  crop::CropRecord crop;
  crop.crop_h = 0.5f; // upright 400 x 600 → 400 x 300
  o.crop = crop;
  adjust::AdjustRecord adjust;
  adjust.exposure = 0.5f;
  o.adjust = adjust;
  // Applies after the crop: 400 x 300 becomes 200 x 150.
  o.max_long_edge = 200;
  o.sharpen = 2;
  o.watermark = watermark::WatermarkSpec{mark.string(), "bottom-right", 100, 20};
  o.exiftool = exiftool();
  o.embed_metadata = true;

  // The first render runs without a cap to learn the size. The cap is then set to 60 % of it in
  // whole KiB, which quality 92 cannot meet.
  const EncodedJpeg uncapped = render_derivative_bytes(photo, o);
  EXPECT_EQ(uncapped.encodes, 1u);
  EXPECT_EQ(uncapped.quality, 92);
  o.max_file_size_kb = std::int64_t(uncapped.bytes.size() * 6 / 10 / 1024);
  // A cap of 0 would mean no cap, and the checks below would then test nothing.
  ASSERT_GT(o.max_file_size_kb, 0);
  const EncodedJpeg capped = render_derivative_bytes(photo, o);
  EXPECT_LE(capped.bytes.size(), std::size_t(o.max_file_size_kb) * 1024);
  EXPECT_LE(capped.encodes, 8u);
  EXPECT_GE(capped.quality, 50);
  EXPECT_LT(capped.quality, 92);
  EXPECT_TRUE(capped.metadata_copied);

  const DerivativeOutcome written = render_derivative(photo, out, o);
  EXPECT_TRUE(written.metadata_copied);
  EXPECT_EQ(read_all(out).size(), capped.bytes.size());
  // The orientation is 1 although the source says 6: the pixels are already turned, and keeping 6
  // would turn the copy twice.
  EXPECT_EQ(tags_of(out, {"-Orientation", "-Artist", "-ImageWidth", "-ImageHeight"}),
            "1\nRink Side\n200\n150\n");
  // The source must have thumbnail data to begin with, or finding none in the copy would prove
  // nothing.
  ASSERT_NE(tags_of(photo, {"-IFD1:all"}), "");
  EXPECT_EQ(tags_of(out, {"-IFD1:all"}), "");

  // The mark sits 2 % in from the bottom-right corner, 40 px (20 % of 200).
  const imaging::Rgb8Image pixels = decoded(out);
  const auto place = watermark::watermark_place("bottom-right", 200, 150, 40, 40);
  // The place is the mark's top-left corner, so 20 pixels further is the middle of the 40 pixel
  // mark, away from edges that JPEG blurs.
  const auto at_mark = pixel(pixels, std::uint32_t(place.x + 20), std::uint32_t(place.y + 20));
  EXPECT_GT(at_mark[0], 230);
  EXPECT_LT(at_mark[1], 30);
  EXPECT_LT(at_mark[2], 30);
  const auto off_mark = pixel(pixels, 20, 20);
  EXPECT_LT(off_mark[0] - off_mark[1], 100);

  struct stat src {
  }, dst{};
  ASSERT_EQ(::stat(photo.c_str(), &src), 0);
  ASSERT_EQ(::stat(out.c_str(), &dst), 0);
  // The copy takes over the source's modification time, down to the nanoseconds.
  EXPECT_EQ(src.st_mtim.tv_sec, dst.st_mtim.tv_sec);
  EXPECT_EQ(src.st_mtim.tv_nsec, dst.st_mtim.tv_nsec);
}

TEST_F(Render, AChosenMarkWhoseImageIsGoneFailsTheRender) {
  RenderOptions o;
  o.watermark = watermark::WatermarkSpec{(dir / "deleted.png").string(), "center", 80, 20};
  const std::string why = render_failure(photo, out, o);
  EXPECT_NE(why.find("opening watermark " + (dir / "deleted.png").string()), std::string::npos)
      << why;
  // A failed render leaves no file at the output path.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Render, WithoutEmbeddingTheCopyCarriesNoMetadataAtAll) {
  const std::vector<std::uint8_t> profile(200, 7);
  write_bytes(photo, imaging::encode_jpeg_with_icc(noisy(60, 40), 90, profile));
  exiftool_write(photo, {"-Artist=Rink Side", "-XMP-dc:Creator=Rink Side"});
  RenderOptions o;
  o.exiftool = exiftool();
  o.embed_metadata = false;
  o.jpeg_quality = 80;
  ASSERT_EQ(render_failure(photo, out, o), "");
  EXPECT_EQ(tags_of(out, {"-EXIF:all", "-XMP:all", "-ICC_Profile:all"}), "");
  // Raw bytes can be searched for markers because JPEG puts a zero after an FF in the picture
  // data.
  const std::string bytes = read_all(out);
  // Only the JFIF header before the tables: no APP1 (EXIF, XMP) or APP2 (ICC) segment.
  EXPECT_EQ(bytes.find("\xFF\xE1"), std::string::npos);
  EXPECT_EQ(bytes.find("ICC_PROFILE"), std::string::npos);
  EXPECT_EQ(bytes.substr(6, 4), "JFIF");
  // Baseline, three components, none subsampled.
  const auto sof = bytes.find("\xFF\xC0");
  // Counted from the marker: two bytes of marker, two of length, one of precision and four of size
  // put the component count at 9. Three bytes follow per component, with the sampling in the
  // second, so the first is at 11; 0x11 means 1 x 1.
  ASSERT_NE(sof, std::string::npos);
  ASSERT_EQ(bytes[sof + 9], 3);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(static_cast<unsigned char>(bytes[sof + 11 + 3 * c]), 0x11) << c;
}

TEST_F(Render, TransparentAreasComeOutWhite) {
  // Left half transparent with a stored black, right half opaque blue.
  DecodedImage png{8, 4, PixelLayout::Rgba8, {}, {}};
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const bool clear = x < 4;
      for (std::uint8_t v : clear ? std::vector<std::uint8_t>{0, 0, 0, 0}
                                  : std::vector<std::uint8_t>{0, 0, 255, 255})
        png.samples8.push_back(v);
    }
  const fs::path source = dir / "cutout.png";
  write_bytes(source, imaging::encode_png(png));
  ASSERT_EQ(render_failure(source, out, RenderOptions{}), "");
  const imaging::Rgb8Image pixels = decoded(out);
  // The samples are taken away from the border between the halves, and the limits leave room for
  // JPEG loss.
  for (std::uint8_t v : pixel(pixels, 1, 1))
    EXPECT_GT(v, 245);
  EXPECT_GT(pixel(pixels, 6, 1)[2], 200);
  EXPECT_LT(pixel(pixels, 6, 1)[0], 50);
}

TEST_F(Render, FailuresNameTheirStep) {
  const fs::path garbage = dir / "broken.jpg";
  std::ofstream(garbage) << "not a photo";
  const fs::path raw = dir / "frame.NEF";
  std::ofstream(raw) << "raw bytes";
  const fs::path nowhere = dir / "missing" / "copy.jpg";

  // The file counts as RAW by its name, and the empty options bring no ExifTool, so the render
  // stops before reading it.
  EXPECT_EQ(render_failure(raw, out, {})
                .rfind(raw.string() + " is RAW — rendering it needs the bundled "
                                      "exiftool, which could not be resolved",
                       0),
            0u);
  EXPECT_EQ(render_failure(garbage, out, {}).rfind("decoding " + garbage.string() + ": ", 0), 0u);
  EXPECT_EQ(render_failure(photo, nowhere, {}).rfind("writing " + nowhere.string() + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(out));

  // A FIFO named like a RAW file fails at once instead of holding ExifTool.
  const fs::path fifo = dir / "card.NEF";
  // Opening a FIFO for reading normally waits for a writer, and none comes here; without an early
  // check the render would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RenderOptions with_tool;
  with_tool.exiftool = exiftool();
  EXPECT_NE(render_failure(fifo, out, with_tool).find(fifo.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
}

TEST(RenderSteps, ResizeToTheLongEdge) {
  struct Case {
    std::uint32_t w, h;
    std::int64_t edge;
    bool dont_enlarge;
    std::uint32_t want_w, want_h;
  };
  // The shorter side is rounded: 200 × 100 / 300 = 66.7 gives 67. It stays at least 1, as for 1000
  // x 1, and an edge of zero or less leaves the image as it is.
  const Case cases[] = {
      {300, 200, 100, false, 100, 67},  {200, 300, 100, false, 67, 100},
      {300, 300, 100, false, 100, 100}, {80, 60, 100, true, 80, 60},
      {80, 60, 100, false, 100, 75},    {300, 200, 300, false, 300, 200},
      {300, 200, 0, false, 300, 200},   {300, 200, -5, false, 300, 200},
      {1000, 1, 10, false, 10, 1},
  };
  for (const Case& c : cases) {
    const DecodedImage img = flat(PixelLayout::Rgba16, c.w, c.h, {10, 20, 30, 255});
    const DecodedImage r = resize_to_long_edge(img, c.edge, c.dont_enlarge);
    EXPECT_EQ(r.width, c.want_w) << c.w << "x" << c.h << " to " << c.edge;
    EXPECT_EQ(r.height, c.want_h) << c.w << "x" << c.h << " to " << c.edge;
    EXPECT_EQ(r.layout, PixelLayout::Rgba16);
  }
}

TEST(RenderSteps, QualityAndTheCapSearch) {
  // Zero stands for the default of 92; other values are held between 50 and 100.
  for (auto [asked, q] : {std::pair<std::int64_t, int>{0, 92}, {30, 50}, {255, 100}, {75, 75}})
    EXPECT_EQ(render_quality(asked), q) << asked;

  const DecodedImage image{120, 80, PixelLayout::Rgb8, noisy(120, 80).pixels, {}};
  const MetadataSource meta{false, 1, "/photos/a.jpg", std::nullopt};
  const std::size_t at92 = jpeg_encode(image, 92).size();
  const std::size_t at50 = jpeg_encode(image, 50).size();
  struct Case {
    int quality;
    std::int64_t cap_kb;
    unsigned max_encodes;
    bool met;
  };
  // One KiB more than the rounded-down size at 92, so the first encode fits. The other cap lies
  // midway between the sizes at 92 and 50, so a quality in between has to be found.
  const std::int64_t roomy = std::int64_t(at92 / 1024 + 1);
  const std::int64_t between = std::int64_t((at92 + at50) / 2 / 1024);
  const Case cases[] = {
      {92, 0, 1, true},       // no cap
      {92, roomy, 1, true},   // the first encode fits: no search
      {92, between, 8, true}, // searched
      {92, 1, 8, false},      // not even the floor fits: the floor is delivered
      {40, 1, 2, false},      // at or below 50: no search, one more encode at q
  };
  for (const Case& c : cases) {
    const EncodedJpeg e = jpeg_encode_size_capped(image, meta, c.quality, c.cap_kb, {}, false);
    EXPECT_LE(e.encodes, c.max_encodes) << c.quality << " cap " << c.cap_kb;
    if (c.cap_kb > 0 && c.met) {
      EXPECT_LE(e.bytes.size(), std::size_t(c.cap_kb) * 1024);
    }
    if (!c.met) {
      // The floor does not raise a lower request: asked for 92 the result is 50, asked for 40 it
      // stays 40.
      EXPECT_EQ(e.quality, std::min(c.quality, 50));
    }
    EXPECT_FALSE(e.metadata_copied);
  }
  // An image without pixels is refused with an error instead of giving an empty file.
  EXPECT_THROW(jpeg_encode(flat(PixelLayout::Rgb8, 0, 0, {0, 0, 0}), 90), ChainedError);
}

} // namespace
} // namespace lumora::processing::transfer
