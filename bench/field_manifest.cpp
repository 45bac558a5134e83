// The phone's first sync of a large catalog: /manifest paged at limit 2000
// through 100,000 assets over loopback, each asset with a raw and a JPEG file
// on two drives and a preview, following the cursor until has_more is false.
// The desktop's writer is held for the whole walk (an ingest writing), which
// the manifest must not wait for: it reads on the pool's readers only.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/token.hpp"
#include "db/query.hpp"
#include "fake_keyring.hpp"
#include "lib/app_state.hpp"
#include "secrets/secrets.hpp"
#include "sync_loopback.hpp"
#include "temp_home.hpp"

namespace {

using namespace lumora;
using Clock = std::chrono::steady_clock;
// Fills a temporary catalog in one transaction, serves it on loopback and then walks the manifest,
// carrying next_ts and next_id from each response into the next request. The writer is taken
// before the first request and given back when the iteration ends, so a handler that waited for it
// would stall the walk. A failed page or a short count is kept in one string and reported once the
// server is down. Page times and walk time describe the last iteration, while bytes add up over
// all of them.
constexpr std::int64_t kAssets = 100'000;
constexpr int kLimit = 2000;
// Assets share a change time in runs of this many, as an ingest stamps them.
constexpr std::int64_t kSameStamp = 250;

// A stamp written by SQLite's datetime has a space in it, which would cut the HTTP request line
// short. In a query a plus stands for a space, so "2023-11-14 22:13:20" goes out as
// "2023-11-14+22:13:20". No other character is escaped.
std::string query_value(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '+');
  return text;
}

void BM_ManifestWalkWhileAWriterHolds(benchmark::State& state) {
  testing::TempHome home;
  const std::string token = bench::pair_for_bench(home.path());

  AppState app;
  app.db = db::DbPool::open(home / "lumora-local.db");
  {
    // The writer is released at the end of this block, so the walk below can take it again.
    auto w = app.db->writer();
    // One transaction covers all five inserts, so the 400,000 rows for assets, files and previews
    // share a single commit.
    db::execute(w.conn(), "BEGIN");
    db::execute(w.conn(), "INSERT INTO cat_volumes (id, volume_uuid, label) VALUES "
                          "(1, 'u1', 'CARD A'), (2, 'u2', 'Archive')");
    // The division i / ?2 is on integers: ids 250 to 499 all get offset 1, and id 2000 opens the
    // run 2000 to 2249. A page that ends inside such a run can only be continued with the id
    // beside the time.
    db::execute(w.conn(),
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                "INSERT INTO cat_assets (id, content_hash, capture_at, width, height, rating, "
                "people, keywords, caption, updated_at) "
                "SELECT i, printf('%064d', i), 1700000000 + i, 6000, 4000, i % 6, "
                "'[\"Ann Lee\",\"Bo Ray\"]', '[\"game\",\"goal\"]', 'Goal in the second half', "
                "datetime(1700000000 + i / ?2, 'unixepoch') FROM n",
                {kAssets, kSameStamp});
    // Folders also come from integer division: id 1234 becomes 2026/Game 2/RAW/IMG_01234.NEF.
    db::execute(w.conn(),
                "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, role) "
                "SELECT id, 1, printf('2026/Game %d/RAW/IMG_%05d.NEF', id / 500, id), "
                "printf('IMG_%05d.NEF', id), 'raw' FROM cat_assets");
    db::execute(w.conn(),
                "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, role) "
                "SELECT id, 2, printf('2026/Game %d/JPG/IMG_%05d.JPG', id / 500, id), "
                "printf('IMG_%05d.JPG', id), 'jpeg' FROM cat_assets");
    db::execute(w.conn(),
                "INSERT INTO cat_derivatives (asset_id, kind, file_path, gen_dim, gen_quality) "
                "SELECT id, 'preview', printf('/store/%d-p.jpg', id), 2048, 80 FROM cat_assets");
    db::execute(w.conn(), "COMMIT");
  }

  const int port = bench::serve_sync_on_loopback(app);
  const httplib::Headers headers{{"x-catalog-token", token}};

  std::vector<double> page_ms;
  double walk_ms = 0;
  std::int64_t bytes = 0;
  std::string wrong;
  for (auto _ : state) {
    page_ms.clear();
    auto held = app.db->writer(); // the whole walk long
    const auto began = Clock::now();
    // An empty time and id 0 ask for the first page.
    std::string since_ts;
    std::int64_t since_id = 0, seen = 0;
    bool more = true;
    while (more) {
      const std::string target = fmt::format("/manifest?since_ts={}&since_id={}&limit={}",
                                             query_value(since_ts), since_id, kLimit);
      // A new client for each page means that each page time includes opening a connection.
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      client.set_url_encode(false); // the target goes out as written
      const auto t0 = Clock::now();
      auto r = client.Get(target.c_str(), headers);
      page_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // The time was pushed before this test, so page_ms.size() is the failing page's number,
      // counted from 1.
      if (!r || r->status != 200) {
        wrong = r ? fmt::format("page {}: {} {}", page_ms.size(), r->status, r->body.substr(0, 200))
                  : fmt::format("page {}: {}", page_ms.size(), httplib::to_string(r.error()));
        break;
      }
      bytes += static_cast<std::int64_t>(r->body.size());
      auto page = nlohmann::json::parse(r->body);
      seen += static_cast<std::int64_t>(page["assets"].size());
      more = page["has_more"].get<bool>();
      if (more) {
        since_ts = page["next_ts"].get<std::string>();
        since_id = page["next_id"].get<std::int64_t>();
      }
    }
    walk_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (wrong.empty() && seen != kAssets)
      wrong = fmt::format("the walk listed {} of {} assets", seen, kAssets);
  }
  // The server works on app, a local of this function, so it is stopped before app is destroyed.
  catalog_sync::catalog_sync_shutdown();
  if (!wrong.empty()) state.SkipWithError(wrong.c_str());
  // Sorting a copy keeps page_ms in request order for the first and last page counters.
  std::vector<double> sorted = page_ms;
  std::sort(sorted.begin(), sorted.end());
  state.counters["pages"] = double(page_ms.size());
  state.counters["walk_ms"] = walk_ms;
  state.counters["page_p50_ms"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  state.counters["page_max_ms"] = sorted.empty() ? 0 : sorted.back();
  state.counters["first_page_ms"] = page_ms.empty() ? 0 : page_ms.front();
  state.counters["last_page_ms"] = page_ms.empty() ? 0 : page_ms.back();
  // Bytes cover all iterations but page_ms only the last, so this average relies on each walk
  // having the same number of pages.
  state.counters["kb_per_page"] =
      page_ms.empty()
          ? 0
          : double(bytes) / 1024.0 / double(state.iterations()) / double(page_ms.size());
  secrets::testing::reset();
}
BENCHMARK(BM_ManifestWalkWhileAWriterHolds)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
