// Turning photos, from the request to the "photos-rotated" event: 1,000 camera
// JPEGs, and 200 RAW+JPEG pairs whose RAW files have no sidecar yet (each
// RAW then costs an ExifTool read and a new sidecar). The counters split the
// time into classification, the reads before writing, the metadata batch, the
// transaction and the cache step. Goal: the job's own work beyond the batch
// ("overhead_pct") stays under 10 % of the batch's time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/rotate.hpp"
#include "db/query.hpp"
#include "dng_fixture.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "write_support.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::rotate::Turn;

struct Folder {
  fs::path dir;
  std::vector<std::string> request; // what the grid sends
  std::vector<std::string> raws;
  lumora::AppState app;

  Folder(const std::string& name, std::size_t jpegs, std::size_t pairs) {
    dir = fs::temp_directory_path() / fmt::format("lumora-bench-rotate-{}-{}", name, ::getpid());
    fs::create_directories(dir / "photos");
    ::setenv("LUMORA_HOME", (dir / "home").c_str(), 1); // the browse cache lands inside it
    for (std::size_t i = 0; i < jpegs; ++i) {
      const fs::path p = dir / "photos" / fmt::format("IMG_{:05}.jpg", i);
      lumora::exif::testing::write_camera_jpeg(p);
      request.push_back(p.string());
    }
    for (std::size_t i = 0; i < pairs; ++i) {
      const fs::path jpg = dir / "photos" / fmt::format("DSC_{:05}.jpg", i);
      const fs::path raw = dir / "photos" / fmt::format("DSC_{:05}.dng", i);
      lumora::exif::testing::write_camera_jpeg(jpg);
      lumora::testing::write_dng(raw, 8, 6, 1);
      request.push_back(jpg.string());
      raws.push_back(raw.string());
    }
    app.db = lumora::db::DbPool::open(dir / "lumora-local.db");
    // Every photo with a crop, as after a culling session with edits.
    auto w = app.db->writer();
    lumora::db::transaction(w.conn(), [&] {
      for (const std::string& p : request)
        lumora::db::execute(w.conn(),
                            "INSERT INTO photo_crops (file_path, crop_w) VALUES (?1, 0.5)", {p});
    });
  }
  ~Folder() {
    app.db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void forget_sidecars() {
    std::error_code ec;
    for (const std::string& raw : raws)
      fs::remove(fs::path(raw).replace_extension(".xmp"), ec);
  }
};

double ms(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void run(benchmark::State& state, Folder& f) {
  if (!lumora::exif::exiftool_path()) return state.SkipWithError("ExifTool is not installed");
  double classify = 0, reads = 0, writes = 0, transaction = 0, caches = 0;
  std::size_t turned = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.forget_sidecars();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const lumora::rotate::Classified sorted = lumora::rotate::rotate_classify(f.request);
    classify += ms(std::chrono::steady_clock::now() - started);
    const lumora::rotate::RotateOutcome out =
        lumora::rotate::rotate_worker(f.app, sorted.targets, Turn::Right);
    reads += ms(out.times.reads);
    writes += ms(out.times.writes);
    transaction += ms(out.times.transaction);
    caches += ms(out.times.caches);
    turned = out.turned.size();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["files_turned"] = static_cast<double>(turned);
  state.counters["classify_ms"] = classify / n;
  state.counters["reads_ms"] = reads / n;
  state.counters["writes_ms"] = writes / n;
  state.counters["transaction_ms"] = transaction / n;
  state.counters["caches_ms"] = caches / n;
  state.counters["overhead_pct"] =
      writes > 0 ? 100.0 * (classify + reads + transaction + caches) / writes : 0;
  state.counters["goal_pct"] = 10;
}

void BM_RotateCameraJpegs(benchmark::State& state) {
  static Folder f("jpegs", 1'000, 0);
  run(state, f);
}
BENCHMARK(BM_RotateCameraJpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RotateRawJpegPairsWithoutSidecars(benchmark::State& state) {
  static Folder f("pairs", 0, 200);
  run(state, f);
}
BENCHMARK(BM_RotateRawJpegPairsWithoutSidecars)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
