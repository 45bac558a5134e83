// One refresh of the Process page for a job of 2,000 photos, sent through the
// dispatcher as the page sends it: the photo list, the counts and the
// organization's subjects together, then one processing_list_photo_subjects
// per photo, all at once. Reports the wall time of the whole refresh and the
// most command threads the elastic pool held (its cap is 512): the per-photo
// burst is where the time goes, if anywhere. LUMORA_PROCESS_REFRESH_DIR is the
// work folder (made and kept), LUMORA_PROCESS_REFRESH_COUNT the photos (2000).
//
// Measured on a shared 15-core machine (Release, 2,000 photos, a third tagged):
// about 207 ms a refresh, of which about 189 ms is the per-photo burst and
// 17 ms the three listings; the pool reaches its cap of 512 threads. The burst
// of tasks is the cost: a listing of a job's tags in one call would remove it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/register_all.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

struct Fixture {
  std::unique_ptr<AppState> app;
  std::unique_ptr<Dispatcher> dispatcher;
  int photos = 0;
};

Fixture& fixture() {
  static std::unique_ptr<Fixture> made = [] {
    auto f = std::make_unique<Fixture>();
    const char* dir_text = std::getenv("LUMORA_PROCESS_REFRESH_DIR");
    const fs::path dir =
        dir_text ? fs::path(dir_text) : fs::temp_directory_path() / "lumora-process-refresh";
    const char* count_text = std::getenv("LUMORA_PROCESS_REFRESH_COUNT");
    f->photos = count_text ? std::atoi(count_text) : 2000;
    fs::create_directories(dir);
    setenv("LUMORA_HOME", (dir / "home").c_str(), 1);
    fs::remove(dir / "lumora-local.db");
    f->app = std::make_unique<AppState>();
    f->app->db = db::DbPool::open(dir / "lumora-local.db");
    auto w = f->app->db->writer();
    w->exec_script("INSERT INTO organizations (name) VALUES ('North High');"
                   "INSERT INTO jobs (external_id, name, organization_id) VALUES "
                   "('RU-FALL26', 'Fall Soccer', 1);");
    db::transaction(w.conn(), [&] {
      for (int s = 0; s < 120; ++s)
        db::execute(w.conn(),
                    "INSERT INTO subjects (external_id, display_name, organization_id, "
                    "team_or_group) VALUES (?1, ?2, 1, 'Blue')",
                    {fmt::format("P-{}", s), fmt::format("Player {}", s)});
      for (int i = 0; i < f->photos; ++i) {
        db::execute(w.conn(),
                    "INSERT INTO job_photos (job_id, file_path, status) VALUES (1, ?1, ?2)",
                    {fmt::format("/photos/fall/IMG_{:05}.JPG", i),
                     std::string(i % 3 == 0 ? "matched" : "pending")});
        if (i % 3 == 0)
          db::execute(w.conn(), "INSERT INTO photo_subjects (photo_id, subject_id) VALUES (?1, ?2)",
                      {w->last_insert_rowid(), std::int64_t(i % 120 + 1)});
      }
    });
    CommandTable table;
    register_all_commands(table);
    f->dispatcher = std::make_unique<Dispatcher>(*f->app, std::move(table));
    return f;
  }();
  return *made;
}

// Sends the calls at once and waits for every answer; false when one failed.
bool send_all(Dispatcher& d, const std::vector<std::pair<std::string, json>>& calls,
              std::vector<std::string>* answers = nullptr) {
  std::mutex m;
  std::condition_variable done;
  std::size_t left = calls.size();
  bool ok = true;
  if (answers) answers->assign(calls.size(), {});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Call call{calls[i].first, ArgsBody::from_json(calls[i].second), Reply([&, i](Answer a) {
                std::lock_guard lock(m);
                ok = ok && a.ok;
                if (answers) (*answers)[i] = std::move(a.text);
                if (--left == 0) done.notify_one();
              })};
    d.handle(std::move(call));
  }
  std::unique_lock lock(m);
  done.wait(lock, [&] { return left == 0; });
  return ok;
}

void BM_ProcessPageRefresh(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t peak = 0;
  double first_ms = 0, burst_ms = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::atomic<bool> sampling{true};
    std::atomic<std::size_t> seen{0};
    std::thread sampler([&] {
      while (sampling.load()) {
        seen = std::max(seen.load(), f.app->tasks.thread_count());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::vector<std::string> first;
    const auto t0 = Clock::now();
    bool ok = send_all(*f.dispatcher,
                       {{"processing_list_photos", json{{"jobId", 1}}},
                        {"processing_status_counts", json{{"jobId", 1}}},
                        {"subjects_list_by_org", json{{"organizationId", 1}}}},
                       &first);
    const auto t1 = Clock::now();
    std::vector<std::pair<std::string, json>> burst;
    if (ok)
      for (const auto& photo : json::parse(first[0]))
        burst.emplace_back("processing_list_photo_subjects", json{{"photoId", photo["id"]}});
    ok = ok && burst.size() == std::size_t(f.photos) && send_all(*f.dispatcher, burst);
    const auto t2 = Clock::now();
    first_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    burst_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    sampling = false;
    sampler.join();
    // Idle threads stay for seconds, so the count after the burst is its peak too.
    peak = std::max({peak, seen.load(), f.app->tasks.thread_count()});
    if (!ok) {
      state.SkipWithError("a command of the refresh failed");
      break;
    }
  }
  state.counters["photos"] = f.photos;
  state.counters["peak_pool_threads"] = double(peak);
  // Of the wall time: the three listings together, then the per-photo burst.
  state.counters["lists_ms"] = first_ms / double(state.iterations());
  state.counters["burst_ms"] = burst_ms / double(state.iterations());
}
BENCHMARK(BM_ProcessPageRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
