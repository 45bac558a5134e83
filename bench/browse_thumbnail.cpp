// browse_thumbnail over a grid of camera JPEGs, the whole command path (key,
// folder checks, render lock, decode, thumbnail, frame score, index row, and
// on hits the ride-along): cold with an empty cache, four requests in flight
// as the browse grid keeps them, then warm hits one at a time with their
// median. bench/run-browse-thumbnail makes the grid and times vipsthumbnail
// on the same files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "lib/app_state.hpp"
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

void fill(lumora::AppState& app, const Grid& g, int in_flight) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < in_flight; ++i)
    workers.emplace_back([&] {
      for (std::size_t k; (k = next++) < g.files.size();)
        benchmark::DoNotOptimize(lumora::browse::browse_thumbnail(app, g.files[k]));
    });
  for (auto& w : workers)
    w.join();
}

void BM_BrowseThumbnailCold(benchmark::State& state) {
  const Grid* g = grid();
  if (g == nullptr) {
    state.SkipWithError(
        "set LUMORA_BROWSE_GRID_DIR to a folder of JPEGs (bench/run-browse-thumbnail)");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto app = fresh_app(*g);
    state.ResumeTiming();
    fill(*app, *g, static_cast<int>(state.range(0)));
    state.PauseTiming();
    app.reset(); // waits for the ride-alongs
    state.ResumeTiming();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(g->files.size()));
}
BENCHMARK(BM_BrowseThumbnailCold)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_BrowseThumbnailWarm(benchmark::State& state) {
  const Grid* g = grid();
  if (g == nullptr) {
    state.SkipWithError(
        "set LUMORA_BROWSE_GRID_DIR to a folder of JPEGs (bench/run-browse-thumbnail)");
    return;
  }
  auto app = fresh_app(*g);
  fill(*app, *g, 4);
  std::vector<double> micros;
  for (auto _ : state) {
    for (const std::string& f : g->files) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(lumora::browse::browse_thumbnail(*app, f));
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
  state.counters["p99_us"] = micros.empty() ? 0 : micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(g->files.size()));
}
BENCHMARK(BM_BrowseThumbnailWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
