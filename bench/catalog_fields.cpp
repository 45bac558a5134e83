// The catalog's metadata reader over 2,000 tagged camera JPEGs against one
// "exiftool -j" process per 400 files holding every path on its command line,
// in the same run, the two taking turns at going first. The reader's pool is
// warmed once before the rounds, as it is after the first read of a session.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exif/exiftool_program.hpp"
#include "exif/read.hpp"
#include "platform/child_process.hpp"
#include "write_support.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Five batches of 400 cover the 2,000 files; the last batch end is clamped, so a count that 400
// does not divide works too.
constexpr std::size_t kFiles = 2000;
constexpr std::size_t kPerProcess = 400;
// An odd count gives the median a true middle value; with 3 rounds the reader goes first in rounds
// 0 and 2, the processes in round 1.
constexpr int kRounds = 3;

// Owns the temporary directory for the whole benchmark. LUMORA_HOME points inside it, so it has to
// be built before the first call to the catalog reader.
struct Photos {
  fs::path dir;
  std::vector<std::string> paths;

  Photos() {
    dir = fs::temp_directory_path() / fmt::format("lumora-bench-catalog-fields-{}", ::getpid());
    fs::create_directories(dir / "photos");
    ::setenv("LUMORA_HOME", (dir / "home").c_str(), 1);
    const fs::path first = dir / "photos" / "DSC_00000.JPG";
    lumora::exif::testing::write_camera_jpeg(first);
    lumora::platform::run_child(
        lumora::exif::testing::exiftool(),
        {"-overwrite_original", "-IPTC:Keywords=Cup", "-IPTC:Keywords=Final",
         "-XMP-dc:Subject=Final", "-XMP-dc:Subject=Soccer", "-XMP-iptcExt:PersonInImage=Ann Lee",
         "-XMP-dc:Title=Late goal", "-IPTC:City=Leeds", "-XMP-dc:Description=The winner",
         "-XMP-dc:Creator=Cy", "--", first.string()});
    paths.push_back(first.string());
    for (std::size_t i = 1; i < kFiles; ++i) {
      const fs::path p = dir / "photos" / fmt::format("DSC_{:05}.JPG", i);
      // Copied only after the tags are written, so one ExifTool run tags the whole set and each
      // copy carries the title counted below.
      fs::copy_file(first, p);
      paths.push_back(p.string());
    }
  }
  ~Photos() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    fs::remove_all(dir, ec);
  }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CatalogFieldsAgainstOneProcessPer400(benchmark::State& state) {
  const auto program = lumora::exif::exiftool_path();
  // Leaves before Photos exists, so a machine without ExifTool writes no files.
  if (!program) return state.SkipWithError("ExifTool is not installed");
  Photos photos;
  std::vector<std::string> one_run_args = {"-j", "-charset", "filename=utf8"};
  for (const auto& tag : lumora::exif::catalog_field_tags())
    one_run_args.push_back("-" + tag);
  // Ends the options: whatever follows is taken as a path, even if it began with a dash.
  one_run_args.emplace_back("--");

  (void)lumora::exif::exif_read_catalog_fields(*program, {photos.paths.front()}); // warm the pool
  // Each round adds one entry to both vectors, so equal indexes belong to the same round whichever
  // side went first.
  std::vector<double> reader_rates, process_rates;
  std::size_t titled = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto reader = [&] {
        const auto start = Clock::now();
        const auto fields = lumora::exif::exif_read_catalog_fields(*program, photos.paths);
        reader_rates.push_back(static_cast<double>(kFiles) / seconds_since(start));
        // Counted after the rate is stored, so the check costs the reader no time. Each round
        // overwrites it, and the last one is reported.
        titled = static_cast<std::size_t>(std::count_if(
            fields.begin(), fields.end(), [](const auto& f) { return f.title == "Late goal"; }));
      };
      auto processes = [&] {
        const auto start = Clock::now();
        for (std::size_t first = 0; first < kFiles; first += kPerProcess) {
          std::vector<std::string> args = one_run_args;
          args.insert(args.end(), photos.paths.begin() + static_cast<std::ptrdiff_t>(first),
                      photos.paths.begin() +
                          static_cast<std::ptrdiff_t>(std::min(kFiles, first + kPerProcess)));
          benchmark::DoNotOptimize(lumora::platform::run_child(*program, args));
        }
        process_rates.push_back(static_cast<double>(kFiles) / seconds_since(start));
      };
      if (round % 2 == 0) {
        reader();
        processes();
      } else {
        processes();
        reader();
      }
    }
  }
  // Takes its vector by value, so sorting leaves the caller's round order alone. Needs at least
  // one value; with three it returns index 1.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> ratios;
  // Pairs rates of the same round, so a slow spell of the machine weighs on both sides. Above 1
  // the reader was faster.
  for (std::size_t i = 0; i < reader_rates.size(); ++i)
    ratios.push_back(reader_rates[i] / process_rates[i]);
  state.counters["files"] = static_cast<double>(kFiles);
  state.counters["files_read_right"] = static_cast<double>(titled);
  state.counters["reader_files_s"] = median(reader_rates);
  state.counters["process_files_s"] = median(process_rates);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_CatalogFieldsAgainstOneProcessPer400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
