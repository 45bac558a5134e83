// files_rename_check of 2,000 photos (1,000 RAW+JPEG pairs, each with its XMP
// sidecar) in one folder of 10,000 files: wall time of one check that finds
// every name free (goal: under 200 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/file_ops/file_ops.hpp"

namespace {

namespace fs = std::filesystem;

// Fills a temporary folder with real one-byte files and passes the RAW and JPEG paths, with their
// proposed names, to the rename check. Names and paths are parallel lists, pushed together.
// Nothing is renamed, so each iteration meets the same folder.
constexpr int kPairs = 1000;
// Each pair puts three files in the folder, so 7,000 others bring it to 10,000.
constexpr int kOthers = 10000 - 3 * kPairs;

struct Setup {
  fs::path root;
  std::vector<std::string> paths;
  std::vector<std::string> names;

  Setup() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "lumora-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    auto touch = [&](const std::string& name) { std::ofstream(root / name) << "x"; };
    for (int i = 0; i < kPairs; ++i) {
      const std::string stem = fmt::format("IMG_{:04}", i);
      for (const char* ext : {".CR3", ".JPG"}) {
        touch(stem + ext);
        paths.push_back((root / (stem + ext)).string());
        names.push_back(fmt::format("Game_{:04}{}", i, ext));
      }
      touch(stem + ".xmp");
    }
    for (int i = 0; i < kOthers; ++i)
      touch(fmt::format("DSC_{:04}.JPG", i));
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_RenameCheck(benchmark::State& state) {
  // Static, so repeated calls of this function share one folder, removed at program exit.
  static Setup setup;
  for (auto _ : state) {
    auto problem = lumora::file_ops::rename_problem(setup.paths, setup.names);
    if (problem) state.SkipWithError(problem->c_str());
    benchmark::DoNotOptimize(problem);
  }
}
BENCHMARK(BM_RenameCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
