// One team of 500 people, each with a painted headshot, synced from the fake
// cloud service into an empty database: people per second, and the longest
// hold of the database writer, which must stay one person's statements (never
// a download, a face read or a thumbnail).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api/team_sync.hpp"
#include "cloud/account.hpp"
#include "cloud/config.hpp"
#include "cloud/team_sync.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "face/local/loader.hpp"
#include "fake_cloud.hpp"
#include "fake_keyring.hpp"
#include "fixtures.hpp"
#include "lib/app_state.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"
#include "test_models.hpp"

namespace {

using namespace lumora;
constexpr int kPeople = 500;

// As the headshot tests paint them: a face blob where the blob detector of
// the test models finds one, on grey.
std::string painted_headshot() {
  constexpr std::uint32_t side = 512, canvas = 960;
  constexpr std::uint8_t face[3] = {255, 0, 160};
  std::vector<std::uint8_t> px(std::size_t(side) * side * 3, 128);
  // The blob is placed in canvas coordinates and scaled down by 960 / 512 = 1.875: the centre
  // (496, 208) becomes about (264.5, 110.9) and the half side 24 becomes 12.8. The loops then
  // paint rows 98 to 123 and columns 252 to 276.
  const double scale = double(canvas) / side;
  const double cx = (15.5 * 32) / scale, cy = (6.5 * 32) / scale, half = 0.75 * 32 / scale;
  for (long y = std::lround(cy - half); y < std::lround(cy + half); ++y)
    for (long x = std::lround(cx - half); x < std::lround(cx + half); ++x)
      std::copy_n(face, 3, &px[(std::size_t(y) * side + x) * 3]);
  const auto png = imaging::fixtures::png(side, side, 3, 8, px);
  return std::string(png.begin(), png.end());
}

void BM_TeamSync500(benchmark::State& state) {
  testing::TempHome home;
  // The secrets store is shared by the whole process, so it is reset before use here and again at
  // the end.
  secrets::testing::reset();
  secrets::init(home / "secrets", std::make_shared<testing::FakeKeyring>(), home / "key");
  testing::FakeCloud cloud;
  testing::FakeCloudAccount account(cloud, testing::FakeLogin{});
  testing::FakeCloudTeams teams(cloud);
  std::vector<testing::FakeTeamPerson> people;
  const std::string picture = painted_headshot();
  for (int i = 0; i < kPeople; ++i) {
    const std::string id = fmt::format("p{}", i);
    // Everyone gets the same picture bytes but a path of their own. The fake is keyed with a
    // leading slash, the person's record has none: "/h/p0.png" against "h/p0.png".
    teams.set_picture("/h/" + id + ".png", picture);
    people.push_back(
        {id, fmt::format("Person {}", i), std::nullopt, std::nullopt, "h/" + id + ".png"});
  }
  teams.set_people("t1", people);

  AppState app;
  app.db = db::DbPool::open(home / "lumora-local.db");
  std::atomic<std::int64_t> longest_ns{0};
  std::mutex holds_lock;
  std::vector<std::int64_t> holds_ns;
  app.db->set_writer_release_hook([&](std::chrono::nanoseconds held) {
    std::int64_t seen = longest_ns.load();
    // Keeps the maximum without a lock: a failed exchange reloads seen, so the loop ends once this
    // hold is stored or a longer one is found there.
    while (held.count() > seen && !longest_ns.compare_exchange_weak(seen, held.count())) {
    }
    std::lock_guard lock(holds_lock);
    holds_ns.push_back(held.count());
  });
  // All the service addresses must point at the fake before the sign-in below, which reads its
  // settings from this database.
  for (auto key : {api::kHostedBaseSetting, cloud::kWebBaseSetting, cloud::kApiBaseSetting,
                   cloud::kPhotoHostSetting})
    db::settings_set_value(*app.db, key, cloud.base_url());
  db::settings_set_value(*app.db, cloud::kPublishableKeySetting, std::string("pk-bench"));
  cloud::cloud_sign_in(*app.db, "ana@example.com", "pw");
  testing::ModelsFolder models;
  models.add("vyn_face_det_v1.onnx", "vyn_face_det_blobs.onnx");
  models.add("vyn_face_rec_v0.onnx");
  app.engine = face::load_local_engine({models.path(), testing::test_runtime_library()});
  // Links the club to t1, the team the fake people were set under. The checks over all teams
  // further down rely on this link.
  cloud::cloud_teams_check(
      app, cloud::TeamCheckScope::link_teams({{"c1", "Club", "t1", "U12", std::nullopt}}), true);

  std::uint64_t added = 0;
  longest_ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Brings the database back to no people and no earlier check. Otherwise the second iteration
    // would find everyone present and the count of added people would fall short.
    app.db->with_writer([](db::Connection& c) {
      db::execute(c, "DELETE FROM subjects");
      db::execute(c, "DELETE FROM face_embeddings");
      db::execute(c, "UPDATE cloud_teams SET checked_at = NULL, pictures_checked_at = NULL");
    });
    // Cleared only after the deletes, because their own hold of the writer reaches the hook too.
    longest_ns = 0;
    {
      // The inner scope frees the lock before the check starts; the hook takes the same mutex on
      // each release of the writer.
      std::lock_guard lock(holds_lock);
      holds_ns.clear();
    }
    state.ResumeTiming();
    const auto summary = cloud::cloud_teams_check(app, cloud::TeamCheckScope::all_teams(0), true);
    added += summary.teams.at(0).added;
  }
  // Three iterations must add 3 x 500 = 1500 people; otherwise the rate would describe less work
  // than it claims.
  if (added != std::uint64_t(kPeople) * state.iterations())
    state.SkipWithError("not every person was imported");
  state.counters["people_per_s"] = benchmark::Counter(double(added), benchmark::Counter::kIsRate);
  // Reset in each iteration, so this is the longest hold of the last one, in milliseconds.
  state.counters["longest_writer_hold_ms"] = double(longest_ns.load()) / 1e6;
  {
    // Of the last run: the typical hold and the tail, beside the longest.
    std::lock_guard lock(holds_lock);
    std::sort(holds_ns.begin(), holds_ns.end());
    if (!holds_ns.empty()) {
      state.counters["median_writer_hold_ms"] = double(holds_ns[holds_ns.size() / 2]) / 1e6;
      // The index stays below the size for any non-empty list: 1000 holds give index 990, a single
      // hold gives index 0.
      state.counters["p99_writer_hold_ms"] = double(holds_ns[holds_ns.size() * 99 / 100]) / 1e6;
      state.counters["writer_holds"] = double(holds_ns.size());
    }
  }

  // An unchanged second check: one short transaction per person.
  longest_ns = 0;
  // The benchmark loop is over and nothing was deleted since its last check, so this one is timed
  // by hand.
  const auto t0 = std::chrono::steady_clock::now();
  cloud::cloud_teams_check(app, cloud::TeamCheckScope::all_teams(0), true);
  state.counters["unchanged_check_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.counters["unchanged_longest_hold_ms"] = double(longest_ns.load()) / 1e6;
  secrets::testing::reset();
}
BENCHMARK(BM_TeamSync500)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace
