// The detection job's own overhead: photos per second of a 200-photo job
// (storage, scheduling, events) against the bare pipeline run six-wide over
// the same photos without storage, in the same process. The job should stay
// within 10 % of the bare run: BM_JobAgainstBarePipeline alternates the two and
// prints job_vs_bare (goal ≥ 0.90). The job's follow-up (the grown-references
// trial on the task pool) is awaited outside the timing after each run, so it
// never runs beside the next one nor outlives the database; its time is shown
// as followup_ms. bench/run-detect-job makes the photos (faces painted where
// the blob-finding test detector finds them) and the models.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/user_file.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "face/local/loader.hpp"
#include "face/local/pipeline.hpp"
#include "lib/app_state.hpp"
#include "processing/detect.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

constexpr std::size_t kJobPhotos = 200;

struct Inputs {
  std::vector<fs::path> photos; // kJobPhotos files
  fs::path models, runtime, headshot;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    const char* dir = std::getenv("LUMORA_DETECT_BENCH_DIR");
    const char* models = std::getenv("LUMORA_DETECT_BENCH_MODELS");
    const char* runtime = std::getenv("LUMORA_DETECT_BENCH_RUNTIME");
    if (!dir || !models || !runtime)
      throw std::runtime_error("run through bench/run-detect-job (LUMORA_DETECT_BENCH_* unset)");
    Inputs i{{}, models, runtime, fs::path(dir) / "headshot.png"};
    for (const auto& e : fs::directory_iterator(fs::path(dir) / "photos"))
      i.photos.push_back(e.path());
    std::sort(i.photos.begin(), i.photos.end());
    if (i.photos.size() != kJobPhotos) throw std::runtime_error("expected 200 prepared photos");
    return i;
  }();
  return in;
}

std::unique_ptr<face::LocalEngine> engine() {
  return face::load_local_engine({inputs().models, inputs().runtime});
}

using Clock = std::chrono::steady_clock;

void bare_pipeline(face::LocalEngine& eng) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < processing::kDetectPhotosInFlight; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < inputs().photos.size();) {
        const std::string bytes = read_user_file(inputs().photos[i], 1ull << 30);
        benchmark::DoNotOptimize(face::run_local_detect(
            eng, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, false,
            inputs().photos[i]));
      }
    });
  for (auto& w : workers)
    w.join();
}

void BM_BarePipelineSixWide(benchmark::State& state) {
  auto eng = engine();
  for (auto _ : state)
    bare_pipeline(*eng);
  state.SetItemsProcessed(state.iterations() * kJobPhotos);
}

// A database with one subject (the headshot's face as its reference), one job
// of the prepared photos, and the engine; answers the job's id.
std::int64_t set_up_job(AppState& app, const fs::path& home) {
  fs::create_directories(home);
  app.db = db::DbPool::open(home / "lumora-local.db");
  app.engine = engine();
  auto w = app.db->writer();
  auto& c = w.conn();
  db::execute(c, "INSERT INTO organizations (name) VALUES ('Bench')");
  const std::int64_t org = c.last_insert_rowid();
  db::execute(c,
              "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
              "('a', 'A', ?1)",
              {org});
  const std::int64_t subject = c.last_insert_rowid();
  db::execute(c, "INSERT INTO jobs (external_id, name, organization_id) VALUES ('j', 'J', ?1)",
              {org});
  const std::int64_t job = c.last_insert_rowid();
  db::execute(c,
              "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (?1, ?2, "
              "'a')",
              {job, subject});
  const auto best = face::embed_best_face(*app.engine, inputs().headshot);
  if (!best) throw std::runtime_error("the headshot has no face");
  db::execute(c,
              "INSERT INTO face_embeddings (subject_id, embedding, model_version) VALUES "
              "(?1, ?2, ?3)",
              {subject, db::Blob(best->blob), std::string(app.engine->model_version())});
  for (const fs::path& photo : inputs().photos)
    db::execute(c, "INSERT INTO job_photos (job_id, file_path) VALUES (?1, ?2)",
                {job, photo.string()});
  return job;
}

// Ends what the job left on the task pool before the database goes.
void tear_down(AppState& app, const fs::path& home) {
  app.tasks.stop();
  app.db.reset();
  fs::remove_all(home);
}

fs::path bench_home(std::string_view name) {
  return fs::temp_directory_path() /
         ("lumora-detect-bench-" + std::string(name) + "-" + std::to_string(getpid()));
}

void BM_DetectJob(benchmark::State& state) {
  const fs::path home = bench_home("job");
  AppState app;
  const std::int64_t job = set_up_job(app, home);
  Clock::duration followup{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(processing::detect_job_run(app, job, true));
    state.PauseTiming();
    const auto start = Clock::now();
    app.tasks.wait_idle();
    followup += Clock::now() - start;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kJobPhotos);
  state.counters["followup_ms"] =
      std::chrono::duration<double, std::milli>(followup).count() / state.iterations();
  tear_down(app, home);
}

// The job and the bare pipeline in turn, each first every other round, on the
// same engine: photos per second of the job over those of the bare run.
void BM_JobAgainstBarePipeline(benchmark::State& state) {
  const fs::path home = bench_home("ratio");
  AppState app;
  const std::int64_t job = set_up_job(app, home);
  Clock::duration job_time{}, bare_time{}, followup{};
  bool job_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if ((turn == 0) == job_first) {
        benchmark::DoNotOptimize(processing::detect_job_run(app, job, true));
        job_time += Clock::now() - start;
        const auto waited = Clock::now();
        app.tasks.wait_idle();
        followup += Clock::now() - waited;
      } else {
        bare_pipeline(*app.engine);
        bare_time += Clock::now() - start;
      }
    }
    job_first = !job_first;
  }
  const double job_s = std::chrono::duration<double>(job_time).count();
  const double bare_s = std::chrono::duration<double>(bare_time).count();
  state.counters["job_photos_per_s"] = state.iterations() * kJobPhotos / job_s;
  state.counters["bare_photos_per_s"] = state.iterations() * kJobPhotos / bare_s;
  state.counters["job_vs_bare"] = bare_s / job_s;
  state.counters["goal"] = 0.90;
  state.counters["followup_ms"] =
      std::chrono::duration<double, std::milli>(followup).count() / state.iterations();
  tear_down(app, home);
}

BENCHMARK(BM_BarePipelineSixWide)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DetectJob)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JobAgainstBarePipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

} // namespace
