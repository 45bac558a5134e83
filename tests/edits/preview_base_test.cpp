/*
 * Sends preview commands through a command harness, then reads the cache's own state and work
 * counters, so a test can tell an answer served from memory from one computed again. The fixture
 * writes small JPEGs into a temporary home, passes JSON arguments through ok() or err(), and
 * reaches the cache through base(). The counters add up over a test, so an expected number
 * includes the earlier calls of that same test. Some cases go below the commands and call the key
 * builders, the base lookup, the fit arithmetic and the JPEG writer directly.
 */
#include "processing/preview_base.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "command_harness.hpp"
#include "commands/edits/edits.hpp"
#include "fixtures.hpp"
#include "imaging/icc.hpp"
#include "imaging/jpeg_output.hpp"
#include "temp_home.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
namespace fixtures = imaging::fixtures;
using lumora::testing::Harness;
using lumora::testing::TempHome;

// A gradient, so that adjustments and crops change what is written.
fixtures::Bytes gradient(std::uint32_t w, std::uint32_t h) {
  // Three bytes per pixel with no row padding. The cast comes first so that the product is taken
  // in size_t, not in 32 bits.
  fixtures::Bytes rgb(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
      // Red follows x: at w = 240, x = 120 it is 40 + 18000 / 240 = 115. The product is taken
      // before the division because x / w alone would be 0 for each pixel.
      p[0] = static_cast<std::uint8_t>(40 + 150 * x / w);
      // Green follows y alone, so a crop from the top or bottom changes the picture as well as one
      // from the sides.
      p[1] = static_cast<std::uint8_t>(60 + 120 * y / h);
      p[2] = 90;
    }
  return rgb;
}

// GoogleTest builds a new fixture object for each test, so a test starts with an empty home and
// with counters at zero.
class PreviewCacheTest : public ::testing::Test {
protected:
  PreviewCacheTest() : h([](CommandTable& t) { edits::register_edit_previews(t); }) {}

  std::string photo(const std::string& name, std::uint32_t w = 240, std::uint32_t ht = 160,
                    const fixtures::Bytes& exif = {}) {
    // The path goes back as text because that is how the commands take it in filePath.
    const fs::path p = home / name;
    fixtures::write(p, fixtures::jpeg(w, ht, gradient(w, ht), exif));
    return p.native();
  }
  json ok(const std::string& name, const json& args) {
    // A refused call is recorded as a failure and gives a null json; its error text is not parsed.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    Answer a = h.call(name, args.dump());
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // The mirror of ok(): success is the failure here, and the text goes back for the test to look
  // into.
  std::string err(const std::string& name, const json& args) {
    Answer a = h.call(name, args.dump());
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }
  // Fills in the ten sliders that the record reader requires, so that a test names just the ones
  // it cares about.
  static json preview_args(const std::string& path, json adjust = json::object(),
                           json crop = nullptr) {
    json a = {{"temp", 0},    {"tint", 0},   {"exposure", 0}, {"contrast", 0}, {"highlights", 0},
              {"shadows", 0}, {"whites", 0}, {"blacks", 0},   {"vibrance", 0}, {"saturation", 0}};
    // Replaces a default or adds a key: clarity and texture are not among the ten above and get in
    // this way.
    for (auto& [k, v] : adjust.items())
      a[k] = v;
    return {{"filePath", path}, {"adjust", a}, {"crop", crop}};
  }
  json preview(const std::string& path, json adjust = json::object(), json crop = nullptr) {
    return ok("adjust_preview", preview_args(path, std::move(adjust), std::move(crop)));
  }
  PreviewBase& base() { return h.app.preview_base; }
  // Keeps the cache's own order, which the tests rely on: the photo used last stands first.
  std::vector<std::string> decoded_paths() {
    std::vector<std::string> out;
    for (const auto& d : base().decoded)
      out.push_back(d.path);
    return out;
  }
  // Searches the home for the folder by name, so the tests do not depend on where it lies. The
  // result is empty until a first preview has made the folder.
  fs::path preview_dir() {
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
      if (e.path().filename() == kAdjustPreviewsDir) return e.path();
    return {};
  }
  // Needs a preview to have been written first: directory_iterator throws on the empty path that
  // preview_dir() gives otherwise.
  std::vector<std::string> dir_names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(preview_dir()))
      out.push_back(e.path().filename().native());
    // The order of directory iteration is unspecified, so the names are sorted.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before the harness, so it is built first and destroyed last: the folder is there for
  // as long as the harness lives.
  TempHome home;
  Harness h;
};

// Takes the digits after the last dash: preview-4711-12.jpg has the stem preview-4711-12 and gives
// 12. std::stoul throws if no digits follow.
unsigned long counter_of(const std::string& file) {
  // preview-<pid>-<n>.jpg
  const std::string name = fs::path(file).stem().native();
  return std::stoul(name.substr(name.rfind('-') + 1));
}

// Equal answers do not prove a cache hit, since computing twice could give the same histogram; the
// counters of files and decodes do.
TEST_F(PreviewCacheTest, RepeatedRequestIsServedFromMemoryUntilItsFileGoes) {
  const std::string p = photo("a.jpg");
  const json first = preview(p, {{"exposure", 0.5}});
  const json second = preview(p, {{"exposure", 0.5}});
  EXPECT_EQ(first, second);
  EXPECT_EQ(base().work.files_written, 1u);
  EXPECT_EQ(base().work.decodes, 1u);
  const std::string file = first["path"];
  // rfind with position 0 can match just at the start, so a result of 0 means that the name begins
  // with this process's prefix.
  EXPECT_EQ(fs::path(file).filename().native().rfind(fmt::format("preview-{}-", ::getpid()), 0),
            0u);
  EXPECT_TRUE(fs::path(file).is_absolute());

  // With the file gone the remembered answer is useless, but the decoded base is still good: the
  // next request writes a file with the next number and decodes nothing.
  fs::remove(file);
  const json third = preview(p, {{"exposure", 0.5}});
  EXPECT_EQ(counter_of(third["path"]), counter_of(file) + 1);
  EXPECT_TRUE(fs::exists(third["path"].get<std::string>()));
  EXPECT_EQ(third["histogram"], first["histogram"]);
  EXPECT_EQ(base().work.decodes, 1u);
}

// The list of decoded photos holds three and drops the one used longest ago.
TEST_F(PreviewCacheTest, FourPhotosWarmedLeaveTheLastThree) {
  std::vector<std::string> photos;
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}) {
    photos.push_back(photo(name));
    EXPECT_TRUE(ok("adjust_warm", {{"filePath", photos.back()}}).is_null());
  }
  EXPECT_EQ(decoded_paths(), (std::vector<std::string>{photos[3], photos[2], photos[1]}));
  EXPECT_EQ(base().work.decodes, 4u);
  ok("adjust_warm", {{"filePath", photos[2]}}); // a hit moves it to the front
  EXPECT_EQ(base().work.decodes, 4u);
  EXPECT_EQ(decoded_paths(), (std::vector<std::string>{photos[2], photos[3], photos[1]}));
  // The first photo was pushed out by the fourth, so it costs a fifth decode. It pushes out
  // photos[1], which the hit above had left at the end.
  ok("adjust_warm", {{"filePath", photos[0]}});
  EXPECT_EQ(base().work.decodes, 5u);
  EXPECT_EQ(decoded_paths(), (std::vector<std::string>{photos[0], photos[2], photos[3]}));
}

// The box applies to the upright picture, so orientations 6 and 8 swap the sides in the expected
// sizes.
TEST_F(PreviewCacheTest, BaseIsFittedTo1600AndTurnedUpright) {
  struct Case {
    std::uint32_t w, h, orientation, want_w, want_h;
  };
  // The shorter side is cut down to a whole pixel, not rounded: 4000 × 1600 / 6000 = 1066.7 gives
  // 1066, and 1000 × 1600 / 2400 = 666.7 gives 666.
  const Case cases[] = {
      {1200, 800, 1, 1200, 800},
      {6000, 4000, 1, 1600, 1066},
      {1200, 800, 6, 800, 1200},
      {2400, 1000, 8, 666, 1600},
  };
  for (const Case& c : cases) {
    // The orientation is part of the name because two cases are both 1200 wide and would otherwise
    // write the same file.
    const std::string p = photo(fmt::format("fit-{}-{}.jpg", c.w, c.orientation), c.w, c.h,
                                fixtures::exif_block({.orientation = c.orientation}));
    const PreviewImage img = decode_preview_base(p);
    EXPECT_EQ(img.image.width, c.want_w) << c.w << "x" << c.h << " o" << c.orientation;
    EXPECT_EQ(img.image.height, c.want_h) << c.w << "x" << c.h << " o" << c.orientation;
  }
}

TEST_F(PreviewCacheTest, ConcurrentRequestsForOnePhotoDecodeItOnce) {
  const std::string p = photo("busy.jpg", 1200, 800);
  // All six calls are started before the first is waited for, so they can overlap. One that
  // arrives during the decode has to share its result, or the counter would pass 1.
  std::vector<std::future<Answer>> running;
  for (int i = 0; i < 6; ++i)
    running.push_back(h.start("adjust_histogram", json{{"filePath", p}, {"crop", nullptr}}.dump()));
  for (auto& f : running) {
    const Answer a = f.get();
    EXPECT_TRUE(a.ok) << a.text;
  }
  EXPECT_EQ(base().work.decodes, 1u);
}

TEST_F(PreviewCacheTest, IdentityCropIsNotResampledButHasItsOwnKey) {
  // Close to the whole frame but not equal to it: the offsets are 0.0005 of a side and the turn is
  // 0.005 degrees. That counts as no crop when rendering, yet not in the key.
  const crop::CropInput near{0.0005f, 0, 1, 0.9995f, 0.005f};
  EXPECT_EQ(crop_key_of(std::nullopt), "none");
  // The four fractions carry six decimals and the angle four.
  EXPECT_EQ(crop_key_of(near), "0.000500,0.000000,1.000000,0.999500,0.0050");

  const std::string p = photo("id.jpg", 300, 200);
  const PreviewBaseHit plain = preview_base_get(base(), p, std::nullopt, "none");
  const PreviewBaseHit hit = preview_base_get(base(), p, near, crop_key_of(near));
  // The cropped entry is filed under the near crop's own key although no pixels were resampled for
  // it.
  EXPECT_EQ(base().work.crops, 0u);
  EXPECT_EQ(base().cropped->crop_key, crop_key_of(near));
  EXPECT_EQ(hit.base.image.samples8, plain.base.image.samples8);

  // Half the width of a 300 pixel photo gives 150. This is a real cut, so the crop counter moves,
  // while the decode from the first lookup still serves.
  const crop::CropInput half{0.25f, 0, 0.5f, 1, 0};
  const PreviewBaseHit cut = preview_base_get(base(), p, half, crop_key_of(half));
  EXPECT_EQ(base().work.crops, 1u);
  EXPECT_EQ(cut.base.image.width, 150u);
  EXPECT_EQ(base().work.decodes, 1u);
}

TEST_F(PreviewCacheTest, KeysCarryEverySliderAndTheCurve) {
  adjust::AdjustInput a;
  // Twelve values with three decimals, each followed by a comma, then the curve's text. An empty
  // curve adds nothing, so the key ends in a comma.
  EXPECT_EQ(adjust_key_of(a), "0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
                              "0.000,");
  a.texture = -1.25f;
  a.curve = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  const std::string key = adjust_key_of(a);
  EXPECT_TRUE(key.starts_with("0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
                              "-1.250,"))
      << key;
  // Skips the seven characters of "-1.250,"; what remains has to be the curve's text exactly.
  EXPECT_EQ(key.substr(key.find("-1.250,") + 7), adjust::curve_points_text(a.curve));
}

TEST_F(PreviewCacheTest, PruningKeepsFourPreviewsAndLeavesOtherFiles) {
  const std::string p = photo("prune.jpg");
  // The strangers below are planted in this folder, so it has to exist before the loop opens files
  // in it.
  preview(p); // makes the folder
  const fs::path dir = preview_dir();
  // Each name misses the preview-….jpg pattern in some way, by its prefix or by its ending, so
  // pruning has to pass it over.
  for (const char* other : {"before-1-1.jpg", "notes.txt", "preview-.png", "preview-old.jpeg"})
    std::ofstream(dir / other) << "x";
  std::string last;
  // Six different exposures after the plain preview make seven files, so three have to go and the
  // newest must not be among them.
  for (int i = 1; i <= 6; ++i)
    last = preview(p, {{"exposure", 0.1 * i}})["path"];
  std::vector<std::string> previews;
  for (const std::string& name : dir_names())
    if (name.starts_with("preview-") && name.ends_with(".jpg")) previews.push_back(name);
  EXPECT_EQ(previews.size(), 4u);
  EXPECT_TRUE(fs::exists(last));
  for (const char* other : {"before-1-1.jpg", "notes.txt", "preview-.png", "preview-old.jpeg"})
    EXPECT_TRUE(fs::exists(dir / other)) << other;
}

TEST_F(PreviewCacheTest, BlurBaseIsBuiltOnlyForClarityOrTextureAndReused) {
  const std::string p = photo("blur.jpg");
  // Sliders this close to zero count as unset, with either sign: no blur base is built. The next
  // request shows that 0.001 is already enough.
  preview(p, {{"clarity", 0.0004}, {"texture", -0.0004}});
  EXPECT_EQ(base().work.blur_builds, 0u);
  EXPECT_FALSE(base().blur.has_value());
  preview(p, {{"clarity", 0.001}});
  EXPECT_EQ(base().work.blur_builds, 1u);
  // Another exposure needs a new file but not a new blur base, which depends on the image and not
  // on the tone sliders.
  preview(p, {{"clarity", 0.001}, {"exposure", 0.7}});
  EXPECT_EQ(base().work.blur_builds, 1u);
  EXPECT_EQ(base().work.files_written, 3u);
  // Another crop is another image: its blur base is its own.
  preview(p, {{"texture", 5}},
          {{"crop_x", 0}, {"crop_y", 0}, {"crop_w", 0.5}, {"crop_h", 0.5}, {"rotation_deg", 0}});
  EXPECT_EQ(base().work.blur_builds, 2u);
}

TEST_F(PreviewCacheTest, ForgettingAPhotoMakesTheNextPreviewDecodeAgain) {
  const std::string p = photo("turned.jpg");
  const std::string other = photo("other.jpg");
  // Warmed first to show that forgetting one photo leaves the decoded base of another in place.
  ok("adjust_warm", {{"filePath", other}});
  const json first = preview(p, {{"contrast", 10}});
  preview_base_forget(base(), {p});
  EXPECT_EQ(decoded_paths(), std::vector<std::string>{other});
  // The cropped base and the last preview both came from the forgotten photo. Had either stayed,
  // the next request could be answered from the old pixels.
  EXPECT_FALSE(base().cropped || base().last_preview);
  const json again = preview(p, {{"contrast", 10}});
  // One decode for the other photo and two for this one.
  EXPECT_EQ(base().work.decodes, 3u);
  EXPECT_NE(again["path"], first["path"]);
}

TEST_F(PreviewCacheTest, PreviewHistogramIsOfTheAdjustedImage) {
  const std::string p = photo("hist.jpg");
  const json adjusted = preview(p, {{"exposure", 1}})["histogram"];
  const json plain = ok("adjust_histogram", {{"filePath", p}, {"crop", nullptr}});
  EXPECT_NE(adjusted, plain);
  // With all sliders at zero the preview's histogram equals the one taken without any adjustment.
  EXPECT_EQ(plain, preview(p)["histogram"]);
  // Counts pixels, not samples: 240 × 160 = 38400. The photo is below 1600, so the base was not
  // shrunk.
  EXPECT_EQ(plain["total"], 240 * 160);
}

TEST(PreviewFit, ShrinksInsideTheBoxKeepingTheShapeAndNeverGrows) {
  struct Case {
    std::uint32_t w, h, box_w, box_h, want_w, want_h;
  };
  // The smaller of the two ratios decides and the other side is rounded to nearest: 1600 × 602 /
  // 1066 = 903.6 gives 904, where cutting off would give 903.
  const Case cases[] = {
      {1600, 1066, 903, 602, 903, 602},  // the width binds
      {1600, 1066, 2000, 602, 904, 602}, // the height binds
      {1066, 1600, 903, 602, 401, 602},  // upright in a wide box
      {1600, 1066, 1600, 1066, 1600, 1066},
      {1600, 1066, 4000, 4000, 1600, 1066},
      {1600, 4, 903, 602, 903, 2},
      {1600, 1, 400, 400, 400, 1}, // never thinner than a pixel
      {1600, 1066, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const imaging::FitSize got = preview_fit_size(c.w, c.h, {c.box_w, c.box_h});
    EXPECT_EQ(got.width, c.want_w) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h;
    EXPECT_EQ(got.height, c.want_h) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h;
  }
}

TEST_F(PreviewCacheTest, AFittedPreviewIsShrunkToItsBoxWithTheWholeBasesHistogram) {
  const std::string p = photo("box.jpg", 240, 160);
  const auto decoded = [](const json& answer) {
    return imaging::decode_image_upright(answer["path"].get<std::string>());
  };
  struct Box {
    std::uint32_t w, h, want_w, want_h;
  };
  // The first box halves the base; the second is bound by its height, 60 / 160 = 0.375, so 240
  // becomes 90; the third is larger than the base and leaves its size alone.
  const Box boxes[] = {{120, 120, 120, 80}, {300, 60, 90, 60}, {500, 500, 240, 160}};
  // Tones alone are adjusted at the box's size, clarity on the whole base
  // before the shrink: either way the picture is the whole preview shrunk.
  for (const json& adjust :
       {json{{"exposure", 0.5}, {"contrast", 40}}, json{{"exposure", 0.5}, {"clarity", 30}}}) {
    const json whole = preview(p, adjust);
    const imaging::DecodedImage big = decoded(whole);
    ASSERT_EQ(std::pair(big.width, big.height), std::pair(240u, 160u));
    for (const Box& b : boxes) {
      const std::string what = fmt::format("{} in {}x{}", adjust.dump(), b.w, b.h);
      json args = preview_args(p, adjust);
      args["fitWidth"] = b.w;
      args["fitHeight"] = b.h;
      const json fitted = ok("adjust_preview", args);
      const imaging::DecodedImage img = decoded(fitted);
      // Stops the test on a mismatch, because the loop below indexes both images by the size of
      // one.
      ASSERT_EQ(std::pair(img.width, img.height), std::pair(b.want_w, b.want_h)) << what;
      EXPECT_EQ(fitted["histogram"], whole["histogram"]) << what;
      // The expected picture is the whole preview shrunk afterwards. Both sides have been through
      // JPEG, so the mean difference per sample is compared with a limit instead of asking for
      // equality.
      const imaging::Rgb8Image want = imaging::resample_rgb8(
          imaging::to_rgb8_over_white(big), b.want_w, b.want_h, imaging::ResizeFilter::Bilinear);
      const imaging::Rgb8Image got = imaging::to_rgb8_over_white(img);
      double diff = 0;
      for (std::size_t i = 0; i < got.pixels.size(); ++i)
        diff += std::abs(int(got.pixels[i]) - int(want.pixels[i]));
      EXPECT_LT(diff / got.pixels.size(), 2.0) << what;
      // Each box has its own file; the same box again is served from memory.
      EXPECT_NE(fitted["path"], whole["path"]) << what;
      EXPECT_EQ(ok("adjust_preview", args), fitted) << what;
    }
  }
  // For each of the two adjustments one whole preview and three boxes: 2 × 4 = 8. The repeated
  // requests add none.
  EXPECT_EQ(base().work.files_written, 8u);
  // The shrunk base is kept for the latest box only and made once per box.
  EXPECT_EQ(base().work.fits, 2u);
}

TEST_F(PreviewCacheTest, AHalfOrEmptyBoxIsRefusedWithItsKey) {
  const std::string p = photo("refused.jpg");
  struct Case {
    // Held as json so that a number, a null and a string fit the same table. A null is answered
    // like a key that is not there.
    json width, height;
    const char* want;
  };
  const Case cases[] = {
      {120, nullptr, "missing required key fitHeight"},
      {nullptr, 80, "missing required key fitWidth"},
      {0, 80, "`fitWidth`"},
      {120, 0, "`fitHeight`"},
      {-5, 80, "`fitWidth`"},
      {"wide", 80, "`fitWidth`"},
  };
  for (const Case& c : cases) {
    json args = preview_args(p, {{"exposure", 0.5}});
    args["fitWidth"] = c.width;
    args["fitHeight"] = c.height;
    const std::string text = err("adjust_preview", args);
    EXPECT_NE(text.find(c.want), std::string::npos) << c.width << "x" << c.height << ": " << text;
  }
  // A refused box is caught before anything is written.
  EXPECT_EQ(base().work.files_written, 0u);
}

TEST_F(PreviewCacheTest, BeforeFrameIsKeptPerCropAndReplaced) {
  const std::string p = photo("before.jpg");
  const json wide = {
      {"crop_x", 0}, {"crop_y", 0}, {"crop_w", 1}, {"crop_h", 1}, {"rotation_deg", 0}};
  const json tight = {
      {"crop_x", 0.1}, {"crop_y", 0.1}, {"crop_w", 0.5}, {"crop_h", 0.5}, {"rotation_deg", 3}};
  // The same crop gives the same file back. A different one writes a new file and removes the old,
  // so a path from an earlier answer stops being valid.
  const std::string a = ok("adjust_before", {{"filePath", p}, {"crop", wide}});
  EXPECT_EQ(ok("adjust_before", {{"filePath", p}, {"crop", wide}}), a);
  const std::string b = ok("adjust_before", {{"filePath", p}, {"crop", tight}});
  EXPECT_NE(b, a);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_TRUE(fs::path(b).filename().native().starts_with("before-"));
}

TEST_F(PreviewCacheTest, PreviewsCarryThePhotosProfile) {
  const fs::path adobe = imaging::kAdobeRgbProfilePaths[0];
  // The profile is read from the system, so the test stops here when it is not installed.
  ASSERT_TRUE(fs::exists(adobe)) << "colord's Adobe RGB profile is needed for this test";
  const imaging::IccProfile profile = fixtures::read(adobe);
  const fs::path p = home / "adobe.jpg";
  const auto rgb = gradient(120, 80);
  fixtures::write(p, imaging::encode_jpeg_with_icc(
                         imaging::Rgb8Image{120, 80, {rgb.begin(), rgb.end()}}, 90, profile));
  const std::string shown = preview(p.native(), {{"exposure", 0.3}})["path"];
  // An empty result would not equal the profile, so this also checks that there is one.
  EXPECT_EQ(imaging::read_source_icc_profile(shown), profile);
  const std::string before = ok("adjust_before", {{"filePath", p.native()}, {"crop", nullptr}});
  EXPECT_EQ(imaging::read_source_icc_profile(before), profile);
  // A photo without one gets none.
  const std::string plain = preview(photo("srgb.jpg"))["path"];
  EXPECT_FALSE(imaging::read_source_icc_profile(plain).has_value());
}

TEST_F(PreviewCacheTest, FailuresAnswerTheirTextAndCacheNothing) {
  const std::string missing = (home / "gone.jpg").native();
  const std::string text = err("adjust_preview", {{"filePath", missing},
                                                  {"adjust",
                                                   {{"temp", 0},
                                                    {"tint", 0},
                                                    {"exposure", 0},
                                                    {"contrast", 0},
                                                    {"highlights", 0},
                                                    {"shadows", 0},
                                                    {"whites", 0},
                                                    {"blacks", 0},
                                                    {"vibrance", 0},
                                                    {"saturation", 0}}},
                                                  {"crop", nullptr}});
  EXPECT_NE(text.find("gone.jpg"), std::string::npos) << text;
  // The answer has to carry the decoder's own message, not one about the worker task it ran in.
  EXPECT_EQ(text.find("task join"), std::string::npos) << text;
  EXPECT_NE(err("adjust_warm", {{"filePath", missing}}).find("gone.jpg"), std::string::npos);
  // A failed decode must leave no entry, or a later request for that path would find a base
  // without a picture.
  EXPECT_TRUE(base().decoded.empty());

  // A crop that starts at the right edge has no pixels left. It is refused, and no cropped entry
  // is kept for it.
  const std::string p = photo("cut.jpg");
  const std::string cut =
      err("adjust_histogram",
          {{"filePath", p},
           {"crop",
            {{"crop_x", 1}, {"crop_y", 0}, {"crop_w", 1}, {"crop_h", 1}, {"rotation_deg", 0}}}});
  EXPECT_FALSE(cut.empty());
  EXPECT_FALSE(base().cropped.has_value());
}

TEST_F(PreviewCacheTest, WriteFailureNamesTheFile) {
  imaging::Rgb8Image img{2, 2, std::vector<std::uint8_t>(12, 100)};
  const fs::path target = home / "no-such-folder" / "p.jpg";
  try {
    // A missing folder makes opening the file fail. The message gives the path first and then the
    // system's text for the error.
    write_preview_jpeg(img, target);
    FAIL() << "wrote into a missing folder";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              fmt::format("writing {}: No such file or directory", target.native()));
  }
  const fs::path ok_target = home / "p.jpg";
  // The writer returns the number of bytes, which has to match what is on disk.
  const std::uint64_t written = write_preview_jpeg(img, ok_target);
  EXPECT_EQ(written, fs::file_size(ok_target));
}

} // namespace
} // namespace lumora::processing
