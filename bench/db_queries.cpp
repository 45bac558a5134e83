// Row mapping cost of the query frame over a table on disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "db/pool.hpp"
#include "db/query.hpp"

namespace {

using namespace lumora::db;

// Fills a fresh on-disk database with range(0) rows inside one transaction, then times a pooled
// reader that maps each row to a tuple; building the table and removing the folder stay outside
// the timed loop.
void BM_QueryList(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "lumora-bench-db";
  std::filesystem::remove_all(dir);
  const Migration schema[] = {
      {1, "CREATE TABLE photos (id INTEGER PRIMARY KEY, path TEXT NOT NULL, rating INTEGER);"}};
  auto pool = DbPool::open(dir / "bench.db", schema);
  // Ratings run from 0 to 5 (i % 6), so the optional read back below holds a value for each row.
  pool->with_writer([&](Connection& c) {
    transaction(c, [&] {
      for (int64_t i = 0; i < state.range(0); ++i)
        execute(c, "INSERT INTO photos (path, rating) VALUES (?1, ?2)",
                {"/media/card/DCIM/IMG_" + std::to_string(i) + ".CR3", i % 6});
    });
  });
  for (auto _ : state) {
    auto rows = pool->with_reader([](Connection& c) {
      return query_list(c, "SELECT id, path, rating FROM photos", {}, [](const Row& r) {
        return std::make_tuple(r.get<int64_t>(0), r.get<std::string>(1),
                               r.get<std::optional<int64_t>>(2));
      });
    });
    benchmark::DoNotOptimize(rows);
  }
  // Items are rows, so the reported rate is rows mapped per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_QueryList)->Arg(10000);

} // namespace
