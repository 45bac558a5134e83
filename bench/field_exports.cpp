// What one /field/version poll of the phone costs on a realistic desktop: 60
// rosters of 40 rows with their cached caption rows, 200 code-set rows, a few
// templates and shotmark sets, and 12 FTP destinations sharing two 300 KB
// watermark images, which every call reads and encodes once per destination.
// The route over loopback (median and p95), then its parts: each export built
// and serialised, and the digest over the three texts.
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/token.hpp"
#include "commands/field_sync/exports.hpp"
#include "core/sha256.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "lib/app_state.hpp"
#include "secrets/secrets.hpp"
#include "sync_loopback.hpp"
#include "temp_home.hpp"

namespace {

using namespace lumora;
using Clock = std::chrono::steady_clock;
// Together 60 * 40 = 2,400 roster rows; the code sets below add 10 * 20 = 200.
constexpr int kRosters = 60;
constexpr int kRowsPerRoster = 40;
constexpr int kCodeSets = 10;
constexpr int kRowsPerCodeSet = 20;
constexpr int kDestinations = 12;
constexpr std::size_t kImageBytes = 300 * 1024;
constexpr int kCalls = 200;

// Takes a copy because sorting would otherwise reorder the caller's samples. The input must not be
// empty. For an even count it returns the upper of the two middle values: index 100 of 200.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// For 200 samples the index is 0.95 * 200 = 190, the 191st smallest, so nine samples are slower.
// The input must not be empty here either.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(0.95 * double(v.size())))];
}

// Calls f one after another and returns each call's milliseconds. The clock is read before the
// sample is stored, so keeping the samples is not part of the measurement.
template <class F> std::vector<double> timed(F&& f) {
  std::vector<double> ms;
  ms.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return ms;
}

// The cache entry the front end writes for a roster: five columns, and per
// row its five cells and person fields.
nlohmann::json cache_entry(int roster) {
  // Column indexes count from 1. The presets stand in the order of each row's cells below, so the
  // two lists must change together.
  nlohmann::json columns = nlohmann::json::array();
  const char* presets[] = {"name", "long2", "number1", "team", "pos2"};
  for (int c = 0; c < 5; ++c)
    columns.push_back({{"index", c + 1}, {"preset_value", presets[c]}});
  nlohmann::json rows = nlohmann::json::array();
  for (int r = 0; r < kRowsPerRoster; ++r) {
    // Row 0 of roster 3 becomes "Player 0 of roster 3" with jersey "1" and shortcode "h1".
    // Shortcode and jersey agree with the roster_rows that fill() inserts for the same position.
    const std::string name = fmt::format("Player {} of roster {}", r, roster);
    const std::string jersey = std::to_string(r + 1);
    rows.push_back({{"shortcode", fmt::format("h{}", r + 1)},
                    {"cells", {name, name + " (#" + jersey + ")", jersey, "Home", "QB"}},
                    {"is_common_code", false},
                    {"jersey", jersey},
                    {"name", name},
                    {"team", "Home"},
                    {"position", "QB"},
                    {"person",
                     {{"long", name + " #" + jersey},
                      {"person_name", name},
                      {"first_name", "Player"},
                      {"last_name", std::to_string(r)},
                      {"jersey_number", jersey},
                      {"position", "QB"},
                      {"team", "Home"},
                      {"long1", name},
                      {"long2", name + " #" + jersey},
                      {"long3", name + " of Home"},
                      {"long4", name + ", QB"}}}});
  }
  return {{"column_info", columns}, {"rows", rows}};
}

// Writes the two image files and fills the database in one transaction. Most parent rows get
// explicit ids, so that the rows referring to them can use the loop counters directly.
void fill(db::DbPool& pool, const std::filesystem::path& home) {
  // The seed is fixed and the standard defines this generator's output, so the image bytes are the
  // same in each run. They are random data under a .png name: fine for reading and encoding, but
  // not a picture that could be decoded.
  std::mt19937 rng(11);
  std::vector<std::filesystem::path> images{home / "mark-a.png", home / "mark-b.png"};
  for (const auto& path : images) {
    std::string bytes(kImageBytes, '\0');
    for (auto& c : bytes)
      c = static_cast<char>(rng());
    testing::write_file(path, bytes);
  }
  // Collects one entry for each roster under its id written as text, "1" to "60", and is stored as
  // a single setting once the loop has finished.
  nlohmann::json cache_rosters = nlohmann::json::object();
  auto w = pool.writer();
  auto& c = w.conn();
  db::execute(c, "BEGIN");
  for (int r = 1; r <= kRosters; ++r) {
    db::execute(
        c, "INSERT INTO rosters (id, name, league, teams_json) VALUES (?1, ?2, 'NFHS', ?3)",
        {std::int64_t{r}, fmt::format("Roster {:02}", r), std::string(R"(["Home","Away"])")});
    db::execute(c,
                "INSERT INTO roster_team_settings (roster_id, team_name, prefix, sort_index) "
                "VALUES (?1, 'Home', 'h', 0), (?1, 'Away', 'a', 1)",
                {std::int64_t{r}});
    // Gives each roster a folder of its own, from game-01 to game-60.
    db::execute(c, "INSERT INTO folder_roster_bindings (folder_path, roster_id) VALUES (?1, ?2)",
                {fmt::format("/media/ed/CARD/2026/game-{:02}", r), std::int64_t{r}});
    for (int i = 0; i < kRowsPerRoster; ++i)
      db::execute(c,
                  "INSERT INTO roster_rows (roster_id, shortcode, full_name, jersey, team) "
                  "VALUES (?1, ?2, ?3, ?4, 'Home')",
                  {std::int64_t{r}, fmt::format("h{}", i + 1), fmt::format("Player {}", i),
                   std::to_string(i + 1)});
    cache_rosters[std::to_string(r)] = cache_entry(r);
  }
  for (int s = 1; s <= kCodeSets; ++s) {
    db::execute(c, "INSERT INTO roster_code_sets (id, name, column_count) VALUES (?1, ?2, 5)",
                {std::int64_t{s}, fmt::format("Codes {}", s)});
    for (int i = 0; i < kRowsPerCodeSet; ++i)
      db::execute(
          c,
          "INSERT INTO roster_code_set_rows (set_id, code, col_b, col_c, col_d, sort_index) "
          "VALUES (?1, ?2, ?3, 'play', NULL, ?4)",
          {std::int64_t{s}, fmt::format("c{}", i), fmt::format("Code {} {}", s, i),
           std::int64_t{i}});
  }
  // Three sets with ids 1 to 3; the templates below refer to them by these ids.
  for (int s = 1; s <= 3; ++s) {
    db::execute(c, "INSERT INTO shotmark_sets (id, name, match_keys_json) VALUES (?1, ?2, ?3)",
                {std::int64_t{s}, fmt::format("Bodies {}", s), std::string(R"(["SerialNumber"])")});
    for (int i = 0; i < 10; ++i)
      db::execute(c,
                  "INSERT INTO shotmark_set_rows (set_id, match_value, col_b) VALUES (?1, ?2, ?3)",
                  {std::int64_t{s}, fmt::format("SN{}", i), fmt::format("Body {}", i)});
  }
  // The presets get ids 1 and 2, one for each image file.
  for (int p = 0; p < 2; ++p)
    db::execute(c, "INSERT INTO watermark_presets (id, name, image_path) VALUES (?1, ?2, ?3)",
                {std::int64_t{p + 1}, fmt::format("Mark {}", p), images[p].string()});
  // d % 2 + 1 alternates between the presets: destination 1 uses preset 2, destination 2 uses
  // preset 1. Each image thus serves six destinations.
  for (int d = 1; d <= kDestinations; ++d)
    db::execute(c,
                "INSERT INTO ftp_destinations (name, host, username, watermark_preset_id, "
                "password_present) VALUES (?1, 'ftp.example.net', 'ed', ?2, 1)",
                {fmt::format("Desk {:02}", d), std::int64_t{d % 2 + 1}});
  nlohmann::json templates = nlohmann::json::object();
  // The set ids cycle through 1, 2, 3, so template 0 uses set 1, template 2 uses set 3 and
  // template 3 uses set 1 again.
  for (int t = 0; t < 8; ++t)
    templates[fmt::format("Game {}", t)] = {
        {"caption", "{name} of {team}"}, {"city", "Springfield"}, {"shotmarkSetId", t % 3 + 1}};
  db::settings_set_value(c, "metadata_templates", templates.dump());
  db::settings_set_value(c, "token_favorites", std::string(R"(["{name}","{team}"])"));
  db::settings_set_value(c, "iptc_default_shotmark", std::string("1"));
  // The whole cache is one JSON text in one settings row, so reading it means parsing all 60
  // rosters with their 2,400 rows.
  db::settings_set_value(c, "field_roster_cache",
                         nlohmann::json{{"v", 1},
                                        {"generated_at", "2026-03-04T05:06:07.089Z"},
                                        {"rosters", cache_rosters}}
                             .dump());
  db::execute(c, "COMMIT");
}

void BM_FieldVersionPoll(benchmark::State& state) {
  // Declared before the application state, so it is destroyed after it, and the database is
  // released before the home folder's owner goes.
  testing::TempHome home;
  const std::string token = bench::pair_for_bench(home.path());
  // The destinations are inserted without ids. In a new table they number from 1, so password d
  // belongs to the destination called "Desk" with the same number.
  for (int d = 1; d <= kDestinations; ++d)
    secrets::secret_set(secrets::ftp_key(d), fmt::format("password-{}", d));

  AppState app;
  app.db = db::DbPool::open(home / "lumora-local.db");
  // Filled before the server starts, so the first request already meets the complete data.
  fill(*app.db, home.path());
  auto& pool = *app.db;

  const int port = bench::serve_sync_on_loopback(app);
  const httplib::Headers headers{{"x-catalog-token", token}};

  // Failed requests are only counted inside the timed calls; the total is reported after the
  // server has stopped.
  int failures = 0;
  std::size_t sizes[3] = {};
  std::vector<double> version_ms, destinations_ms, rosters_ms, templates_ms, plain_ms, digest_ms;
  for (auto _ : state) {
    auto fetch = [&](const char* target) {
      // A new client for each request means that opening the connection is part of the measured
      // time.
      httplib::Client client("127.0.0.1", port);
      auto r = client.Get(target, headers);
      if (!r || r->status != 200) ++failures;
    };
    // The two routes are timed over HTTP first; the parts after them call the export functions
    // directly, which shows how much of a poll each part accounts for.
    version_ms = timed([&] { fetch("/field/version"); });
    destinations_ms = timed([&] { fetch("/field/destinations"); });
    std::string texts[3];
    // Building and serialising are timed together. The text of the last call stays in texts, where
    // the digest and the size counters use it, so the exports must run before both.
    rosters_ms = timed(
        [&] { texts[0] = field_sync::field_json_text(field_sync::export_field_rosters(pool)); });
    templates_ms = timed(
        [&] { texts[1] = field_sync::field_json_text(field_sync::export_field_templates(pool)); });
    plain_ms = timed([&] {
      texts[2] =
          field_sync::field_json_text(field_sync::export_field_destinations(pool, {}, false));
    });
    // Hashes the finished texts in a fixed order with a new digest for each call, so only the
    // hashing is timed.
    digest_ms = timed([&] {
      Sha256 digest;
      for (const auto& t : texts)
        digest.update(t.data(), t.size());
      benchmark::DoNotOptimize(digest.hex_digest());
    });
    for (int i = 0; i < 3; ++i)
      sizes[i] = texts[i].size();
  }
  // Stops the server while the application state it was started with is still alive; app is
  // destroyed only when the function returns.
  catalog_sync::catalog_sync_shutdown();
  if (failures > 0) state.SkipWithError(fmt::format("{} requests failed", failures).c_str());
  state.counters["version_p50_ms"] = median(version_ms);
  state.counters["version_p95_ms"] = p95(version_ms);
  state.counters["destinations_p50_ms"] = median(destinations_ms);
  state.counters["destinations_p95_ms"] = p95(destinations_ms);
  state.counters["rosters_p50_ms"] = median(rosters_ms);
  state.counters["rosters_p95_ms"] = p95(rosters_ms);
  state.counters["templates_p50_ms"] = median(templates_ms);
  state.counters["templates_p95_ms"] = p95(templates_ms);
  state.counters["plain_destinations_p50_ms"] = median(plain_ms);
  state.counters["plain_destinations_p95_ms"] = p95(plain_ms);
  state.counters["digest_p50_ms"] = median(digest_ms);
  state.counters["digest_p95_ms"] = p95(digest_ms);
  state.counters["rosters_bytes"] = double(sizes[0]);
  state.counters["templates_bytes"] = double(sizes[1]);
  state.counters["destinations_bytes"] = double(sizes[2]);
  secrets::testing::reset();
}
// The single iteration already holds six series of 200 calls, 1,200 in all. The time the library
// prints is that total, so the counters are the figures to read.
BENCHMARK(BM_FieldVersionPoll)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
