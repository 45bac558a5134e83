// ingest_ledger_lookup of a 5,000-frame card against a ledger of 200,000 rows
// whose copies lie on one mounted drive, half of the card's copies present and
// half gone: wall time of one lookup (goal: under 0.5 s). The rows the lookup
// prunes are put back between iterations, outside the timing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "commands/ingest/ingest.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "platform/volumes.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::ingest_commands::FrameQuery;

// Times lookup_frames against a ledger that setup() fills once, on its first call, and that then
// serves every iteration. Row i and frame i are tied by number alone: key_of and copy_of build the
// row's texts from i, and the frame list repeats the same name, capture time and 1000 + i. Even
// frames have a file at their copy's path, odd ones only the row. restore_gone has to follow each
// lookup, or later iterations would meet a smaller ledger and do less work.
constexpr std::size_t kFrames = 5000;
constexpr std::size_t kRows = 200000;
constexpr std::int64_t kCapture = 1714979289;

struct Setup {
  fs::path root;
  fs::path drive;
  std::unique_ptr<lumora::db::DbPool> pool;
  std::vector<FrameQuery> frames;
  std::unique_ptr<lumora::platform::ScopedVolumeOverride> volumes;

  // Closes the database before its folder is deleted. The error_code form of remove_all reports a
  // failed delete there instead of throwing out of the destructor.
  ~Setup() {
    pool.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::string copy_of(std::size_t i) const {
    return (drive / "2024" / fmt::format("GAME_{:06}.JPG", i)).string();
  }
  // The name is in lower case here but in upper case in the frame. Number 7 gives
  // img_000007.jpg|1714979296|1007.
  std::string key_of(std::size_t i) const {
    return fmt::format("img_{:06}.jpg|{}|{}", i, kCapture + static_cast<std::int64_t>(i), 1000 + i);
  }
  // Rows of the card's gone copies, as the lookup before this one found them.
  void restore_gone() {
    pool->with_writer([&](lumora::db::Connection& c) {
      lumora::db::transaction(c, [&] {
        lumora::db::Statement put = c.prepare(
            "INSERT OR IGNORE INTO ingest_ledger (frame_key, dest_path, dest_volume_uuid, "
            "run_id) VALUES (?1, ?2, 'AAAA-1111', 'bench')");
        // Odd numbers from 1 to 4999, the 2,500 frames for which setup() writes no file. Both
        // loops must keep the same split.
        for (std::size_t i = 1; i < kFrames; i += 2)
          lumora::db::execute(put, {key_of(i), copy_of(i)});
      });
    });
  }
};

Setup& setup() {
  static const std::unique_ptr<Setup> made = [] {
    auto s = std::make_unique<Setup>();
    s->root = fs::temp_directory_path() / fmt::format("lumora-bench-ledger-{}", ::getpid());
    const fs::path media = s->root / "media" / "ann";
    s->drive = media / "WORK";
    fs::create_directories(s->drive / "2024");
    lumora::platform::MountEntry m;
    m.mount_point = s->drive.string();
    m.source = "/dev/sdb1";
    lumora::platform::ScopedVolumeOverride::Probes probes;
    // Has to return the id that the inserted rows carry as dest_volume_uuid, since that is what
    // ties them to this mount.
    probes.uuid_source = [](const lumora::platform::MountEntry&) {
      return std::optional<std::string>("AAAA-1111");
    };
    s->volumes = std::make_unique<lumora::platform::ScopedVolumeOverride>(
        lumora::platform::ScopedVolumeOverride::Facts{{{m}}, {media}, {}, false}, probes);
    s->pool = lumora::db::DbPool::open(s->root / "lumora-local.db");
    s->pool->with_writer([&](lumora::db::Connection& c) {
      lumora::db::transaction(c, [&] {
        lumora::db::Statement put =
            c.prepare("INSERT INTO ingest_ledger (frame_key, dest_path, dest_volume_uuid, run_id) "
                      "VALUES (?1, ?2, 'AAAA-1111', 'bench')");
        for (std::size_t i = 0; i < kRows; ++i)
          lumora::db::execute(put, {s->key_of(i), s->copy_of(i)});
      });
    });
    for (std::size_t i = 0; i < kFrames; ++i) {
      // The temporary stream closes at the end of the statement, so the one-byte copy is complete
      // before the first lookup.
      if (i % 2 == 0) std::ofstream(s->copy_of(i)).put('x');
      s->frames.push_back({fmt::format("IMG_{:06}.JPG", i), 1000 + i, std::nullopt,
                           kCapture + static_cast<std::int64_t>(i)});
    }
    return s;
  }();
  return *made;
}

void BM_LedgerLookupOfACard(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::ingest_commands::lookup_frames(*s.pool, s.frames));
    state.PauseTiming();
    s.restore_gone();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_LedgerLookupOfACard)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
