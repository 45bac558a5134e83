// Re-keying a renamed photo's records (rating and focus carries, then every
// per-photo table) against tables of 200,000 rows each, with and without the
// index on job_photos.file_path. Goal: ≤ 2 ms per photo. The drive identity
// is answered by a stand-in, so only the database work is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "platform/volumes.hpp"
#include "processing/path_records.hpp"

namespace {

using namespace lumora;

// Measures moving a photo's records from one path to another. Each run builds a fresh database on
// disk, then times the three record calls for one photo at a time and keeps one sample per photo,
// so the counters show percentiles rather than an average. Rounds are chained: the path a round
// writes is the path the next one reads.
constexpr int kRows = 200'000;
constexpr int kRenamed = 1'000;

// The folder cycles through 40 numbers while the frame number keeps each path unique: 41 gives
// /media/card/DCIM/001EOS/IMG_000041.CR3.
std::string photo_path(int i) {
  return fmt::format("/media/card/DCIM/{:03}EOS/IMG_{:06}.CR3", i % 40, i);
}

std::unique_ptr<db::DbPool> filled_database(const std::filesystem::path& dir, bool with_index) {
  std::filesystem::remove_all(dir);
  auto pool = db::DbPool::open(dir / "lumora-local.db");
  pool->with_writer([&](db::Connection& c) {
    c.exec_script(
        "INSERT INTO organizations (id, name) VALUES (1, 'Club');"
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'j', 'J', 1);");
    // Dropped before the fill, so the load does not maintain the index and ANALYZE sees the schema
    // being measured.
    if (!with_index) c.exec_script("DROP INDEX idx_photos_file_path;");
    // One transaction spans all 1.6 million inserts; otherwise SQLite would commit each row
    // separately.
    db::transaction(c, [&] {
      // Every statement takes the path as its only parameter, so one loop can fill all the tables.
      const char* inserts[] = {
          "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)",
          "INSERT INTO photo_focus (file_path, frame_score) VALUES (?1, 0.5)",
          "INSERT INTO photo_crops (file_path) VALUES (?1)",
          "INSERT INTO photo_adjustments (file_path) VALUES (?1)",
          "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES (?1, 'roster', "
          "'7')",
          "INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
          "INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, model_id, status) "
          "VALUES (?1, 1, 'm', 'done')",
          "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES (?1 || '|1|2', ?1)",
      };
      for (const char* sql : inserts) {
        auto stmt = c.prepare(sql);
        for (int i = 0; i < kRows; ++i)
          db::execute(stmt, {photo_path(i)});
      }
    });
    // Runs after the fill so the planner's statistics describe the full tables.
    c.exec_script("ANALYZE;");
  });
  return pool;
}

void BM_RekeyRenamedPhotos(benchmark::State& state) {
  const bool with_index = state.range(0) != 0;
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("lumora-bench-rekey-{}-{}", ::getpid(), with_index);
  auto pool = filled_database(dir, with_index);
  platform::ScopedVolumeOverride::Facts facts{{}, {"/media"}, {}, false};
  platform::ScopedVolumeOverride::Probes probes;
  probes.uuid_source = [](const platform::MountEntry&) { return std::optional<std::string>("U"); };
  platform::ScopedVolumeOverride volumes(facts, probes);

  std::vector<double> ms;
  int round = 0;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kRenamed; ++i) {
      // A stride of 200 spreads the renamed photos over the whole table, from row 0 to row
      // 199,800.
      const int n = i * (kRows / kRenamed);
      // Round 0 starts from the inserted path; round 1 must start from the .r1 name that round 0
      // left behind.
      const std::string from =
          round == 0 ? photo_path(n) : photo_path(n) + ".r" + std::to_string(round);
      const std::string to = photo_path(n) + ".r" + std::to_string(round + 1);
      auto start = std::chrono::steady_clock::now();
      processing::carry_photo_rating(*pool, processing::CarryMode::Move, from, to);
      processing::carry_photo_focus(*pool, processing::CarryMode::Move, from, to);
      processing::rekey_path_records(*pool, from, to, false);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    ++round;
  }
  // The percentiles index into sorted samples: with 1,000 of them, p50 is element 500 and p95
  // element 950.
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  // The pool is released before its files are deleted.
  pool.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RekeyRenamedPhotos)
    ->ArgName("job_photos_index")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
