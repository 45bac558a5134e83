// Decode-and-fit of a folder of JPEGs to 512 px thumbnails: the whole preview
// path (shrink-on-load decode, orientation, Lanczos3 fit, profile lookup,
// encode at quality 80, atomic write). bench/run-decode-fit makes the folder
// of 24-megapixel JPEGs and runs vipsthumbnail on the same files to compare.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "imaging/preview.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".jpg") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void BM_DecodeFit512(benchmark::State& state) {
  const char* dir = std::getenv("LUMORA_DECODE_FIT_DIR");
  if (dir == nullptr) {
    state.SkipWithError("set LUMORA_DECODE_FIT_DIR to a folder of JPEGs (bench/run-decode-fit)");
    return;
  }
  const auto files = inputs(dir);
  const fs::path out = fs::temp_directory_path() / "lumora-decode-fit";
  fs::create_directories(out);
  for (auto _ : state) {
    for (const auto& f : files) {
      auto size =
          lumora::imaging::render_preview_file(f, out / f.filename(), std::nullopt, 512, 80);
      benchmark::DoNotOptimize(size);
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(files.size()));
  state.counters["images"] = double(files.size());
}
BENCHMARK(BM_DecodeFit512)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
