// The derivative store's two long tasks: rendering 2,000 previews again from
// camera JPEGs on the catalog's worker threads, and moving a store of 20,000
// files, timed beside `cp -a` of the same folder. bench/run-catalog-store
// makes the camera JPEGs and prints the rates with decode-and-fit's one-thread rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/catalog.hpp"
#include "db/derivative_store.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "processing/catalog/ingest.hpp"
#include "processing/catalog/regenerate.hpp"
#include "processing/catalog/store_move.hpp"
#include "processing/catalog/volume_identity.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace cat = lumora::processing::catalog;
using std::string;

constexpr int kAssets = 2000;
// Counts files, not assets: a thumb and a preview each for 10,000 assets, about 491 MB in all at
// 24,576 bytes a file.
constexpr int kStoreFiles = 20000;
constexpr std::size_t kStoreFileBytes = 24 * 1024;

// Two hex digits and 62 decimal ones make the 64 characters of a hash. The prefix spreads files
// over 256 folders and the full number keeps hashes distinct: 300 gives "2c", then zeros ending in
// 300.
string fake_hash(int i) { return fmt::format("{:02x}{:062d}", i % 256, i); }

// The home is declared before the app, so it is destroyed after it, and the database inside the
// folder isn't outlived by its user.
struct Catalog {
  lumora::testing::TempHome home;
  lumora::AppState app;
  Catalog() { app.db = lumora::db::DbPool::open(home / "lumora-local.db"); }
};

// kAssets assets whose copies are links to the camera JPEGs, on the drive
// that holds the temporary home.
std::unique_ptr<Catalog> regenerate_catalog(const fs::path& jpegs) {
  auto c = std::make_unique<Catalog>();
  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(jpegs))
    if (e.path().extension() == ".jpg") sources.push_back(e.path());
  // Directory order is unspecified; sorting gives each asset the same source photo on every run
  // over the same folder.
  std::sort(sources.begin(), sources.end());
  // A null result tells the caller that there was nothing to link, and it also keeps the modulo
  // below from dividing by zero.
  if (sources.empty()) return nullptr;
  const fs::path card = c->home / "card";
  fs::create_directories(card);
  const string mount = cat::catalog_volume_root(card);
  const cat::VolumeInfo info = cat::catalog_volume_info(mount);
  auto w = c->app.db->writer();
  lumora::db::immediate_transaction(w.conn(), [&] {
    const auto volume = lumora::db::cat_volume_upsert(w.conn(), info.volume_uuid, info.label,
                                                      info.mount_path, info.total_bytes);
    for (int i = 0; i < kAssets; ++i) {
      const fs::path file = card / fmt::format("IMG_{:04d}.jpg", i);
      std::error_code ec;
      // A hard link can't cross file systems, so a failure is caught in ec and the photo is copied
      // instead; a failed copy throws. Sources are used in turn: with three of them, asset 4 gets
      // source 1.
      fs::create_hard_link(sources[i % sources.size()], file, ec);
      if (ec) fs::copy_file(sources[i % sources.size()], file);
      // Assets that link to the same photo still need different hashes to count as separate
      // assets.
      const auto asset = lumora::db::cat_asset_insert(w.conn(), fake_hash(i), std::nullopt);
      lumora::db::cat_instance_upsert(w.conn(), asset, volume, cat::catalog_rel_path(file, mount),
                                      file.filename().string(), 1, "jpeg");
    }
  });
  return c;
}

void BM_RegeneratePreviews(benchmark::State& state) {
  const char* dir = std::getenv("LUMORA_CATALOG_JPEGS");
  if (dir == nullptr) {
    state.SkipWithError("set LUMORA_CATALOG_JPEGS to a folder of camera JPEGs "
                        "(bench/run-catalog-store)");
    return;
  }
  auto c = regenerate_catalog(dir);
  if (!c) {
    state.SkipWithError("no JPEGs in LUMORA_CATALOG_JPEGS");
    return;
  }
  for (auto _ : state) {
    const cat::RegenerateResult r = cat::catalog_regenerate_previews(c->app, true);
    // A partial run would make the rate look better than it is, because the item count below
    // assumes all kAssets previews.
    if (r.regenerated != kAssets) state.SkipWithError("not every preview was rendered");
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kAssets);
  state.counters["workers"] =
      double(cat::catalog_worker_count(std::thread::hardware_concurrency()));
}
// Wall time is used because the rendering happens on worker threads, whose work the main thread's
// CPU time would miss.
BENCHMARK(BM_RegeneratePreviews)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A store of kStoreFiles files, each with its row, in the home's default place.
std::unique_ptr<Catalog> store_catalog() {
  auto c = std::make_unique<Catalog>();
  // The folder is asked of the database instead of being spelled out, so the files lie where the
  // store expects them.
  const fs::path store = lumora::db::derivative_store_dir(*c->app.db);
  const string bytes(kStoreFileBytes, 'x');
  auto w = c->app.db->writer();
  lumora::db::immediate_transaction(w.conn(), [&] {
    for (int i = 0; i < kStoreFiles / 2; ++i) {
      const string hash = fake_hash(i);
      const fs::path shard = store / hash.substr(0, 2);
      fs::create_directories(shard);
      const auto asset = lumora::db::cat_asset_insert(w.conn(), hash, std::nullopt);
      for (const char* kind : {"thumb", "preview"}) {
        // The file name repeats the whole hash after the two-character folder, and the suffix
        // tells the two kinds apart: "-t.jpg" for a thumb, "-p.jpg" for a preview.
        const fs::path file = shard / (hash + (kind[0] == 't' ? "-t.jpg" : "-p.jpg"));
        lumora::testing::write_file(file, bytes);
        lumora::db::cat_derivative_upsert(w.conn(), asset, kind, file.string(),
                                          std::int64_t(bytes.size()), 512, 80);
      }
    }
  });
  return c;
}

void BM_MoveStore(benchmark::State& state) {
  auto c = store_catalog();
  int round = 0;
  for (auto _ : state) {
    // Each round moves the store on from where the last one left it, from the default place to
    // moved-0, then moved-1 and moved-2. So one built catalog serves all three rounds, and each
    // target is a new folder.
    const fs::path dest = c->home / fmt::format("moved-{}", round++);
    const cat::MoveStoreResult r = cat::catalog_move_derivatives(c->app, dest.string());
    if (r.files_moved != kStoreFiles) state.SkipWithError("the move left files behind");
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kStoreFiles);
}
BENCHMARK(BM_MoveStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CpAOfTheSameStore(benchmark::State& state) {
  auto c = store_catalog();
  const fs::path store = lumora::db::derivative_store_dir(*c->app.db);
  int round = 0;
  for (auto _ : state) {
    // A new name each round matters to cp -a, which would put the store inside a folder that
    // already exists.
    const fs::path dest = c->home / fmt::format("cp-{}", round++);
    const string cmd = fmt::format("cp -a '{}' '{}'", store.string(), dest.string());
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp -a failed");
    // Deleting the copy is kept off the clock, since this benchmark measures the copy alone.
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kStoreFiles);
}
BENCHMARK(BM_CpAOfTheSameStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What a move does with plain tools: copy, then delete the old folder.
void BM_CpAThenRmOfTheSameStore(benchmark::State& state) {
  auto c = store_catalog();
  const fs::path store = lumora::db::derivative_store_dir(*c->app.db);
  const fs::path dest = c->home / "cp-rm";
  for (auto _ : state) {
    // The && lets the old folder go only after a complete copy, so a failed cp leaves the store in
    // place.
    const string cmd = fmt::format("cp -a '{}' '{}' && rm -rf '{}'", store.string(), dest.string(),
                                   store.string());
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp -a or rm -rf failed");
    state.PauseTiming();
    // Puts the copy back under the store's name, untimed. The next round then finds its source
    // again and no folder at dest.
    fs::rename(dest, store);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kStoreFiles);
}
BENCHMARK(BM_CpAThenRmOfTheSameStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
