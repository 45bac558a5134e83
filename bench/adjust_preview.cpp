// adjust_preview as the edit rail drives it: one photo already decoded at
// 1,600 px, a new slider value per request, so every request renders, encodes
// and writes its JPEG. Exposure and contrast alone (goal: p95 at most 30 ms),
// and with clarity, whose blur base is built once per photo and crop and then
// reused. The photo (2,400 × 1,600, smooth shading with grain) is made here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "core/fs.hpp"
#include "imaging/jpeg_output.hpp"
#include "processing/browse_cache.hpp"
#include "processing/preview_base.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::processing::PreviewBase;
using lumora::processing::adjust::AdjustInput;

struct Setup {
  fs::path home;
  fs::path photo;
  fs::path dir;
};

// Built on the first call and shared by both benchmarks, so the photo is generated and encoded
// once per process.
const Setup& setup() {
  static const Setup s = [] {
    Setup out;
    out.home = fs::temp_directory_path() / "lumora-bench-adjust-preview";
    // Previews left by an earlier run would belong to the same slider values, so the folder starts
    // empty.
    fs::remove_all(out.home);
    fs::create_directories(out.home);
    // Set before app_cache_dir() is called below, so the cache folder is looked up with this home
    // in place.
    setenv("LUMORA_HOME", out.home.c_str(), 1);
    const std::uint32_t w = 2400, h = 1600;
    lumora::imaging::Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    std::mt19937 rng(11);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          // Shade stays within 0.15 to 0.85 and the grain adds -10 to 10, so v runs from about 28
          // to 227. The cast to double comes before the subtraction because rng() is unsigned and
          // 3 - 10 would wrap.
          const double shade = 0.5 + 0.35 * std::sin(x / (180.0 + 40 * c)) * std::cos(y / 220.0);
          const double v = 255 * shade + static_cast<double>(rng() % 21) - 10;
          img.pixels[(std::size_t(y) * w + x) * 3 + c] =
              static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    out.photo = out.home / "photo.jpg";
    lumora::write_file_atomic(out.photo, lumora::imaging::encode_jpeg_with_icc(img, 92, {}));
    out.dir = lumora::browse::create_dir_logged(lumora::browse::app_cache_dir(),
                                                lumora::processing::kAdjustPreviewsDir);
    return out;
  }();
  return s;
}

// Sorts its own copy, so the caller's samples stay in request order and front() is still the first
// one. With 200 samples and p = 95 the index is 190; p = 100 would land one past the end, which
// the min prevents.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100 * v.size()))];
}

void run(benchmark::State& state, bool clarity) {
  const Setup& s = setup();
  PreviewBase base;
  // Warmed outside the loop, so this work is in none of the samples.
  lumora::processing::warm_preview_base(base, s.photo.native());
  std::vector<double> ms;
  int step = 0;
  for (auto _ : state) {
    AdjustInput a;
    // Exposure repeats after 500 steps and contrast after 7, so a pair recurs only after 3,500:
    // step 500 has step 0's exposure but contrast 18 instead of 15.
    a.exposure = 0.2f + 0.001f * static_cast<float>(step % 500);
    a.contrast = 15 + static_cast<float>(step % 7);
    if (clarity) a.clarity = 30;
    ++step;
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        lumora::processing::render_adjust_preview(base, s.dir, s.photo.native(), a, std::nullopt));
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["p50_ms"] = percentile(ms, 50);
  state.counters["p95_ms"] = percentile(ms, 95);
  state.counters["first_ms"] = ms.empty() ? 0 : ms.front();
  // Counted on the one base that all iterations share, so a rebuild per request would show here.
  state.counters["blur_builds"] = static_cast<double>(base.work.blur_builds);
}

void BM_AdjustPreviewExposureContrast(benchmark::State& state) { run(state, false); }
void BM_AdjustPreviewClarity(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_AdjustPreviewExposureContrast)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->UseRealTime();
BENCHMARK(BM_AdjustPreviewClarity)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

} // namespace
