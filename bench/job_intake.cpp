// Job intake of a 5,000-file folder tree with a warm file-system cache: files
// per second through processing_scan_folder, and how long its storing loop
// holds the writer lock, which a detection job storing a photo waits for.
// The tree, the database and the job are made here in a temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/args.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 5000;
constexpr int kFolders = 50;

struct Bed {
  fs::path root;
  lumora::AppState app;
  lumora::CommandTable table;
  std::int64_t job_id = 0;
  std::chrono::nanoseconds longest{0}; // the longest writer hold since the last reset

  Bed() {
    root = fs::temp_directory_path() / fmt::format("lumora-bench-intake-{}", ::getpid());
    fs::remove_all(root);
    const std::string body(96 * 1024, 'x'); // more than the hash's 64 KiB sample
    for (int i = 0; i < kFiles; ++i) {
      const fs::path dir = root / "shoot" / fmt::format("card{:02}", i % kFolders);
      fs::create_directories(dir);
      std::ofstream(dir / fmt::format("DSC_{:05}.JPG", i), std::ios::binary) << i << body;
    }
    app.db = lumora::db::DbPool::open(root / "lumora-local.db");
    app.db->set_writer_release_hook(
        [this](std::chrono::nanoseconds held) { longest = std::max(longest, held); });
    app.db->with_writer([&](lumora::db::Connection& c) {
      lumora::db::execute(c, "INSERT INTO organizations (name) VALUES ('Club')");
      lumora::db::execute(c, "INSERT INTO jobs (external_id, name, organization_id) VALUES "
                             "('J', 'J', 1)");
      job_id = c.last_insert_rowid();
    });
    lumora::processing::register_job_photos(table);
  }
  ~Bed() {
    app.db.reset();
    fs::remove_all(root);
  }

  void scan() {
    const lumora::json args{
        {"jobId", job_id}, {"folder", (root / "shoot").string()}, {"recursive", true}};
    (*table.find("processing_scan_folder"))(
        app, lumora::Args("processing_scan_folder", lumora::ArgsBody::from_json(args)));
  }
  void clear() {
    app.db->with_writer(
        [](lumora::db::Connection& c) { lumora::db::execute(c, "DELETE FROM job_photos"); });
  }
};

// Every file new: the storing loop inserts all of them.
void BM_IntakeNewFolderTree(benchmark::State& state) {
  Bed bed;
  bed.scan(); // warms the cache
  for (auto _ : state) {
    state.PauseTiming();
    bed.clear();
    bed.longest = {};
    state.ResumeTiming();
    bed.scan();
  }
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(kFiles),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  state.counters["writer_held_ms"] = std::chrono::duration<double, std::milli>(bed.longest).count();
}
BENCHMARK(BM_IntakeNewFolderTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A rescan: every file already in the job, only lookups under the lock.
void BM_IntakeRescan(benchmark::State& state) {
  Bed bed;
  bed.scan();
  bed.longest = {};
  for (auto _ : state)
    bed.scan();
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(kFiles),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  state.counters["writer_held_ms"] = std::chrono::duration<double, std::milli>(bed.longest).count();
}
BENCHMARK(BM_IntakeRescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
