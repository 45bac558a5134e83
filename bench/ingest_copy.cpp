// Ingest of 2 GB of camera-like files from one folder to another on the same
// disk, against `cp -r` followed by `sync` of the same files in the same run.
// Goal: ingest (with its ledger rows and fsyncs) at >= 90 % of that throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "db/pool.hpp"
#include "platform/child_process.hpp"
#include "processing/ingest_engine.hpp"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

constexpr int kFiles = 80;
constexpr std::size_t kFileSize = std::size_t(25) << 20; // 80 x 25 MiB = 2000 MiB

void write_card(const fs::path& card) {
  fs::create_directories(card);
  std::vector<char> chunk(std::size_t(1) << 20);
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream out(card / fmt::format("IMG_{:04}.CR3", i), std::ios::binary);
    for (std::size_t written = 0; written < kFileSize; written += chunk.size()) {
      for (std::size_t k = 0; k + 8 <= chunk.size(); k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(chunk.data() + k, &x, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IngestAgainstCopyAndSync(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / fmt::format("lumora-bench-ingest-{}", ::getpid());
  fs::remove_all(root);
  const fs::path card = root / "card";
  write_card(card);
  std::vector<std::string> sources, targets;
  for (int i = 0; i < kFiles; ++i) {
    sources.push_back((card / fmt::format("IMG_{:04}.CR3", i)).string());
    targets.push_back(fmt::format("GAME_{:04}.CR3", i));
  }
  auto pool = db::DbPool::open(root / "lumora-local.db");
  platform::ChildOptions slow;
  slow.timeout = std::chrono::minutes(10);
  const double megabytes = double(kFiles) * double(kFileSize) / double(1 << 20);
  double cp_rate = 0, ingest_rate = 0;
  int round = 0;
  for (auto _ : state) {
    const fs::path cp_dest = root / fmt::format("cp-{}", round);
    const fs::path ingest_dest = root / fmt::format("ingest-{}", round++);
    platform::run_child("/bin/sync", {}, slow);
    auto start = std::chrono::steady_clock::now();
    platform::run_child(
        "/bin/sh", {"-c", "cp -r \"$0\" \"$1\" && sync", card.string(), cp_dest.string()}, slow);
    cp_rate = megabytes / seconds_since(start);

    processing::IngestRequest r;
    r.sources = sources;
    r.target_names = targets;
    r.dest = ingest_dest.string();
    r.run_id = fmt::format("bench-{}", round);
    start = std::chrono::steady_clock::now();
    auto result = processing::ingest_batch(*pool, nullptr, r);
    ingest_rate = megabytes / seconds_since(start);
    benchmark::DoNotOptimize(result);
    fs::remove_all(cp_dest);
    fs::remove_all(ingest_dest);
  }
  state.counters["cp_sync_MiB_s"] = cp_rate;
  state.counters["ingest_MiB_s"] = ingest_rate;
  state.counters["ingest_share"] = ingest_rate / cp_rate;
  pool.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_IngestAgainstCopyAndSync)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
