// A copy of 2 GB of camera-like files (RAW and JPEG sizes) from one folder to
// another on the same disk with transfer_batch, against `cp -r` followed by
// `sync` of the same files in the same run. Goal: the transfer (each copy
// synced before it is named, the folder synced after) at >= 90 % of that
// throughput.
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
  std::vector<char> chunk(std::size_t(1) << 20);
  std::uint64_t x = 88172645463325252ull;
  for (const Kind& kind : kKinds) {
    for (int i = 0; i < kind.count; ++i) {
      const fs::path p = folder / fmt::format("IMG_{:04}.{}", i, kind.extension);
      std::ofstream out(p, std::ios::binary);
      for (std::size_t written = 0; written < kind.size; written += chunk.size()) {
        for (std::size_t k = 0; k + 8 <= chunk.size(); k += 8) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          std::memcpy(chunk.data() + k, &x, 8);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
      sources.push_back(p.string());
      megabytes += double(kind.size) / double(1 << 20);
    }
  }
  return sources;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TransferAgainstCopyAndSync(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / fmt::format("lumora-bench-transfer-{}", ::getpid());
  fs::remove_all(root);
  const fs::path shoot = root / "shoot";
  double megabytes = 0;
  const std::vector<std::string> sources = write_shoot(shoot, megabytes);
  auto pool = db::DbPool::open(root / "lumora-local.db");
  platform::ChildOptions slow;
  slow.timeout = std::chrono::minutes(10);
  double cp_rate = 0, transfer_rate = 0;
  int round = 0;
  for (auto _ : state) {
    const fs::path cp_dest = root / fmt::format("cp-{}", round);
    const fs::path transfer_dest = root / fmt::format("transfer-{}", round++);
    platform::run_child("/bin/sync", {}, slow);
    auto start = std::chrono::steady_clock::now();
    platform::run_child(
        "/bin/sh", {"-c", "cp -r \"$0\" \"$1\" && sync", shoot.string(), cp_dest.string()}, slow);
    cp_rate = megabytes / seconds_since(start);

    processing::TransferRequest r;
    r.sources = sources;
    r.destination = transfer_dest.string();
    platform::run_child("/bin/sync", {}, slow);
    start = std::chrono::steady_clock::now();
    auto result = processing::transfer_batch(*pool, r);
    transfer_rate = megabytes / seconds_since(start);
    if (result.succeeded != static_cast<std::int64_t>(sources.size()))
      state.SkipWithError("not every file arrived");
    benchmark::DoNotOptimize(result);
    fs::remove_all(cp_dest);
    fs::remove_all(transfer_dest);
  }
  state.counters["cp_sync_MiB_s"] = cp_rate;
  state.counters["transfer_MiB_s"] = transfer_rate;
  state.counters["transfer_share"] = transfer_rate / cp_rate;
  pool.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_TransferAgainstCopyAndSync)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
