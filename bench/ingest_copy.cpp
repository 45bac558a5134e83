// Ingest of 2 GB of camera-like files from one folder to another on the same
// disk, against `cp -r` followed by `sync` of the same files in the same run.
// Goal: ingest (with its ledger rows and fsyncs) at >= 90 % of that throughput.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "copy_against_cp.hpp"
#include "db/pool.hpp"
#include "processing/ingest_engine.hpp"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

constexpr int kFiles = 80;
constexpr std::size_t kFileSize = std::size_t(25) << 20; // 80 x 25 MiB = 2000 MiB

void BM_IngestAgainstCopyAndSync(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / fmt::format("lumora-bench-ingest-{}", ::getpid());
  fs::remove_all(root);
  const fs::path card = root / "card";
  fs::create_directories(card);
  std::vector<std::string> sources, targets;
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < kFiles; ++i) {
    sources.push_back((card / fmt::format("IMG_{:04}.CR3", i)).string());
    targets.push_back(fmt::format("GAME_{:04}.CR3", i));
    bench::write_noise_file(sources.back(), kFileSize, x);
  }
  auto pool = db::DbPool::open(root / "lumora-local.db");
  const double megabytes = double(kFiles) * double(kFileSize) / double(1 << 20);
  int run = 0;
  bench::copy_against_cp(state, root, card, sources, megabytes, "ingest",
                         [&](const fs::path& dest) {
                           processing::IngestRequest r;
                           r.sources = sources;
                           r.target_names = targets;
                           r.dest = dest.string();
                           r.run_id = fmt::format("bench-{}", run++);
                           auto result = processing::ingest_batch(*pool, nullptr, r);
                           benchmark::DoNotOptimize(result);
                           return result.succeeded == static_cast<std::int64_t>(sources.size());
                         });
  pool.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_IngestAgainstCopyAndSync)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
