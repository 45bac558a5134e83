// Hostile input: seeded byte mutations of our own fixtures and the corrupt
// images of gdk-pixbuf-tests. Every input must give an image or a DecodeError,
// quickly and within bounded memory. The decodes run in a child process so a
// crash or hang is reported with the input that caused it.
#include <chrono>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "child_run.hpp"
#include "exif/capture_time.hpp"
#include "fixtures.hpp"
#include "imaging/decode.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

using fixtures::Bytes;
using lumora::testing::TempDir;
namespace fs = std::filesystem;

const fs::path kCorruptImages = "/usr/libexec/installed-tests/gdk-pixbuf/test-images";
#ifdef __SANITIZE_ADDRESS__
constexpr auto kPerInput = std::chrono::seconds(10);
#else
// A mutated HEIC may legitimately claim 4096 x 4096 and take about a second.
constexpr auto kPerInput = std::chrono::seconds(3);
#endif
// 1.5 GiB, counted in KiB like the child's report.
constexpr long kMaxRssKib = 1536L * 1024;
constexpr int kRoundsFactor = 1;

struct Seed {
  std::string ext;
  Bytes bytes;
};

// Here channels means bytes per pixel: 16-bit RGB asks for 6. The values wrap at 256.
Bytes gradient(std::uint32_t w, std::uint32_t h, int channels) {
  Bytes out;
  for (std::uint32_t i = 0; i < w * h * channels; ++i)
    out.push_back(std::uint8_t(i * 37 + i / 7));
  return out;
}

// One small valid file per entry for the mutations to start from. The TIFF, EXR and HEIC writers
// work on a path, so those three go through dir and are read back as bytes.
std::vector<Seed> seeds(const fs::path& dir) {
  const Bytes rgb = gradient(12, 10, 3);
  // Orientation 6 asks for a quarter turn, so the upright decode has rotating to do as well.
  const Bytes exif = fixtures::exif_block({.orientation = 6, .interop_index = "R03"});
  std::vector<Seed> out = {
      {"jpg", fixtures::jpeg(12, 10, rgb, exif)},
      {"png", fixtures::png(12, 10, 4, 8, gradient(12, 10, 4), exif)},
      {"png", fixtures::png(12, 10, 3, 16, gradient(12, 10, 6))},
      {"webp", fixtures::webp_lossless(12, 10, gradient(12, 10, 4), exif)},
      {"gif", fixtures::gif(12, 10, Bytes(120, 3), gradient(8, 1, 3), 2)},
      {"bmp", fixtures::bmp24(12, 10, rgb)},
      {"tga", fixtures::tga(12, 10, rgb, true, false)},
      {"hdr", fixtures::hdr(12, 10, std::vector<float>(360, 0.75f))},
      {"ppm",
       [&] {
         Bytes b = {'P', '6', ' ', '1', '2', ' ', '1', '0', ' ', '2', '5', '5', '\n'};
         b.insert(b.end(), rgb.begin(), rgb.end());
         return b;
       }()},
      {"psd",
       fixtures::psd({.channels = 4,
                      .width = 12,
                      .height = 10,
                      .layer_count = -1,
                      .compression = 1,
                      .planes = {Bytes(120, 1), Bytes(120, 2), Bytes(120, 3), Bytes(120, 4)}})},
      {"psb", fixtures::psd({.version = 2,
                             .width = 12,
                             .height = 10,
                             .depth = 16,
                             .planes = {Bytes(240, 1), Bytes(240, 2), Bytes(240, 3)}})},
  };
  fixtures::write_tiff(dir / "seed.tif", 12, 10, 3, rgb, 6);
  out.push_back({"tif", fixtures::read(dir / "seed.tif")});
  std::vector<float> f(12 * 10 * 4, 2.0f);
  fixtures::write_exr(dir / "seed.exr", 12, 10, f);
  out.push_back({"exr", fixtures::read(dir / "seed.exr")});
  fixtures::write_heic(dir / "seed.heic", 16, 16, gradient(16, 16, 3), 8, exif);
  out.push_back({"heic", fixtures::read(dir / "seed.heic")});
  return out;
}

TEST(Robustness, MutatedAndCorruptFilesNeverCrashOrHang) {
  // Checked up front because the directory walk below ends quietly on an error, and a missing
  // folder would otherwise just mean fewer inputs.
  ASSERT_TRUE(fs::is_directory(kCorruptImages / "fail"))
      << "the corrupt images of gdk-pixbuf-tests are missing (scripts/install-deps installs them)";
  TempDir dir;
  const std::vector<Seed> inputs = seeds(dir.path());
  const auto report = lumora::testing::run_in_child([&](lumora::testing::ChildReporter& out) {
    auto try_one = [&](const fs::path& path, const std::string& label) {
      out.run(label, kPerInput, [&] {
        // DecodeError is the one accepted failure. The orientation and capture time reads stand
        // outside the try, so they also run on refused files, and an exception from them is not
        // taken for a refusal.
        try {
          DecodedImage img = decode_image_upright(path);
          if (img.width == 0 || img.height == 0) out.problem(label + ": empty image decoded");
          (void)to_rgb8_over_white(img);
        } catch (const DecodeError&) {
        }
        (void)read_exif_orientation(path);
        (void)exif::capture_time_of_file(path);
      });
    };
    for (std::size_t s = 0; s < inputs.size(); ++s) {
      const Seed& seed = inputs[s];
      // Thirteen seeds at 80 rounds and the HEIC at 40 make 1080 mutants.
      const int rounds = (seed.ext == "heic" ? 40 : 80) * kRoundsFactor;
      for (int k = 0; k < rounds; ++k) {
        // The generator is seeded from the two numbers in the label, so a reported input can be
        // made again. Rounds must stay below 1000 or two seeds would share generator states.
        std::mt19937 rng(static_cast<std::uint32_t>(s * 1000 + k));
        const fs::path path = dir / ("mutant." + seed.ext);
        fixtures::write(path, lumora::testing::mutate_bytes(seed.bytes, rng));
        try_one(path, seed.ext + " seed " + std::to_string(s) + " round " + std::to_string(k));
      }
    }
    std::error_code ec;
    // Walks the whole image folder, not just its fail part. The error_code forms end the loop on a
    // failure instead of throwing inside the child.
    for (auto it = fs::recursive_directory_iterator(kCorruptImages, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) try_one(it->path(), it->path().string());
    }
  });
  lumora::testing::expect_no_failures(report);
  // Beyond the 1080 mutants, more than 20 inputs must come from the image folder, so a walk that
  // found almost nothing fails here.
  EXPECT_GT(report.begun, 1100) << "inputs decoded";
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's shadow memory is not the decoders'
  // A negative peak is not compared with the limit.
  if (report.max_rss_kib >= 0) {
    EXPECT_LT(report.max_rss_kib, kMaxRssKib) << "peak memory";
  }
#endif
}

} // namespace
} // namespace lumora::imaging
