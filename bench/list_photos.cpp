// browse_list_photos over a folder of camera JPEGs: the folder scan with its
// facts reads and the answer's JSON, first with an empty facts cache and then
// with a warm one. bench/run-list-photos makes the folder and times ExifTool
// reading the same tags of the same files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/json.hpp"
#include "processing/file_facts.hpp"
#include "processing/folder_scan.hpp"

namespace {

namespace fs = std::filesystem;

const char* folder() { return std::getenv("LUMORA_LIST_PHOTOS_DIR"); }

std::size_t list_once(const fs::path& dir) {
  lumora::json out = lumora::json::array();
  for (const auto& f : lumora::browse::scan_folder(dir, false))
    out.push_back(lumora::browse::to_json(f));
  return out.dump().size();
}

void BM_ListPhotosCold(benchmark::State& state) {
  if (folder() == nullptr) return state.SkipWithError("LUMORA_LIST_PHOTOS_DIR is not set");
  std::size_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lumora::browse::clear_facts_cache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(list_once(folder()));
  }
  for (const auto& e : fs::directory_iterator(folder()))
    files += e.is_regular_file();
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ListPhotosCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ListPhotosWarm(benchmark::State& state) {
  if (folder() == nullptr) return state.SkipWithError("LUMORA_LIST_PHOTOS_DIR is not set");
  lumora::browse::clear_facts_cache();
  list_once(folder());
  for (auto _ : state)
    benchmark::DoNotOptimize(list_once(folder()));
}
BENCHMARK(BM_ListPhotosWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
