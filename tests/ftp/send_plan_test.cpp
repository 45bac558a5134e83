// How the send step decides between a file as it is and a rendered JPEG, and
// what the file is called on the server.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fixtures.hpp"
#include "ftp/send/send_step.hpp"
#include "imaging/decode.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {
namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using processing::crop::CropRecord;
using testing::TempDir;

// Three bytes per pixel, with values running from 40 to 189. The width is widened before the
// multiplication, so the size is not computed in 32 bits.
fx::Bytes flat_rgb(std::uint32_t w, std::uint32_t h) {
  fx::Bytes rgb(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>(40 + i % 150);
  return rgb;
}

// The stored picture is 4 × 2, deliberately not square: a quarter turn, as orientation 6 asks for,
// shows up as 2 × 4 in the decoded size.
fs::path jpeg_with_orientation(const TempDir& dir, const std::string& name, std::uint32_t o) {
  const fs::path p = dir.path() / name;
  fx::ExifFields exif;
  exif.orientation = o;
  fx::write(p, fx::jpeg(4, 2, flat_rgb(4, 2), fx::exif_block(exif)));
  return p;
}

fs::path tiff(const TempDir& dir) {
  const fs::path p = dir.path() / "scan.tif";
  fx::write_tiff(p, 40, 30, 3, flat_rgb(40, 30));
  return p;
}

// The sidecar shares the RAW's folder and stem, which is how send_sidecar_source can pair the two.
fs::path raw_with_sidecar(const TempDir& dir) {
  const fs::path p = dir.path() / "IMG_1.CR3";
  fx::write(p, fx::raw_container("cr3", {}));
  fx::write(dir.path() / "IMG_1.xmp", fx::Bytes{'<', 'x', '/', '>'});
  return p;
}

// crop_w is a share of the width, so 0.5 keeps 20 of the TIFF's 40 columns while the height stays
// whole.
CropRecord half_crop() {
  CropRecord c;
  c.crop_w = 0.5f;
  return c;
}

// One row of the table. A non-empty error_text makes it a failure case, and the fields after it
// are then ignored. The rows use designated initializers, which must follow the order of
// declaration, so moving a member here breaks them.
struct PlanCase {
  std::string name;
  std::function<fs::path(const TempDir&)> source;
  std::function<void(SendSettings&)> settings = [](SendSettings&) {};
  std::optional<CropRecord> crop{};
  std::optional<std::string> wanted{};
  // Expected: the error's headline contains this, or the plan below.
  std::string error_text{};
  bool rendered = false;
  std::string remote_name{};
  std::function<void(const SendPlan&, const fs::path&)> check{};
};

TEST(SendPlan, DecisionsAndNames) {
  const std::vector<PlanCase> cases = {
      {.name = "sideways JPEG is rendered upright under its own name",
       .source = [](const TempDir& d) { return jpeg_with_orientation(d, "side.jpg", 6); },
       .rendered = true,
       .remote_name = "side.jpg",
       .check =
           [](const SendPlan& plan, const fs::path&) {
             const imaging::DecodedImage img = imaging::decode_image_bytes(*plan.rendered);
             EXPECT_EQ(img.width, 2u);
             EXPECT_EQ(img.height, 4u);
             // No ExifTool here: the copy went out without the source's metadata.
             EXPECT_TRUE(plan.metadata_error.has_value());
           }},
      {.name = "upright JPEG goes out byte for byte",
       .source = [](const TempDir& d) { return jpeg_with_orientation(d, "up.jpg", 1); },
       .rendered = false,
       .remote_name = "up.jpg"},
      {.name = "TIFF with a crop goes out unchanged",
       .source = tiff,
       .crop = half_crop(),
       .rendered = false,
       .remote_name = "scan.tif"},
      {.name = "TIFF with a crop and a long edge is rendered as JPEG",
       .source = tiff,
       .settings = [](SendSettings& s) { s.max_long_edge = 20; },
       .crop = half_crop(),
       .rendered = true,
       .remote_name = "scan.jpg",
       .check =
           [](const SendPlan& plan, const fs::path&) {
             EXPECT_TRUE(plan.converted_to_jpg);
             const imaging::DecodedImage img = imaging::decode_image_bytes(*plan.rendered);
             // Half the width of 40 × 30 is 20 × 30, then the long side to 20.
             EXPECT_EQ(img.height, 20u);
             // The scale is 20 / 30, and 20 × 20 / 30 is 13.3, which comes out as 13.
             EXPECT_EQ(img.width, 13u);
           }},
      {.name = "RAW sent unchanged under a wanted name",
       .source = raw_with_sidecar,
       .wanted = "team_001",
       .rendered = false,
       .remote_name = "team_001.CR3",
       .check =
           [](const SendPlan&, const fs::path& src) {
             // The sidecar has to follow the RAW to its new stem, or the two would no longer match
             // on the server.
             const auto sidecar = send_sidecar_source(src);
             ASSERT_TRUE(sidecar.has_value());
             EXPECT_EQ(sidecar_remote_name(fs::path(*sidecar).filename().string(), "team_001"),
                       "team_001.xmp");
           }},
      {.name = "video with sharpening cannot be sent",
       .source =
           [](const TempDir& d) {
             // 64 filler bytes are no real video, so the extension is all that can mark the file
             // as one.
             const fs::path p = d.path() / "clip.mp4";
             fx::write(p, fx::Bytes(64, 1));
             return p;
           },
       .settings = [](SendSettings& s) { s.sharpen = 1; },
       .error_text = "it sharpens on send"},
      {.name = "video with a long edge names the resize",
       .source =
           [](const TempDir& d) {
             const fs::path p = d.path() / "clip.mov";
             fx::write(p, fx::Bytes(64, 1));
             return p;
           },
       .settings =
           [](SendSettings& s) {
             // With both settings on, the message has to mention the resize, not just the
             // sharpening.
             s.max_long_edge = 100;
             s.sharpen = 2;
           },
       .error_text = "it resizes on send"},
      {.name = "a chosen mark that is missing fails even an unchanged JPEG",
       .source = [](const TempDir& d) { return jpeg_with_orientation(d, "up.jpg", 1); },
       .settings =
           [](SendSettings& s) {
             // This JPEG would otherwise go out untouched. The missing mark must stop it, so that
             // no picture leaves without the watermark that was asked for.
             s.watermark = watermark::WatermarkSpec{"/nonexistent/mark.png", "center", 50, 20};
           },
       .error_text = "watermarking"},
      {.name = "a mark at opacity 0 is no mark",
       .source = [](const TempDir& d) { return jpeg_with_orientation(d, "up.jpg", 1); },
       .settings =
           [](SendSettings& s) {
             s.watermark = watermark::WatermarkSpec{"/nonexistent/mark.png", "center", 0, 20};
           },
       .rendered = false,
       .remote_name = "up.jpg"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, because several of them write the same file name.
    TempDir dir;
    const fs::path src = c.source(dir);
    SendSettings settings;
    c.settings(settings);
    if (!c.error_text.empty()) {
      try {
        send_file_plan(settings, c.crop, std::nullopt, src, c.wanted);
        // ADD_FAILURE records the failure without throwing, so the handler below does not swallow
        // it.
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        // Searches the text of the whole chain, since the reason may sit in a cause below the
        // top-level message.
        EXPECT_NE(error_chain_text(e).find(c.error_text), std::string::npos) << e.what();
      }
      continue;
    }
    const SendPlan plan = send_file_plan(settings, c.crop, std::nullopt, src, c.wanted);
    EXPECT_EQ(plan.rendered.has_value(), c.rendered);
    EXPECT_EQ(plan.remote_name, c.remote_name);
    if (!c.rendered) {
      EXPECT_FALSE(plan.converted_to_jpg);
    }
    // Most rows set no check, and calling an empty std::function would throw.
    if (c.check) c.check(plan, src);
  }
}

TEST(SendPlan, RemoteNamesOfRenderedFiles) {
  TempDir dir;
  const fs::path raw = raw_with_sidecar(dir);
  SendSettings settings;
  settings.sharpen = 1;
  // No ExifTool: the RAW cannot be decoded, but the name is decided first.
  try {
    send_file_plan(settings, std::nullopt, std::nullopt, raw, std::string("team_001"));
    ADD_FAILURE() << "a RAW renders only with ExifTool";
  } catch (const std::exception& e) {
    // The top-level message names the step and the source path, not the wanted name.
    EXPECT_EQ(std::string(e.what()), "transforming " + raw.string());
  }
  EXPECT_EQ(sidecar_remote_name("IMG_1.xmp", "x"), "x.xmp");
  // Without an extension on the sidecar there is nothing to carry over, so the wanted name stands
  // alone.
  EXPECT_EQ(sidecar_remote_name("IMG_1", "x"), "x");
}

TEST(SendPlan, QualityIsClampedNotDefaulted) {
  TempDir dir;
  const fs::path src = jpeg_with_orientation(dir, "a.jpg", 1);
  // The range is 1 to 100. 0 becomes 1 rather than some default, and 400 becomes 100.
  for (const auto& [asked, used] : std::vector<std::pair<std::int64_t, int>>{
           {0, 1}, {-5, 1}, {1, 1}, {75, 75}, {100, 100}, {400, 100}}) {
    SendSettings settings;
    settings.jpeg_quality = asked;
    EXPECT_EQ(render_for_send(src, settings, std::nullopt, std::nullopt, false).quality, used)
        << asked;
  }
}

// The last argument marks a legacy recipe. Neither call has a crop, so the legacy one keeps the
// stored 4 × 2 layout while the current one turns the picture to a width of 2.
TEST(SendPlan, LegacyRecipesTurnOnlyUnderACrop) {
  TempDir dir;
  const fs::path src = jpeg_with_orientation(dir, "side.jpg", 6);
  SendSettings settings;
  const auto plain = render_for_send(src, settings, std::nullopt, std::nullopt, true);
  EXPECT_EQ(imaging::decode_image_bytes(plain.bytes).width, 4u);
  const auto current = render_for_send(src, settings, std::nullopt, std::nullopt, false);
  EXPECT_EQ(imaging::decode_image_bytes(current.bytes).width, 2u);
}

TEST(SendPlan, UnusablePaths) {
  SendSettings settings;
  // A path with no file name, one that ends in a parent folder, and one whose name is not valid
  // UTF-8: none of them yields a usable remote name.
  for (const fs::path& p : {fs::path("/"), fs::path("/tmp/.."), fs::path("/tmp/\xff.jpg")}) {
    try {
      send_file_plan(settings, std::nullopt, std::nullopt, p, std::nullopt);
      ADD_FAILURE() << p;
    } catch (const std::exception& e) {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind("invalid path: ", 0), 0u) << e.what();
    }
  }
}

} // namespace
} // namespace lumora::ftp
