// Every stage of the adjustment pipeline (clarity and texture, the tone tables
// with a curve, vibrance and saturation) on 24-megapixel photos, one photo per
// thread on eight threads, as callers run several photos at once.
// bench/run-adjust-pipeline makes the photos and runs a comparable libvips
// pipeline on the same files in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "imaging/decode.hpp"
#include "processing/adjust/adjust.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::imaging::DecodedImage;
using lumora::processing::adjust::AdjustInput;

const std::vector<DecodedImage>& photos() {
  static const std::vector<DecodedImage> images = [] {
    std::vector<DecodedImage> out;
    const char* dir = std::getenv("LUMORA_ADJUST_INPUT_DIR");
    if (dir == nullptr) return out;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".ppm") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
      out.push_back(lumora::imaging::open_image_any(f));
    return out;
  }();
  return images;
}

AdjustInput every_stage() {
  AdjustInput a;
  a.temp = 12;
  a.tint = -6;
  a.exposure = 0.35f;
  a.contrast = 18;
  a.highlights = -25;
  a.shadows = 30;
  a.whites = 10;
  a.blacks = -8;
  a.vibrance = 20;
  a.saturation = 10;
  a.clarity = 35;
  a.texture = 15;
  a.curve = {{0, 0}, {0.25f, 0.22f}, {0.75f, 0.8f}, {1, 1}};
  return a;
}

void BM_AdjustEveryStage(benchmark::State& state) {
  const auto& images = photos();
  if (images.empty()) {
    state.SkipWithError("set LUMORA_ADJUST_INPUT_DIR to a folder of PPM photos "
                        "(bench/run-adjust-pipeline)");
    return;
  }
  const DecodedImage& source = images[std::size_t(state.thread_index()) % images.size()];
  const AdjustInput adjust = every_stage();
  for (auto _ : state) {
    // The copy stands in for the decoder handing over a fresh buffer.
    DecodedImage image = source;
    DecodedImage out = lumora::processing::adjust::apply_adjustments(std::move(image), adjust);
    benchmark::DoNotOptimize(out.samples8.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_AdjustEveryStage)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0);

} // namespace
