// Re-keying a folder that holds 100,000 photos, with a row for each in every
// per-photo table, between two names and back, while another thread writes a
// rating every few milliseconds as the application's other writers do.
// Goals: ≤ 3 s for the whole re-key, and no write waiting longer than 100 ms
// for the writer meanwhile (the longest single hold of the writer is shown too).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "processing/folder_rekey.hpp"

namespace {

using namespace lumora;

constexpr int kPhotos = 100'000;

std::unique_ptr<db::DbPool> filled_database(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  auto pool = db::DbPool::open(dir / "lumora-local.db");
  pool->with_writer([&](db::Connection& c) {
    c.exec_script(
        "INSERT INTO organizations (id, name) VALUES (1, 'Club');"
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'j', 'J', 1);");
    db::transaction(c, [&] {
      const char* inserts[] = {
          "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)",
          "INSERT INTO photo_focus (file_path, frame_score) VALUES (?1, 0.5)",
          "INSERT INTO photo_index (file_path, mtime, file_size) VALUES (?1, 1, 1)",
          "INSERT INTO photo_crops (file_path) VALUES (?1)",
          "INSERT INTO photo_adjustments (file_path) VALUES (?1)",
          "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES (?1, 'roster', "
          "'7')",
          "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES (?1 || '|1|2', ?1)",
          "INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, model_id, status) "
          "VALUES (?1, 1, 'm', 'done')",
          "INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
      };
      for (const char* sql : inserts) {
        auto stmt = c.prepare(sql);
        for (int i = 0; i < kPhotos; ++i)
          db::execute(stmt, {fmt::format("/srv/shoots/Game/{:03}/IMG_{:06}.CR3", i % 50, i)});
      }
    });
    c.exec_script("ANALYZE;");
  });
  return pool;
}

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_RekeyFolder(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("lumora-bench-folder-{}", ::getpid());
  auto pool = filled_database(dir);
  std::atomic<std::int64_t> longest_hold_ns{0};
  pool->set_writer_release_hook([&](std::chrono::nanoseconds held) {
    if (held.count() > longest_hold_ns) longest_hold_ns = held.count();
  });

  // The other writer: one small write every 5 ms, timing its wait for the writer.
  std::atomic<bool> measuring{false}, done{false};
  std::atomic<std::int64_t> longest_wait_ns{0}, writes{0};
  std::thread other([&] {
    for (int n = 0; !done; ++n) {
      const auto asked = Clock::now();
      {
        auto w = pool->writer();
        const auto waited = Clock::now() - asked;
        db::execute(w.conn(),
                    "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 1) "
                    "ON CONFLICT(file_path) DO UPDATE SET rating = excluded.rating",
                    {fmt::format("/srv/elsewhere/IMG_{:06}.CR3", n % 1000)});
        if (measuring) {
          ++writes;
          if (waited.count() > longest_wait_ns) longest_wait_ns = waited.count();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  bool forward = true;
  double longest_total_ms = 0;
  for (auto _ : state) {
    measuring = true;
    const auto start = Clock::now();
    const auto summary =
        forward ? processing::rekey_folder_data(*pool, "/srv/shoots/Game", "/srv/shoots/Game 2")
                : processing::rekey_folder_data(*pool, "/srv/shoots/Game 2", "/srv/shoots/Game");
    const auto took = Clock::now() - start;
    measuring = false;
    benchmark::DoNotOptimize(summary);
    forward = !forward;
    longest_total_ms = std::max(longest_total_ms, ms(took));
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  done = true;
  other.join();
  state.counters["total_s"] = longest_total_ms / 1000;
  state.counters["total_goal_s"] = 3;
  state.counters["other_write_wait_ms"] = ms(std::chrono::nanoseconds(longest_wait_ns.load()));
  state.counters["wait_goal_ms"] = 100;
  state.counters["other_writes"] = static_cast<double>(writes.load());
  state.counters["writer_held_ms"] = ms(std::chrono::nanoseconds(longest_hold_ns.load()));
  pool.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RekeyFolder)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
