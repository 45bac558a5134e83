// A backup of a catalog (100,000 photos' rows) with 1,600 previews, and the
// restore staging of that backup, each against the shell's way to the same
// copies in the same run: `sqlite3 .backup` + `cp -r` + `sync` for the backup,
// `cp` + `cp -r` + `sync` for the staging. Every runner starts from a synced
// disk with its sources out of the page cache; the order alternates per
// round. Goal: both at >= 90 % of the shell's speed.
// Usage: bench/run-backup-restore [build dir]   (LUMORA_BENCH_ROUNDS=1 shows each round)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "commands/catalog/restore.hpp"
#include "copy_against_cp.hpp"
#include "db/backup.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "platform/child_process.hpp"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

constexpr int kRows = 100000;
// Also the number each backup and staging must report, so a run that drops previews cannot pass as
// a fast one.
constexpr int kPreviews = 1600;
// An even number, so each side goes first in half of the rounds.
constexpr int kRounds = 6;

// One preview of exactly size bytes that do not compress.
void write_preview(const fs::path& p, std::size_t size, std::uint64_t& x) {
  std::string bytes(size, '\0');
  // Fills whole 8-byte words; the sizes used here are multiples of 1,024, so no zero bytes are
  // left at the end.
  for (std::size_t k = 0; k + 8 <= size; k += 8) {
    // One xorshift step. The state must never be 0, which would stay 0, and it is carried by
    // reference from file to file so that no preview repeats the last one's bytes.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + k, &x, 8);
  }
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// The catalog and preview store one benchmark works on. Each benchmark builds its own before its
// timed loop and removes it at the end.
struct Bed {
  fs::path root, data, store;
  std::unique_ptr<db::DbPool> pool;

  Bed() {
    root = fs::temp_directory_path() / fmt::format("lumora-bench-backup-restore-{}", ::getpid());
    fs::remove_all(root);
    ::setenv("LUMORA_HOME", (root / "home").c_str(), 1);
    data = *platform_data();
    fs::create_directories(data);
    pool = db::DbPool::open(data / "lumora-local.db");
    // Rows about the size of a catalog photo's: its path, names and facts.
    pool->with_writer([](db::Connection& c) {
      db::execute(c, "CREATE TABLE bench_photos (id INTEGER PRIMARY KEY, path TEXT, name TEXT, "
                     "camera TEXT, taken TEXT, facts TEXT)");
      // One transaction around all the rows spares a commit, and its disk flush, for each of them.
      db::immediate_transaction(c, [&] {
        db::Statement insert = c.prepare("INSERT INTO bench_photos (path, name, camera, taken, "
                                         "facts) VALUES (?1, ?2, ?3, ?4, ?5)");
        for (int i = 0; i < kRows; ++i) {
          // SQLite refuses new bindings on a statement that has been stepped and not reset.
          insert.reset();
          // Row 2500 becomes CARD_001/DCIM/005CANON/IMG_02500.CR3: a new card each 2,000 photos
          // and a new folder each 500.
          insert.bind({fmt::format("/media/photo/CARD_{:03}/DCIM/{:03}CANON/IMG_{:05}.CR3",
                                   i / 2000, i / 500, i),
                       fmt::format("IMG_{:05}.CR3", i), "Canon EOS R5",
                       fmt::format("2024-05-{:02}T10:{:02}:{:02}", 1 + i % 28, i % 60, i % 59),
                       fmt::format("{{\"iso\":{},\"f\":2.8,\"lens\":\"RF70-200mm F2.8 L IS USM\","
                                   "\"focal\":{},\"exposure\":\"1/{}\",\"rating\":{}}}",
                                   100 << (i % 6), 70 + i % 130, 250 << (i % 4), i % 6)});
          // Stepping is what runs the insert; it returns no rows, so the body stays empty.
          while (insert.step()) {
          }
        }
      });
      // Moves the rows from the write-ahead log into the main file, the only database file
      // sources() lists. It has to follow the transaction, since SQLite cannot checkpoint inside
      // one.
      c.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    // Previews of 60-300 KB in 16 shard folders, as the store keeps them.
    store = data / "catalog-derivatives";
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < kPreviews; ++i) {
      const fs::path p =
          store / fmt::format("{:02x}", i % 16) / fmt::format("{:06}-preview.jpg", i);
      // The first 16 indexes meet each of the 16 shards once, so the folders exist before later
      // files need them.
      if (i < 16) fs::create_directories(p.parent_path());
      // Sizes run from 60 to 299 KiB; preview 1 gets 60 + 37 = 97 KiB, or 99,328 bytes.
      write_preview(p, std::size_t(60 + (i * 37) % 240) << 10, x);
    }
  }
  ~Bed() {
    // The database is closed before its folder is deleted.
    pool.reset();
    fs::remove_all(root);
  }

  static std::optional<fs::path> platform_data() {
    try {
      return db::resolve_app_data_dir();
    } catch (...) {
      return std::nullopt;
    }
  }

  // The files a backup reads: they are settled before each timed run and summed for the MiB
  // counter.
  std::vector<std::string> sources() const {
    std::vector<std::string> out{(data / "lumora-local.db").string()};
    for (const fs::path& f : db::list_files_recursive(store))
      out.push_back(f.string());
    return out;
  }
};

double megabytes_of(const std::vector<std::string>& files) {
  std::uint64_t bytes = 0;
  for (const std::string& f : files)
    bytes += fs::file_size(f);
  return double(bytes) / double(1 << 20);
}

void sync_all() {
  platform::ChildOptions slow;
  slow.timeout = std::chrono::minutes(10);
  platform::run_child("/bin/sync", {}, slow);
}

// After -c and the script, sh takes the next arguments as $0, $1 and $2, so paths reach the script
// as quoted parameters and are not pasted into its text. A non-zero exit throws, so a broken
// anchor cannot count as a quick one.
void shell(const std::string& script, const std::vector<std::string>& args) {
  platform::ChildOptions slow;
  slow.timeout = std::chrono::minutes(10);
  std::vector<std::string> argv{"-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = platform::run_child("/bin/sh", argv, slow);
  if (r.exit_status != 0) throw std::runtime_error("anchor failed: " + script);
}

// Needs at least one value. For six rounds it averages the third and fourth smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs ours against the anchor for kRounds rounds in alternating order, each
// from a settled disk, and reports both times and ours' share of the
// anchor's speed (median, lowest and highest).
template <class Ours, class Anchor, class Tidy>
void alternate(benchmark::State& state, const std::vector<std::string>& sources, Ours&& ours,
               Anchor&& anchor, Tidy&& tidy) {
  std::vector<double> ours_s, anchor_s, shares;
  for (auto _ : state) {
    // The rounds run inside a single benchmark iteration, so the median and range can be taken
    // over them here.
    for (int round = 0; round < kRounds; ++round) {
      double a = 0, o = 0;
      auto run_anchor = [&] {
        // Settling stays outside the timed call, and both sides get the same treatment.
        bench::settle(sources, {});
        a = bench::seconds_of(anchor);
      };
      auto run_ours = [&] {
        bench::settle(sources, {});
        o = bench::seconds_of(ours);
      };
      if (round % 2 == 0) {
        run_anchor();
        run_ours();
      } else {
        run_ours();
        run_anchor();
      }
      // Both outputs go before the next round, and the sync after it keeps the cost of deleting
      // them out of that round's times.
      tidy();
      sync_all();
      ours_s.push_back(o);
      anchor_s.push_back(a);
      // Speed is the inverse of time: anchor 2 s against ours 2.5 s gives 0.8, and above 1 ours is
      // faster.
      shares.push_back(a / o);
      if (std::getenv("LUMORA_BENCH_ROUNDS"))
        fmt::print(stderr, "round {} ({} first): anchor {:.3f} s, ours {:.3f} s, share {:.3f}\n",
                   round + 1, round % 2 == 0 ? "anchor" : "ours", a, o, a / o);
    }
  }
  state.counters["ours_min_s"] = *std::min_element(ours_s.begin(), ours_s.end());
  state.counters["ours_median_s"] = median(ours_s);
  state.counters["anchor_min_s"] = *std::min_element(anchor_s.begin(), anchor_s.end());
  state.counters["anchor_median_s"] = median(anchor_s);
  // The median of per-round shares, not the ratio of the two medians, so each comparison is
  // between runs made close together.
  state.counters["share"] = median(shares);
  state.counters["share_low"] = *std::min_element(shares.begin(), shares.end());
  state.counters["share_high"] = *std::max_element(shares.begin(), shares.end());
  state.counters["goal"] = bench::kCopyGoal;
}

void BM_BackupAgainstShell(benchmark::State& state) {
  Bed bed;
  const std::vector<std::string> sources = bed.sources();
  state.counters["MiB"] = megabytes_of(sources);
  const fs::path ours_dest = bed.root / "backups-ours";
  const fs::path anchor_dest = bed.root / "backups-anchor";
  const db::BackupHooks hooks;
  alternate(
      state, sources,
      [&] {
        const db::BackupResult r =
            db::write_catalog_backup(*bed.pool, hooks, ours_dest.string(), true);
        if (r.preview_files != kPreviews) state.SkipWithError("not every preview was copied");
      },
      [&] {
        fs::create_directories(anchor_dest / "backup");
        // The destination folder must exist for sqlite3, while Lumora-Previews must not: cp -r
        // would then copy the store into it instead of under that name. The closing sync is part
        // of the anchor's time.
        shell("sqlite3 \"$0\" \".backup '$1/backup/lumora-local.db'\" && cp -r \"$2\" "
              "\"$1/Lumora-Previews\" && sync",
              {(bed.data / "lumora-local.db").string(), anchor_dest.string(), bed.store.string()});
      },
      [&] {
        fs::remove_all(ours_dest);
        fs::remove_all(anchor_dest);
      });
}
BENCHMARK(BM_BackupAgainstShell)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RestoreStagingAgainstShell(benchmark::State& state) {
  Bed bed;
  const fs::path backups = bed.root / "backups";
  // Made once before the rounds; both sides read this same backup.
  const db::BackupResult made = db::write_catalog_backup(*bed.pool, {}, backups.string(), true);
  std::vector<std::string> sources{made.db_file};
  const fs::path mirror = backups / std::string(db::kPreviewMirrorName);
  for (const fs::path& f : db::list_files_recursive(mirror))
    sources.push_back(f.string());
  state.counters["MiB"] = megabytes_of(sources);
  const fs::path anchor_dest = bed.root / "staged-anchor";
  alternate(
      state, sources,
      [&] {
        const RestoreStageResult r = stage_catalog_restore({}, made.dir);
        if (r.preview_files != kPreviews) state.SkipWithError("not every preview was staged");
      },
      [&] {
        fs::create_directories(anchor_dest);
        shell("cp \"$0\" \"$1/restore-pending.db\" && cp -r \"$2\" "
              "\"$1/restore-pending-catalog-derivatives\" && sync",
              {made.db_file, anchor_dest.string(), mirror.string()});
      },
      [&] {
        // Our staging lands in the data folder and has to be discarded there, while the anchor
        // writes to a folder of its own.
        discard_staged_restore(bed.data);
        fs::remove_all(anchor_dest);
      });
}
BENCHMARK(BM_RestoreStagingAgainstShell)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
