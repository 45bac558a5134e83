// Re-keying a folder that holds 100,000 photos, with a row for each in every
// per-photo table, between two names and back: the time the writer lock is
// held for one re-key. Goal: ≤ 3 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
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

void BM_RekeyFolder(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("lumora-bench-folder-{}", ::getpid());
  auto pool = filled_database(dir);
  std::chrono::nanoseconds longest{0};
  pool->set_writer_release_hook([&](std::chrono::nanoseconds held) {
    if (held > longest) longest = held;
  });
  bool forward = true;
  for (auto _ : state) {
    longest = {};
    const auto summary =
        forward ? processing::rekey_folder_data(*pool, "/srv/shoots/Game", "/srv/shoots/Game 2")
                : processing::rekey_folder_data(*pool, "/srv/shoots/Game 2", "/srv/shoots/Game");
    benchmark::DoNotOptimize(summary);
    forward = !forward;
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
  }
  state.counters["writer_held_s"] = std::chrono::duration<double>(longest).count();
  pool.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RekeyFolder)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
