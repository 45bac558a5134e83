// Peak memory of a full browse grid: 500 browse_thumbnail calls at once, each
// on a thread of its own as the dispatcher runs commands, over 24-megapixel
// PNGs (6000 x 4000, RGB), whose full-size decodes the decode gate bounds.
// The process's peak resident size (VmHWM, reset before the run) is the
// counter peak_rss_mib; the gate's own peaks say how many decodes and how many
// estimated bytes were inside at once. The photos are made by the benchmark:
// a few distinct files, each linked under many names, so every path is its
// own cache entry. Run: cmake -B build-bench -DLUMORA_BENCH=ON && ninja -C
// build-bench bench_thumbnail_memory && build-bench/bench/bench_thumbnail_memory
#include <benchmark/benchmark.h>

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "imaging/decode_gate.hpp"
#include "lib/app_state.hpp"
#include "processing/browse_thumbs.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kDistinct = 6;

// Smooth bands with a little grain, written row by row so that making them
// leaves no large peak of its own.
void write_png(const fs::path& path, int seed) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                          std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png write failed");
  }
  png_init_io(png, file.get());
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(std::size_t(kWidth) * 3);
  std::uint32_t noise = 2463534242u + std::uint32_t(seed);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      const int grain = int(noise & 7) - 3;
      row[x * 3 + 0] = png_byte((x / 24 + seed * 40 + grain) & 0xFF);
      row[x * 3 + 1] = png_byte((y / 16 + grain) & 0xFF);
      row[x * 3 + 2] = png_byte(((x + y) / 32 + seed * 17) & 0xFF);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

const fs::path& originals() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "lumora-bench-thumbnail-memory";
    fs::create_directories(d);
    for (int i = 0; i < kDistinct; ++i) {
      fs::path p = d / ("orig" + std::to_string(i) + ".png");
      if (!fs::exists(p)) write_png(p, i);
    }
    return d;
  }();
  return dir;
}

std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == field) {
      std::uint64_t kib = 0;
      in >> kib;
      return kib;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ConcurrentThumbnailPeakMemory(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path& orig = originals();
  const fs::path grid = fs::temp_directory_path() / "lumora-bench-thumbnail-memory-grid";
  const fs::path home = fs::temp_directory_path() / "lumora-bench-thumbnail-memory-home";
  fs::remove_all(grid);
  fs::create_directories(grid);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    fs::path p = grid / ("DSC_" + std::to_string(10000 + i) + ".png");
    fs::create_hard_link(orig / ("orig" + std::to_string(i % kDistinct) + ".png"), p);
    files.push_back(p.string());
  }
  setenv("LUMORA_HOME", home.c_str(), 1);
  auto& gate = lumora::imaging::decode_gate();
  std::uint64_t peak_kib = 0;
  int failed = 0;
  std::string first_error;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(home);
    auto app = std::make_unique<lumora::AppState>();
    app->db = lumora::db::DbPool::open(home / "db" / "lumora-local.db");
    gate.reset_peaks();
    reset_peak_rss();
    state.ResumeTiming();
    std::atomic<int> errors{0};
    std::mutex first_error_mutex;
    std::vector<std::thread> calls;
    calls.reserve(files.size());
    for (const std::string& f : files)
      calls.emplace_back([&] {
        try {
          benchmark::DoNotOptimize(lumora::browse::browse_thumbnail(*app, f));
        } catch (const std::exception& e) {
          if (errors++ == 0) {
            std::lock_guard lock(first_error_mutex);
            first_error = e.what();
          }
        }
      });
    for (auto& t : calls)
      t.join();
    state.PauseTiming();
    peak_kib = std::max(peak_kib, status_kib("VmHWM:"));
    failed += errors;
    app.reset(); // waits for the ride-alongs
    state.ResumeTiming();
  }
  const auto stats = gate.stats();
  state.counters["peak_rss_mib"] = double(peak_kib) / 1024;
  state.counters["decodes_inside_peak"] = stats.peak_inside;
  state.counters["gate_bytes_peak_mib"] = double(stats.peak_bytes) / (1 << 20);
  state.counters["gate_slots"] = gate.slots();
  state.counters["gate_budget_mib"] = double(gate.budget()) / (1 << 20);
  state.counters["failed"] = failed;
  state.SetItemsProcessed(std::int64_t(state.iterations()) * count);
  if (failed > 0) state.SetLabel("first failure: " + first_error);
  fs::remove_all(grid);
  fs::remove_all(home);
}
BENCHMARK(BM_ConcurrentThumbnailPeakMemory)
    ->Arg(500)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
