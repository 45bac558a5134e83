// browse_thumbnail over a grid of camera JPEGs, the whole command path (key,
// folder checks, render lock, decode, thumbnail, frame score, index row, and
// on hits the ride-along): cold with an empty cache on one thread and with four
// requests in flight as the browse grid keeps them, and on one thread and four
// beside the floor, the scaled JPEG decode alone; warm hits one at a time; warm hits on one
// thread while four cold renders fill the rest of the grid beside it.
// bench/run-browse-thumbnail makes the grid and times vipsthumbnail on the
// same files at the same concurrency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "lib/run.hpp"
#include "processing/browse_cache.hpp"
#include "processing/browse_thumbs.hpp"

namespace {

namespace fs = std::filesystem;

struct Grid {
  std::vector<std::string> files;
  fs::path home;
};

const Grid* grid() {
  static const Grid* g = [] {
    const char* dir = std::getenv("LUMORA_BROWSE_GRID_DIR");
    if (dir == nullptr) return static_cast<Grid*>(nullptr);
    // As the program starts; LUMORA_BENCH_DEFAULT_ARENAS measures without the cap.
    if (std::getenv("LUMORA_BENCH_DEFAULT_ARENAS") == nullptr) lumora::bound_allocator_arenas();
    auto* out = new Grid;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".jpg") out->files.push_back(e.path().string());
    std::sort(out->files.begin(), out->files.end());
    out->home = fs::temp_directory_path() / "lumora-bench-browse-home";
    fs::remove_all(out->home);
    setenv("LUMORA_HOME", out->home.c_str(), 1);
    return out;
  }();
  return g;
}

std::unique_ptr<lumora::AppState> fresh_app(const Grid& g) {
  fs::remove_all(g.home);
  auto app = std::make_unique<lumora::AppState>();
  app->db = lumora::db::DbPool::open(g.home / "db" / "lumora-local.db");
  return app;
}

void fill(lumora::AppState& app, const std::vector<std::string>& files, int in_flight) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < in_flight; ++i)
    workers.emplace_back([&] {
      for (std::size_t k; (k = next++) < files.size();)
        benchmark::DoNotOptimize(lumora::browse::browse_thumbnail(app, files[k]));
    });
  for (auto& w : workers)
    w.join();
}

double micros_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its samples.
double percentile(std::vector<double>& micros, std::size_t p, std::size_t of = 100) {
  if (micros.empty()) return 0;
  std::sort(micros.begin(), micros.end());
  return micros[std::min(micros.size() - 1, micros.size() * p / of)];
}

const Grid* grid_or_skip(benchmark::State& state) {
  const Grid* g = grid();
  if (g == nullptr)
    state.SkipWithError(
        "set LUMORA_BROWSE_GRID_DIR to a folder of JPEGs (bench/run-browse-thumbnail)");
  return g;
}

void BM_BrowseThumbnailCold(benchmark::State& state) {
  const Grid* g = grid_or_skip(state);
  if (g == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    auto app = fresh_app(*g);
    state.ResumeTiming();
    fill(*app, g->files, static_cast<int>(state.range(0)));
    state.PauseTiming();
    app.reset(); // waits for the ride-alongs
    state.ResumeTiming();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(g->files.size()));
}
BENCHMARK(BM_BrowseThumbnailCold)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Against what no thumbnail path can beat, the file read and the DCT-scaled
// decode alone, at the same concurrency: each worker takes each of its files
// both ways, by turns first, so both see the same load on a shared machine.
void BM_ColdAgainstDecodeFloor(benchmark::State& state) {
  const Grid* g = grid_or_skip(state);
  if (g == nullptr) return;
  const int in_flight = static_cast<int>(state.range(0));
  std::atomic<std::int64_t> floor_us{0}, cold_us{0};
  for (auto _ : state) {
    state.PauseTiming();
    auto app = fresh_app(*g);
    state.ResumeTiming();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < in_flight; ++w)
      workers.emplace_back([&] {
        double floor_local = 0, cold_local = 0;
        for (std::size_t i; (i = next++) < g->files.size();) {
          const std::string& f = g->files[i];
          for (int turn = 0; turn < 2; ++turn) {
            auto t0 = std::chrono::steady_clock::now();
            if ((turn == 0) == (i % 2 == 0)) {
              benchmark::DoNotOptimize(
                  lumora::imaging::open_image_for_size(f, lumora::browse::kThumbDim));
              floor_local += micros_since(t0);
            } else {
              benchmark::DoNotOptimize(lumora::browse::browse_thumbnail(*app, f));
              cold_local += micros_since(t0);
            }
          }
        }
        floor_us += static_cast<std::int64_t>(floor_local);
        cold_us += static_cast<std::int64_t>(cold_local);
      });
    for (auto& w : workers)
      w.join();
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
  // Rates of the whole group: calls over the busy time each worker spent on them.
  const double n = double(state.iterations()) * double(g->files.size()) * in_flight;
  const double floor_s = double(floor_us) / 1e6, cold_s = double(cold_us) / 1e6;
  state.counters["floor_per_second"] = floor_s > 0 ? n / floor_s : 0;
  state.counters["cold_per_second"] = cold_s > 0 ? n / cold_s : 0;
  state.counters["cold_over_floor"] = cold_s > 0 ? floor_s / cold_s : 0;
}
BENCHMARK(BM_ColdAgainstDecodeFloor)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_BrowseThumbnailWarm(benchmark::State& state) {
  const Grid* g = grid_or_skip(state);
  if (g == nullptr) return;
  auto app = fresh_app(*g);
  fill(*app, g->files, 4);
  std::vector<double> micros;
  for (auto _ : state) {
    for (const std::string& f : g->files) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(lumora::browse::browse_thumbnail(*app, f));
      micros.push_back(micros_since(t0));
    }
  }
  state.counters["median_us"] = percentile(micros, 50);
  state.counters["p99_us"] = percentile(micros, 99);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(g->files.size()));
}
BENCHMARK(BM_BrowseThumbnailWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The first half of the grid is cached; one thread asks for it over and over
// while four cold renders fill the second half.
void BM_BrowseThumbnailWarmUnderColdLoad(benchmark::State& state) {
  const Grid* g = grid_or_skip(state);
  if (g == nullptr) return;
  const auto half = static_cast<std::ptrdiff_t>(g->files.size() / 2);
  const std::vector<std::string> warm(g->files.begin(), g->files.begin() + half);
  const std::vector<std::string> cold(g->files.begin() + half, g->files.end());
  std::vector<double> micros;
  double cold_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto app = fresh_app(*g);
    fill(*app, warm, 4);
    state.ResumeTiming();
    std::atomic<bool> cold_done{false};
    std::thread hits([&] {
      for (std::size_t k = 0; !cold_done.load(std::memory_order_relaxed); ++k) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(lumora::browse::browse_thumbnail(*app, warm[k % warm.size()]));
        micros.push_back(micros_since(t0));
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    fill(*app, cold, 4);
    cold_seconds += micros_since(t0) / 1e6;
    cold_done = true;
    hits.join();
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
  state.counters["hits"] = static_cast<double>(micros.size());
  state.counters["warm_p50_us"] = percentile(micros, 50);
  state.counters["warm_p99_us"] = percentile(micros, 99);
  state.counters["warm_p999_us"] = percentile(micros, 999, 1000);
  state.counters["warm_max_us"] = micros.empty() ? 0 : micros.back();
  state.counters["warm_over_2ms"] =
      static_cast<double>(micros.end() - std::upper_bound(micros.begin(), micros.end(), 2000.0));
  state.counters["cold_per_second"] =
      cold_seconds > 0 ? double(state.iterations()) * double(cold.size()) / cold_seconds : 0;
}
BENCHMARK(BM_BrowseThumbnailWarmUnderColdLoad)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
