// The phone server under twelve phones at once: each fetches thumbnails of a
// catalog of 20,000 assets (30 KB JPEG files, as the catalog stores them) and
// now and then /ping, over loopback, one connection per request as the phone
// does. Requests per second and the latency of both, with the token check and
// the statistics lock on every request's path.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/stats.hpp"
#include "commands/catalog_sync/token.hpp"
#include "db/catalog.hpp"
#include "db/query.hpp"
#include "fake_keyring.hpp"
#include "lib/app_state.hpp"
#include "secrets/secrets.hpp"
#include "sync_loopback.hpp"
#include "temp_home.hpp"

namespace {

using namespace lumora;
using Clock = std::chrono::steady_clock;
constexpr int kAssets = 20'000;
constexpr std::size_t kThumbBytes = 30 * 1024;
constexpr int kPhones = 12;
constexpr int kRequestsPerPhone = 2'000;

// Sorts the caller's vector in place and picks the element at p times the size, rounded down: the
// median of 21,600 values is index 10,800. The clamp keeps p = 1 inside the vector, and an empty
// one gives 0.
double percentile_ms(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

void BM_TwelvePhonesFetchThumbnails(benchmark::State& state) {
  testing::TempHome home;
  const std::string token = bench::pair_for_bench(home.path());

  AppState app;
  app.db = db::DbPool::open(home / "lumora-local.db");
  std::filesystem::create_directories(home / "store");
  // A fixed seed writes the same file contents on every run.
  std::mt19937 rng(7);
  {
    auto w = app.db->writer();
    // One transaction around all 20,000 assets spares a commit for each.
    db::execute(w.conn(), "BEGIN");
    std::string jpeg(kThumbBytes, '\0');
    for (int i = 1; i <= kAssets; ++i) {
      for (auto& c : jpeg)
        c = static_cast<char>(rng());
      // The two bytes that begin a JPEG. The rest stays noise, so these are files to send, not
      // pictures to decode.
      jpeg[0] = '\xFF', jpeg[1] = '\xD8';
      const auto path = home / "store" / fmt::format("{:05}-t.jpg", i);
      std::ofstream(path, std::ios::binary) << jpeg;
      // Requests below ask for ids 1 to kAssets, so this relies on a fresh catalog numbering its
      // assets from 1.
      const auto id = db::cat_asset_insert(w.conn(), fmt::format("h{}", i), std::nullopt);
      db::cat_derivative_upsert(w.conn(), id, "thumb", path.string(), kThumbBytes, 512, 80);
    }
    db::execute(w.conn(), "COMMIT");
  }

  const int port = bench::serve_sync_on_loopback(app);

  std::mutex lock;
  std::vector<double> thumb_ms, ping_ms;
  std::atomic<int> failures{0};
  double seconds = 0;
  for (auto _ : state) {
    // The percentiles therefore describe the last iteration, while seconds and failures add up
    // over all of them.
    thumb_ms.clear();
    ping_ms.clear();
    const auto began = Clock::now();
    std::vector<std::thread> phones;
    for (int p = 0; p < kPhones; ++p)
      phones.emplace_back([&, p] {
        // Seeded by the phone's number: phones ask for different sequences, and each repeats its
        // own in every iteration.
        std::mt19937 pick(p);
        std::uniform_int_distribution<int> asset(1, kAssets);
        // Each thread collects its own times and takes the shared lock once, after its last
        // request, so the phones don't wait for each other while being timed.
        std::vector<double> thumbs, pings;
        const httplib::Headers headers{{"x-catalog-token", token}};
        for (int i = 0; i < kRequestsPerPhone; ++i) {
          // Every tenth request is a ping, which makes 200 pings and 1,800 thumbnails per phone.
          const bool ping = i % 10 == 9;
          const std::string target = ping ? "/ping" : fmt::format("/thumb/{}", asset(pick));
          // A new client for each request means that the measured time includes opening the
          // connection.
          httplib::Client client("127.0.0.1", port);
          const auto t0 = Clock::now();
          auto r = client.Get(target.c_str(), headers);
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          // A thumbnail must also have the full size, so a short body counts as a failure. Failed
          // requests still add their time, but any failure marks the whole benchmark as an error
          // below.
          if (!r || r->status != 200 || (!ping && r->body.size() != kThumbBytes)) ++failures;
          (ping ? pings : thumbs).push_back(ms);
        }
        std::lock_guard hold(lock);
        thumb_ms.insert(thumb_ms.end(), thumbs.begin(), thumbs.end());
        ping_ms.insert(ping_ms.end(), pings.begin(), pings.end());
      });
    for (auto& t : phones)
      t.join();
    seconds += std::chrono::duration<double>(Clock::now() - began).count();
  }
  // The server works on the app and its database, so it is stopped before they go out of scope.
  catalog_sync::catalog_sync_shutdown();
  if (failures > 0) state.SkipWithError(fmt::format("{} requests failed", failures.load()).c_str());
  // 12 phones, 2,000 requests and 3 iterations make 72,000, divided by the wall time summed over
  // the same iterations.
  const double requests = double(kPhones) * kRequestsPerPhone * double(state.iterations());
  state.counters["requests_per_s"] = requests / seconds;
  state.counters["thumb_p50_ms"] = percentile_ms(thumb_ms, 0.50);
  state.counters["thumb_p99_ms"] = percentile_ms(thumb_ms, 0.99);
  state.counters["ping_p50_ms"] = percentile_ms(ping_ms, 0.50);
  state.counters["ping_p99_ms"] = percentile_ms(ping_ms, 0.99);
  // The server's own count, to set beside the number of requests sent.
  state.counters["recorded"] = double(catalog_sync::sync_stats().total_requests);
  secrets::testing::reset();
}
BENCHMARK(BM_TwelvePhonesFetchThumbnails)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
