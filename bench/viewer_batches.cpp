// What a cull-view step costs the core for the one new photo it brings into
// the window: photo_dimensions_batch plus photo_af_points_batch for a 24-MP
// JPEG, uncached, through the shared ExifTool runner (started before timing).
// Goal: the two together p95 <= 100 ms. Reported as p50 and p95 counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exif/exiftool_program.hpp"
#include "processing/viewer_batches.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string>& photos() {
  static const std::vector<std::string> files = [] {
    const fs::path dir = fs::temp_directory_path() / "lumora-bench-viewer-batches";
    std::vector<std::string> out;
    if (!fs::exists(dir / "photo0.jpg")) {
      fs::create_directories(dir);
      const std::string cmd = "gst-launch-1.0 -q videotestsrc num-buffers=8 pattern=ball ! "
                              "video/x-raw,width=6000,height=4000 ! jpegenc quality=90 ! "
                              "multifilesink location='" +
                              (dir / "photo%d.jpg").string() + "'";
      if (std::system(cmd.c_str()) != 0) return out;
    }
    for (int i = 0; i < 8; ++i)
      out.push_back((dir / ("photo" + std::to_string(i) + ".jpg")).string());
    return out;
  }();
  return files;
}

void BM_StepBatchesUncached(benchmark::State& state) {
  const auto program = lumora::exif::exiftool_path();
  if (!program || photos().empty()) {
    state.SkipWithError("needs exiftool and gst-launch-1.0");
    return;
  }
  // The runner starts once per process; a step never pays for that.
  lumora::viewers::photo_dimensions_batch(*program, {photos()[0]});
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    lumora::viewers::clear_viewer_caches();
    const std::string& photo = photos()[i++ % photos().size()];
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lumora::viewers::photo_dimensions_batch(*program, {photo}));
    benchmark::DoNotOptimize(lumora::viewers::af_points_batch(*program, {photo}));
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}
BENCHMARK(BM_StepBatchesUncached)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace
