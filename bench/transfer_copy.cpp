// A copy of 2 GB of camera-like files (RAW and JPEG sizes) from one folder to
// another on the same disk with transfer_batch, against `cp -r` followed by
// `sync` of the same files in the same run. Goal: the transfer (each copy
// synced before it is named) at >= 90 % of that throughput.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "copy_against_cp.hpp"
#include "db/pool.hpp"
#include "processing/transfer_engine.hpp"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

struct Kind {
  const char* extension;
  int count;
  std::size_t size;
};
// 60 x 25 MiB RAW + 64 x 8 MiB JPEG = 2012 MiB.
constexpr Kind kKinds[] = {{"CR3", 60, std::size_t(25) << 20}, {"JPG", 64, std::size_t(8) << 20}};

std::vector<std::string> write_shoot(const fs::path& folder, double& megabytes) {
  fs::create_directories(folder);
  std::vector<std::string> sources;
  std::uint64_t x = 88172645463325252ull;
  for (const Kind& kind : kKinds) {
    for (int i = 0; i < kind.count; ++i) {
      const fs::path p = folder / fmt::format("IMG_{:04}.{}", i, kind.extension);
      bench::write_noise_file(p, kind.size, x);
      sources.push_back(p.string());
      megabytes += double(kind.size) / double(1 << 20);
    }
  }
  return sources;
}

void BM_TransferAgainstCopyAndSync(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / fmt::format("lumora-bench-transfer-{}", ::getpid());
  fs::remove_all(root);
  const fs::path shoot = root / "shoot";
  double megabytes = 0;
  const std::vector<std::string> sources = write_shoot(shoot, megabytes);
  auto pool = db::DbPool::open(root / "lumora-local.db");
  bench::copy_against_cp(state, root, shoot, sources, megabytes, "transfer",
                         [&](const fs::path& dest) {
                           processing::TransferRequest r;
                           r.sources = sources;
                           r.destination = dest.string();
                           auto result = processing::transfer_batch(*pool, r);
                           benchmark::DoNotOptimize(result);
                           return result.succeeded == static_cast<std::int64_t>(sources.size());
                         });
  pool.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_TransferAgainstCopyAndSync)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
