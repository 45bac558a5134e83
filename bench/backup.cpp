// The two backup steps whose cost grows with the user's data: the preview
// mirror's pass over an unchanged store (it must find that nothing needs
// copying), and the database snapshot, timed by how long it holds the writer,
// since every writer of the application waits for that long.
// bench/run-backup makes the data under /tmp and prints the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "db/backup.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"

namespace {

namespace fs = std::filesystem;
using std::string;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

fs::path work_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / "lumora-bench-backup";
}

// A store of n small files in 256 shard folders, and its mirror made once;
// both are kept for later runs with the same n.
void make_store(const fs::path& store, const fs::path& mirror, std::uint64_t n) {
  const fs::path marker = store.parent_path() / fmt::format("store-{}.done", n);
  if (fs::exists(marker)) return;
  fs::remove_all(store);
  fs::remove_all(mirror);
  const string bytes(600, 'p');
  for (std::uint64_t i = 0; i < n; ++i) {
    const fs::path p = store / fmt::format("{:02x}", i % 256) / fmt::format("{:08}-thumb.jpg", i);
    if (i < 256) fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Copied after the store was written, so every copy is at least as new.
  fs::copy(store, mirror, fs::copy_options::recursive);
  FILE* f = std::fopen(marker.c_str(), "wb");
  std::fclose(f);
}

void BM_MirrorUnchangedStore(benchmark::State& state) {
  const std::uint64_t n = env_number("LUMORA_BENCH_MIRROR_FILES", 100000);
  const fs::path store = work_dir() / "store";
  const fs::path mirror = work_dir() / "Lumora-Previews";
  make_store(store, mirror, n);
  const lumora::db::BackupHooks hooks;
  for (auto _ : state) {
    const lumora::db::PreviewMirrorResult r = lumora::db::sync_preview_mirror(hooks, store, mirror, std::nullopt);
    if (r.copied != 0 || r.skipped != n || r.removed != 0) {
      state.SkipWithError("the mirror was not current");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["files"] = static_cast<double>(n);
}
BENCHMARK(BM_MirrorUnchangedStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A database of about mb MiB: rows of 64 KiB random blobs (nothing to compress away).
std::unique_ptr<lumora::db::DbPool> open_big_database(const fs::path& path, std::uint64_t mb,
                                                      std::atomic<std::int64_t>& held_ns,
                                                      std::atomic<bool>& timing) {
  const fs::path marker = path.parent_path() / fmt::format("db-{}.done", mb);
  if (!fs::exists(marker)) {
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::remove(path.string() + suffix);
  }
  auto pool = lumora::db::DbPool::open(path);
  pool->set_writer_release_hook([&](std::chrono::nanoseconds held) {
    if (timing.load()) held_ns.store(held.count());
  });
  if (!fs::exists(marker)) {
    std::mt19937_64 rng(7);
    lumora::db::Blob blob(64 * 1024);
    pool->with_writer([&](lumora::db::Connection& c) {
      lumora::db::execute(
          c, "CREATE TABLE IF NOT EXISTS bench_blobs (id INTEGER PRIMARY KEY, b BLOB)");
      lumora::db::immediate_transaction(c, [&] {
        for (std::uint64_t i = 0; i < mb * 16; ++i) {
          for (std::size_t k = 0; k < blob.size(); k += 8) {
            const std::uint64_t v = rng();
            std::memcpy(blob.data() + k, &v, 8);
          }
          lumora::db::execute(c, "INSERT INTO bench_blobs (b) VALUES (?1)", {blob});
        }
      });
      c.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    FILE* f = std::fopen(marker.c_str(), "wb");
    std::fclose(f);
  }
  return pool;
}

void BM_VacuumIntoSnapshot(benchmark::State& state) {
  const std::uint64_t mb = env_number("LUMORA_BENCH_DB_MB", 500);
  const fs::path dir = work_dir() / "db";
  fs::create_directories(dir);
  std::atomic<std::int64_t> held_ns{0};
  std::atomic<bool> timing{false};
  auto pool = open_big_database(dir / "lumora-local.db", mb, held_ns, timing);
  const fs::path snapshot = work_dir() / "snapshot" / "lumora-local.db";
  fs::create_directories(snapshot.parent_path());
  double held_sum_ms = 0, held_max_ms = 0;
  std::uint64_t snapshot_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(snapshot);
    state.ResumeTiming();
    timing = true;
    lumora::db::vacuum_into(*pool, snapshot);
    timing = false;
    const double held_ms = static_cast<double>(held_ns.load()) / 1e6;
    held_sum_ms += held_ms;
    held_max_ms = std::max(held_max_ms, held_ms);
    snapshot_bytes = fs::file_size(snapshot);
  }
  fs::remove(snapshot);
  state.counters["writer_held_ms_mean"] = held_sum_ms / static_cast<double>(state.iterations());
  state.counters["writer_held_ms_max"] = held_max_ms;
  state.counters["snapshot_mib"] = static_cast<double>(snapshot_bytes) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snapshot_bytes));
}
BENCHMARK(BM_VacuumIntoSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
