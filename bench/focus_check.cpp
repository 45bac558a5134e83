// The focus check over the browse grid of camera JPEGs (the files that
// bench/run-browse-thumbnail makes): frame-only scoring (blur_score_folder)
// in photos per second with a cold cache, and the focus check run
// (blur_face_scan_folder) on the test models, with its stage sums per photo.
// bench/run-focus-check pins the process to 8 cores.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "commands/blur/blur.hpp"
#include "commands/command_table.hpp"
#include "core/args.hpp"
#include "db/pool.hpp"
#include "face/local/loader.hpp"
#include "lib/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::json;

// Runs two blur commands through the command table, as calls by name with JSON arguments, and
// turns the totals in their JSON replies into counters. Each iteration gets a new AppState over an
// emptied home folder, built while the timer is paused. The folder of photos comes from the
// environment and may be null, so both benchmarks check it before they run a command.
const char* grid_dir() { return std::getenv("LUMORA_BROWSE_GRID_DIR"); }

// The static initializer sets LUMORA_HOME once, replacing any value it had. fresh_app calls this
// before it creates the AppState, so the variable is in place by then.
fs::path bench_home() {
  static const fs::path home = [] {
    fs::path h = fs::temp_directory_path() / "lumora-bench-focus-home";
    setenv("LUMORA_HOME", h.c_str(), 1);
    return h;
  }();
  return home;
}

// Deletes the whole bench home first, so no database from an earlier iteration or run is left to
// answer from. The previous AppState must be gone by then, which holds because each loop body owns
// its own.
std::unique_ptr<lumora::AppState> fresh_app() {
  const fs::path home = bench_home();
  fs::remove_all(home);
  auto app = std::make_unique<lumora::AppState>();
  app->db = lumora::db::DbPool::open(home / "db" / "lumora-local.db");
  return app;
}

// The name must be one that register_blur adds, because the pointer from find is used directly.
json run_command(lumora::AppState& app, const char* name) {
  lumora::CommandTable table;
  lumora::register_blur(table);
  const lumora::CommandFn* body = table.find(name);
  const json args = {{"folder", grid_dir()}, {"recursive", false}};
  return (*body)(app, lumora::Args(name, lumora::ArgsBody::from_json(args)));
}

void BM_FrameOnlyScoring(benchmark::State& state) {
  if (grid_dir() == nullptr) {
    state.SkipWithError("set LUMORA_BROWSE_GRID_DIR (bench/run-focus-check)");
    return;
  }
  double photos = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto app = fresh_app();
    state.ResumeTiming();
    const json r = run_command(*app, "blur_score_folder");
    photos += r["total"].get<double>();
  }
  // kIsRate divides the sum by the measured time, here wall time without the paused part: 300
  // photos in 2 seconds give 150.
  state.counters["photos_per_second"] = benchmark::Counter(photos, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameOnlyScoring)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FocusCheckRun(benchmark::State& state) {
  const char* models = std::getenv("LUMORA_FACE_BENCH_MODELS");
  const char* runtime = std::getenv("LUMORA_FACE_BENCH_RUNTIME");
  if (grid_dir() == nullptr || models == nullptr || runtime == nullptr) {
    state.SkipWithError("set LUMORA_BROWSE_GRID_DIR, LUMORA_FACE_BENCH_MODELS and _RUNTIME");
    return;
  }
  double photos = 0, decode = 0, resize = 0, piggy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto app = fresh_app();
    // Loaded while the timer is paused, so reading the models does not count against the photos
    // per second.
    app->engine = lumora::face::load_local_engine({models, runtime});
    state.ResumeTiming();
    const json r = run_command(*app, "blur_face_scan_folder");
    photos += r["total"].get<double>();
    decode += r["decode_ms"].get<double>();
    resize += r["resize_ms"].get<double>();
    piggy += r["piggy_ms"].get<double>();
  }
  state.counters["photos_per_second"] = benchmark::Counter(photos, benchmark::Counter::kIsRate);
  // The replies carry sums in milliseconds for the whole folder, so dividing by the photo count
  // gives the mean cost of one photo.
  state.counters["decode_ms_per_photo"] = decode / photos;
  state.counters["resize_ms_per_photo"] = resize / photos;
  state.counters["piggy_ms_per_photo"] = piggy / photos;
}
BENCHMARK(BM_FocusCheckRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
