// render_derivative of 24-megapixel JPEGs to 2,048 pixels with a crop,
// adjustments, standard sharpening and a mark, one render per thread on eight
// threads, as transfer workers run them: without a size cap, with a cap, and
// with a cap plus the metadata copy (ExifTool twice). The share of ExifTool is
// what the third costs over the second. bench/run-render-derivative makes the
// photos and runs a comparable libvips pipeline on the same files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exif/exiftool_program.hpp"
#include "processing/transfer/render.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora::processing;

std::vector<fs::path> photos() {
  std::vector<fs::path> files;
  const char* dir = std::getenv("LUMORA_RENDER_INPUT_DIR");
  if (dir == nullptr) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

transfer::RenderOptions options(bool capped, bool metadata) {
  transfer::RenderOptions o;
  crop::CropRecord crop;
  crop.crop_x = 0.05f;
  crop.crop_y = 0.05f;
  crop.crop_w = 0.9f;
  crop.crop_h = 0.9f;
  o.crop = crop;
  adjust::AdjustRecord a;
  a.exposure = 0.3f;
  a.contrast = 15;
  a.shadows = 20;
  a.vibrance = 10;
  o.adjust = a;
  o.max_long_edge = 2048;
  o.jpeg_quality = 90;
  o.sharpen = 2;
  if (const char* mark = std::getenv("LUMORA_RENDER_MARK"))
    o.watermark = lumora::watermark::WatermarkSpec{mark, "bottom-right", 80, 20};
  if (capped) o.max_file_size_kb = 400;
  o.exiftool = lumora::exif::exiftool_path();
  o.embed_metadata = metadata;
  return o;
}

void render(benchmark::State& state, bool capped, bool metadata) {
  const std::vector<fs::path> files = photos();
  if (files.empty()) {
    state.SkipWithError("set LUMORA_RENDER_INPUT_DIR to a folder of JPEG photos "
                        "(bench/run-render-derivative)");
    return;
  }
  const fs::path& source = files[std::size_t(state.thread_index()) % files.size()];
  const fs::path out = fs::temp_directory_path() /
                       ("lumora-render-bench-" + std::to_string(state.thread_index()) + ".jpg");
  const transfer::RenderOptions o = options(capped, metadata);
  for (auto _ : state)
    transfer::render_derivative(source, out, o);
  state.SetItemsProcessed(state.iterations());
  fs::remove(out);
}

void BM_RenderNoCap(benchmark::State& state) { render(state, false, false); }
void BM_RenderCapped(benchmark::State& state) { render(state, true, false); }
void BM_RenderCappedWithMetadata(benchmark::State& state) { render(state, true, true); }

BENCHMARK(BM_RenderNoCap)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCapped)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCappedWithMetadata)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
