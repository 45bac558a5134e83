// Peak memory of a full browse grid: 500 browse_thumbnail calls at once, each
// on a thread of its own as the dispatcher runs commands, over 24-megapixel
// photos (6000 x 4000, RGB) of one format each: 8-bit PNG, 16-bit PNG and
// JPEG, whose full-size decodes the decode gate bounds. The allocator is set
// up as the program's entry sets it up (LUMORA_BENCH_DEFAULT_ARENAS=1 leaves
// glibc's defaults, to compare). The process's peak resident size (VmHWM,
// reset before the run) is the counter peak_rss_mib, printed next to its goal
// goal_rss_mib, the gate's budget + 512 MiB; the gate's own peaks say how many
// decodes and how many estimated bytes were inside at once. The photos are
// made by the benchmark: a few distinct files per format, each linked under
// many names, so every path is its own cache entry. Run: cmake -B build-bench -DLUMORA_BENCH=ON &&
// ninja -C build-bench bench_thumbnail_memory && build-bench/bench/bench_thumbnail_memory
#include <benchmark/benchmark.h>

#include <png.h>
#include <turbojpeg.h>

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

#include <unistd.h>

#include "db/pool.hpp"
#include "imaging/decode_gate.hpp"
#include "lib/app_state.hpp"
#include "lib/run.hpp"
#include "processing/browse_thumbs.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kDistinct = 6;

enum class Format { Png8, Png16, Jpeg };
constexpr const char* kExtension[] = {"png", "png", "jpg"};
constexpr const char* kFormatName[] = {"png8", "png16", "jpeg"};

// Smooth bands with a little grain, one row of 8-bit samples.
void fill_row(std::vector<std::uint8_t>& row, std::uint32_t y, int seed, std::uint32_t& noise) {
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
    const int grain = int(noise & 7) - 3;
    row[x * 3 + 0] = std::uint8_t((x / 24 + seed * 40 + grain) & 0xFF);
    row[x * 3 + 1] = std::uint8_t((y / 16 + grain) & 0xFF);
    row[x * 3 + 2] = std::uint8_t(((x + y) / 32 + seed * 17) & 0xFF);
  }
}

// Written row by row so that making them leaves no large peak of its own.
void write_png(const fs::path& path, int seed, bool wide) {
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
  png_set_IHDR(png, info, kWidth, kHeight, wide ? 16 : 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
  std::vector<png_byte> wide_row(row.size() * 2);
  std::uint32_t noise = 2463534242u + std::uint32_t(seed);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    fill_row(row, y, seed, noise);
    if (!wide) {
      png_write_row(png, row.data());
      continue;
    }
    for (std::size_t i = 0; i < row.size(); ++i) { // big-endian, low byte as fine grain
      wide_row[2 * i] = row[i];
      wide_row[2 * i + 1] = png_byte((row[i] * 7 + i) & 0xFF);
    }
    png_write_row(png, wide_row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

void write_jpeg(const fs::path& path, int seed) {
  std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 3);
  std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
  std::uint32_t noise = 2463534242u + std::uint32_t(seed);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    fill_row(row, y, seed, noise);
    std::copy(row.begin(), row.end(), pixels.begin() + std::ptrdiff_t(y) * row.size());
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, pixels.data(), int(kWidth), 0, int(kHeight), TJPF_RGB, &out, &size,
                             TJSAMP_420, 92, 0);
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("jpeg write failed");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out), long(size));
  tjFree(out);
}

const fs::path& originals(Format format) {
  static std::mutex made;
  static fs::path dirs[3];
  std::lock_guard lock(made);
  fs::path& d = dirs[int(format)];
  if (d.empty()) {
    d = fs::temp_directory_path() /
        (std::string("lumora-bench-thumbnail-memory-") + kFormatName[int(format)]);
    fs::create_directories(d);
    for (int i = 0; i < kDistinct; ++i) {
      fs::path p = d / ("orig" + std::to_string(i) + "." + kExtension[int(format)]);
      if (fs::exists(p)) continue;
      // A killed run leaves no half photo, and runs at once write apart.
      const fs::path part = p.string() + "." + std::to_string(getpid()) + ".part";
      if (format == Format::Jpeg)
        write_jpeg(part, i);
      else
        write_png(part, i, format == Format::Png16);
      fs::rename(part, p);
    }
  }
  return d;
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
  static const bool arenas = [] {
    if (std::getenv("LUMORA_BENCH_DEFAULT_ARENAS") == nullptr) lumora::bound_allocator_arenas();
    return true;
  }();
  benchmark::DoNotOptimize(arenas);
  const int count = static_cast<int>(state.range(0));
  const auto format = static_cast<Format>(state.range(1));
  const char* ext = kExtension[int(format)];
  const fs::path& orig = originals(format);
  const std::string run = std::to_string(getpid()); // runs at once keep apart
  const fs::path grid = fs::temp_directory_path() / ("lumora-bench-thumbnail-memory-grid-" + run);
  const fs::path home = fs::temp_directory_path() / ("lumora-bench-thumbnail-memory-home-" + run);
  fs::remove_all(grid);
  fs::create_directories(grid);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    fs::path p = grid / ("DSC_" + std::to_string(10000 + i) + "." + ext);
    fs::create_hard_link(orig / ("orig" + std::to_string(i % kDistinct) + "." + ext), p);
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
  const double goal_mib = double(gate.budget()) / (1 << 20) + 512;
  state.counters["peak_rss_mib"] = double(peak_kib) / 1024;
  state.counters["goal_rss_mib"] = goal_mib;
  state.counters["decodes_inside_peak"] = stats.peak_inside;
  state.counters["gate_bytes_peak_mib"] = double(stats.peak_bytes) / (1 << 20);
  state.counters["gate_slots"] = gate.slots();
  state.counters["gate_budget_mib"] = double(gate.budget()) / (1 << 20);
  state.counters["failed"] = failed;
  state.SetItemsProcessed(std::int64_t(state.iterations()) * count);
  std::string label = std::string(kFormatName[int(format)]) +
                      (double(peak_kib) / 1024 <= goal_mib ? " within goal" : " OVER goal");
  if (failed > 0) label += "; first failure: " + first_error;
  state.SetLabel(label);
  fs::remove_all(grid);
  fs::remove_all(home);
}
BENCHMARK(BM_ConcurrentThumbnailPeakMemory)
    ->ArgNames({"calls", "format"})
    ->Args({500, int(Format::Png8)})
    ->Args({500, int(Format::Png16)})
    ->Args({500, int(Format::Jpeg)})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
