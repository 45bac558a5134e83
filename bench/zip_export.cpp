// A ZIP export of camera JPEGs archived as they are (no transforms, no saved
// edits): the whole worker, from the first open to the renamed archive.
// bench/run-zip-export makes the photos and times zip -6 on the same files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zip_export/zip_export.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> photos() {
  std::vector<std::string> files;
  const char* dir = std::getenv("LUMORA_ZIP_INPUT_DIR");
  if (dir == nullptr) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

void BM_ZipExportAsIs(benchmark::State& state) {
  lumora::zip_export::ZipExportJob job;
  job.file_paths = photos();
  if (job.file_paths.empty()) {
    state.SkipWithError("LUMORA_ZIP_INPUT_DIR holds no .jpg files");
    return;
  }
  const char* out = std::getenv("LUMORA_ZIP_OUTPUT");
  job.output_path = out ? out : "/tmp/lumora-zip-bench.zip";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto result = lumora::zip_export::zip_export_worker(job);
    if (result.status != "success") state.SkipWithError("an entry failed");
    bytes += result.total_bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * job.file_paths.size()));
}
BENCHMARK(BM_ZipExportAsIs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
