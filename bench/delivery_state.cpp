// The delivery state of a 2,000-photo listing against a send log of 2,000
// sends of 100 files each and 20,000 renames, as the browse grid asks for it
// after each listing: p50 and p95 of delivery_state_compute (goal: p95 <= 200
// ms), and the first call of the process apart, which reads the whole log.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/delivery.hpp"
#include "db/photo_state.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "ftp/delivery_state.hpp"
#include "ftp/send_records.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

// Builds a throwaway database and photo folder, then times the delivery-state computation over the
// listing and, separately, the send-log and rename reads. Each benchmark constructs its own
// fixture before its timed loop, and the fixture's destructor deletes the folder. Fixtures share
// one fixed folder and wipe it on construction, so two must never be alive at once.
constexpr int kSends = 2000, kFilesPerSend = 100, kRenames = 20000, kListed = 2000;

struct Fixture {
  fs::path dir = fs::temp_directory_path() / "lumora-delivery-bench";
  std::unique_ptr<db::DbPool> pool;
  std::vector<std::string> listing;

  Fixture() {
    fs::remove_all(dir);
    fs::create_directories(dir / "photos");
    pool = db::DbPool::open(dir / "lumora-local.db");
    // The send log, the renames and the listing all take their names from here, so equal numbers
    // give identical path strings.
    auto path = [&](int n) {
      return (dir / "photos" / ("IMG_" + std::to_string(n) + ".JPG")).string();
    };
    auto w = pool->writer();
    // One transaction covers all 22,000 inserts, which saves a commit per row.
    db::transaction(w.conn(), [&] {
      for (int s = 0; s < kSends; ++s) {
        std::vector<ftp::OutcomeRow> rows;
        nlohmann::json files = nlohmann::json::array();
        for (int f = 0; f < kFilesPerSend; ++f) {
          // f * 101 stays below 20,000, so the 100 files of a send are distinct, while different
          // sends overlap: s = 0, f = 37 and s = 101, f = 0 both give 3737.
          const int n = (s * 37 + f * 101) % (kSends * 10);
          files.push_back(path(n));
          // Every tenth file carries the error text, 10 of the 100 in a send.
          rows.push_back({path(n),
                          1000,
                          f % 10 != 0,
                          f % 10 != 0 ? std::nullopt : std::optional<std::string>("550 denied"),
                          {},
                          {},
                          {}});
        }
        // Days run from 01 to 28; s % 28 = 8 is padded to "09" and 9 gives "10".
        const std::string day =
            "2026-01-" + std::string(s % 28 < 9 ? "0" : "") + std::to_string(s % 28 + 1);
        db::execute(
            w.conn(),
            "INSERT INTO ftp_sends (destination_name, destination_host, status, started_at, "
            "finished_at, file_paths_json, outcomes_json) VALUES ('Desk', 'h', 'partial', ?1, "
            "?1, ?2, ?3)",
            {day + " 10:00:00", files.dump(), ftp::outcome_rows_to_json(rows)});
      }
      for (int r = 0; r < kRenames; ++r)
        db::execute(w.conn(),
                    "INSERT INTO path_renames (old_path, new_path, renamed_at) VALUES (?1, ?2, "
                    "'2026-02-01 00:00:00')",
                    {path(r), path(r + kSends * 10)});
    });
    // Listed numbers start at 20,000, above any sent one, so a listed photo links to the log only
    // through a rename: i = 2 lists IMG_20006, formerly IMG_6.
    for (int i = 0; i < kListed; ++i) {
      listing.push_back(path(kSends * 10 + i * 3));
      std::ofstream(listing.back()) << "x";
    }
  }
  ~Fixture() { fs::remove_all(dir); }
};

void BM_DeliveryState(benchmark::State& state) {
  Fixture fx;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto result = ftp::delivery_state_compute(*fx.pool, fx.listing);
    benchmark::DoNotOptimize(result);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // Must be read before the sort, which would put the fastest call in front.
  state.counters["first_ms"] = ms.front();
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  // With 40 samples the index is 40 * 95 / 100 = 38, the second slowest call.
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}
BENCHMARK(BM_DeliveryState)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {
void BM_ReadSendLog(benchmark::State& state) {
  Fixture fx;
  for (auto _ : state)
    benchmark::DoNotOptimize(db::ftp_sends_recent(*fx.pool, INT64_MAX));
}
BENCHMARK(BM_ReadSendLog)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ReadRenames(benchmark::State& state) {
  Fixture fx;
  for (auto _ : state)
    benchmark::DoNotOptimize(db::path_renames_by_old_path(*fx.pool));
}
BENCHMARK(BM_ReadRenames)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
