#pragma once
// The anchor of the copy benchmarks: `cp -r` + `sync` of the same files,
// timed against one of the engine's runs in the same process. Both runners
// start from a synced disk with the sources and the other's copies out of the
// page cache, and the order alternates (A B, B A, ...), so neither one reads
// what the other left warm or works beside the other's pages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/child_process.hpp"

namespace lumora::bench {

namespace fs = std::filesystem;

constexpr double kCopyGoal = 0.90;
constexpr int kCopyRounds = 6;

// One file of pseudo-random bytes (incompressible, like camera data).
inline void write_noise_file(const fs::path& p, std::size_t size, std::uint64_t& x) {
  std::vector<char> chunk(std::size_t(1) << 20);
  std::ofstream out(p, std::ios::binary);
  for (std::size_t written = 0; written < size; written += chunk.size()) {
    for (std::size_t k = 0; k + 8 <= chunk.size(); k += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(chunk.data() + k, &x, 8);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

// Writes back every dirty page, then takes the sources and every file under
// `copies` out of the page cache (clean pages only go, hence the sync first);
// no root needed.
inline void settle(const std::vector<std::string>& sources, const std::vector<fs::path>& copies) {
  platform::ChildOptions slow;
  slow.timeout = std::chrono::minutes(10);
  platform::run_child("/bin/sync", {}, slow);
  std::vector<std::string> files = sources;
  for (const fs::path& folder : copies) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      if (e.is_regular_file()) files.push_back(e.path().string());
  }
  for (const std::string& s : files) {
    const int fd = ::open(s.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

inline double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `engine(dest)` against `cp -r folder dest && sync` for kCopyRounds
// rounds in alternating order and reports both rates and the engine's share
// (median of the rounds, with the lowest and highest beside it).
inline void copy_against_cp(benchmark::State& state, const fs::path& root, const fs::path& folder,
                            const std::vector<std::string>& sources, double megabytes,
                            const std::string& label,
                            const std::function<bool(const fs::path&)>& engine) {
  platform::ChildOptions slow;
  slow.timeout = std::chrono::minutes(10);
  std::vector<double> shares, cp_times, engine_times;
  double cp_total = 0, engine_total = 0;
  for (auto _ : state) {
    for (int round = 0; round < kCopyRounds; ++round) {
      const fs::path cp_dest = root / fmt::format("cp-{}", round);
      const fs::path engine_dest = root / fmt::format("engine-{}", round);
      double cp_seconds = 0, engine_seconds = 0;
      auto cp = [&] {
        settle(sources, {engine_dest});
        cp_seconds = seconds_of([&] {
          platform::run_child(
              "/bin/sh", {"-c", "cp -r \"$0\" \"$1\" && sync", folder.string(), cp_dest.string()},
              slow);
        });
      };
      auto ours = [&] {
        settle(sources, {cp_dest});
        bool whole = true;
        engine_seconds = seconds_of([&] { whole = engine(engine_dest); });
        if (!whole) state.SkipWithError("not every file arrived");
      };
      if (round % 2 == 0) {
        cp();
        ours();
      } else {
        ours();
        cp();
      }
      cp_total += cp_seconds;
      engine_total += engine_seconds;
      cp_times.push_back(cp_seconds);
      engine_times.push_back(engine_seconds);
      shares.push_back(cp_seconds / engine_seconds);
      if (std::getenv("LUMORA_BENCH_ROUNDS"))
        fmt::print(stderr, "round {} ({} first): cp+sync {:.2f} s, {} {:.2f} s, share {:.3f}\n",
                   round + 1, round % 2 == 0 ? "cp" : label, cp_seconds, label, engine_seconds,
                   cp_seconds / engine_seconds);
      // Deleting on a drive mounted with discard keeps it busy for a while:
      // both copies go between rounds, never between the two runners.
      fs::remove_all(cp_dest);
      fs::remove_all(engine_dest);
      platform::run_child("/bin/sync", {}, slow);
    }
  }
  std::sort(shares.begin(), shares.end());
  std::sort(cp_times.begin(), cp_times.end());
  std::sort(engine_times.begin(), engine_times.end());
  const std::size_t n = shares.size();
  auto median = [n](const std::vector<double>& v) {
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  state.counters["cp_min_s"] = cp_times.front();
  state.counters["cp_median_s"] = median(cp_times);
  state.counters[label + "_min_s"] = engine_times.front();
  state.counters[label + "_median_s"] = median(engine_times);
  state.counters["cp_sync_MiB_s"] = megabytes * double(n) / cp_total;
  state.counters[label + "_MiB_s"] = megabytes * double(n) / engine_total;
  state.counters[label + "_share"] = median(shares);
  state.counters["share_low"] = shares.front();
  state.counters["share_high"] = shares.back();
  state.counters["goal"] = kCopyGoal;
}

} // namespace lumora::bench
