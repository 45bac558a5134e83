// search_index over generated indexes of 100,000 and 1,000,000 rows: a text
// term, the date filters and a folder, each call timed through the command
// itself (the statement, the rows read and the existence test of the answer).
// Reports p50 and p95 in milliseconds; goals at 100,000 rows: filters at most
// 10 ms p95, text at most 50 ms p95.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "commands/indexer/indexer.hpp"
#include "db/photo_index.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kNames = {
    "ann lee", "bo chan", "cy diaz", "di egan", "ed fox", "flo green", "gus hill", "ivy jones"};

struct Index {
  fs::path dir;
  AppState app;
  CommandTable table;
};

Index& index_of(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<Index>> built;
  auto& slot = built[rows];
  if (slot) return *slot;
  slot = std::make_unique<Index>();
  slot->dir = fs::temp_directory_path() / fmt::format("lumora-bench-search-{}", rows);
  fs::remove_all(slot->dir);
  slot->app.db = db::DbPool::open(slot->dir / "lumora-local.db");
  register_indexer(slot->table);
  slot->app.db->with_writer([&](db::Connection& c) {
    db::transaction(c, [&] {
      for (std::int64_t i = 0; i < rows; ++i) {
        db::IndexValues v;
        v.file_path = fmt::format("/media/ann/WORK/2024/game{:04}/IMG_{:06}.JPG", i / 500, i);
        v.mtime = 1700000000 + i;
        v.file_size = 8000000;
        v.capture_at = 1700000000 + i * 7 % rows;
        std::string person(kNames[static_cast<std::size_t>(i) % kNames.size()]);
        v.texts[0] = person;
        v.texts_lc[0] = person;
        v.texts[1] = fmt::format("basketball, team {}, finals", i % 40);
        v.texts_lc[1] = v.texts[1];
        v.texts[4] = fmt::format("Player {} drives to the basket in game {}", i % 97, i / 500);
        v.texts_lc[4] = v.texts[4];
        v.preserved_name_lc = "";
        db::photo_index_upsert(c, v);
      }
    });
  });
  return *slot;
}

void run_search(benchmark::State& state, const json& query) {
  Index& index = index_of(state.range(0));
  const CommandFn* body = index.table.find("search_index");
  std::vector<double> ms;
  for (auto _ : state) {
    Args args("search_index", ArgsBody::from_json(json{{"query", query}}));
    const auto start = std::chrono::steady_clock::now();
    json answer = (*body)(index.app, args);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    benchmark::DoNotOptimize(answer);
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

void BM_SearchText(benchmark::State& state) { run_search(state, {{"anywhere", "Flo Gr"}}); }
void BM_SearchDates(benchmark::State& state) {
  run_search(state, {{"date_from", 1700000000 + 1000}, {"date_to", 1700000000 + 1500}});
}
void BM_SearchFolder(benchmark::State& state) {
  run_search(state, {{"folder", "/media/ann/WORK/2024/game0042"}});
}

BENCHMARK(BM_SearchText)->Arg(100000)->Arg(1000000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchDates)->Arg(100000)->Arg(1000000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFolder)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace
