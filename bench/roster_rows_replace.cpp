// roster_rows_replace on a 2,000-row roster on disk: how long the writer is
// held, against the whole call (argument reading and hashing happen before the
// writer is taken, so they show only in the whole-call time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "db/pool.hpp"
#include "db/rosters.hpp"
#include "lib/app_state.hpp"

namespace {

using namespace lumora;
using Clock = std::chrono::steady_clock;

// Drives the roster command through the command table with JSON text, as a full call, while a hook
// on the pool adds up how long the writer was held. Two prepared argument strings are sent in
// turn, so each call meets the rows the previous one stored. A second benchmark times the
// fingerprint alone on row texts built beforehand.
constexpr int kRows = 2000;

// Variant 1 changes only the first row's full name, and variant 2 only the sort indexes, which run
// from 2,000 down to 1 instead of 0 up to 1,999. Any other variant gives the base rows.
json squad(int variant) {
  json rows = json::array();
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back({{"shortcode", "h" + n},
                    {"first_name", "First" + n},
                    {"last_name", "Last" + n},
                    {"full_name", "First" + n + " Last" + n + (i == 0 && variant == 1 ? "x" : "")},
                    {"jersey", std::to_string(i % 100)},
                    {"position", "QB"},
                    {"team", i % 2 ? "Hawks" : "Owls"},
                    {"prefix", ""},
                    {"suffix", ""},
                    {"custom_json", R"({"col_c":"Senior"})"},
                    {"sort_index", variant == 2 ? kRows - i : i},
                    {"feed_json", R"({"jersey":"1","position":"QB"})"}});
  }
  return rows;
}

// Owns the database, the command table and one blank roster for a single run. The release hook
// captures this object's address, so the object must stay where it was built.
class Replace {
public:
  Replace() {
    std::filesystem::remove_all(dir_);
    app_.db = db::DbPool::open(dir_ / "lumora-local.db");
    // Counts every release of the writer, including those during setup, so held_ has to be cleared
    // before measuring.
    app_.db->set_writer_release_hook([this](std::chrono::nanoseconds held) { held_ += held; });
    register_rosters(table_);
    // Looked up after registration and kept, so the timed calls skip the search by name.
    body_ = table_.find("roster_rows_replace");
    json created = call("rosters_create", R"({"input":{"name":"Bench","teams_json":"[]",)"
                                          R"("source_kind":"blank","auto_update":false}})");
    roster_id_ = created.get<std::int64_t>();
  }
  ~Replace() {
    // The pool must go first, because app_ would otherwise outlive the directory holding its
    // database.
    app_.db.reset();
    std::filesystem::remove_all(dir_);
  }

  json call(const std::string& name, const std::string& args) {
    return (*table_.find(name))(app_, Args(name, ArgsBody::json_text(args)));
  }
  // Serializing happens here, outside the timed span; wrapping the text in Args happens inside it.
  std::string args_for(const json& rows) const {
    return json{{"rosterId", roster_id_}, {"rows", rows}}.dump();
  }
  json replace(const std::string& args) {
    return (*body_)(app_, Args("roster_rows_replace", ArgsBody::json_text(args)));
  }

  std::chrono::nanoseconds held_{0};

private:
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / "lumora-bench-roster";
  AppState app_;
  CommandTable table_;
  const CommandFn* body_ = nullptr;
  std::int64_t roster_id_ = 0;
};

// Both totals must cover the same calls. Over 10 calls, 30 ms held and 50 ms in total give 3 ms
// held, 5 ms per call and 2 ms outside the lock.
void report(benchmark::State& state, Replace& r, Clock::duration total) {
  const double calls = static_cast<double>(state.iterations());
  const double held_ms = std::chrono::duration<double, std::milli>(r.held_).count() / calls;
  const double total_ms = std::chrono::duration<double, std::milli>(total).count() / calls;
  state.counters["call_ms"] = total_ms;
  state.counters["writer_held_ms"] = held_ms;
  state.counters["outside_lock_ms"] = total_ms - held_ms;
}

// arg 0: the same rows again (no version); 1: one name differs each call (a
// version minted, 2,000 rows archived and rewritten); 2: only the order
// differs each call (no version, 2,000 rows' sort_index rewritten in place).
void BM_RosterRowsReplace(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  Replace r;
  const std::string a = r.args_for(squad(0));
  const std::string b = r.args_for(squad(mode == 0 ? 0 : mode));
  // Stores the base rows first, so that the first timed call is compared with them and not with an
  // empty roster.
  r.replace(a);
  // Drops the time held while creating the roster and storing the base rows.
  r.held_ = {};
  Clock::duration total{};
  bool flip = false;
  for (auto _ : state) {
    // The first timed call sends b, since a is already stored. Starting with a would report no
    // change in mode 1 and trip the check below.
    flip = !flip;
    auto start = Clock::now();
    json result = r.replace(flip ? b : a);
    total += Clock::now() - start;
    // Only mode 1 may report a change. The check sits after the clock is read, so it adds nothing
    // to the total.
    if (result["changed"].get<bool>() != (mode == 1))
      throw std::logic_error("unexpected replace outcome");
    benchmark::DoNotOptimize(result);
  }
  report(state, r, total);
}
BENCHMARK(BM_RosterRowsReplace)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The hashing that the call does before it takes the writer, alone.
void BM_RosterFingerprint(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const json& row : squad(0)) {
    // The sort index and feed_json are not passed on, so they play no part in the fingerprinted
    // text.
    texts.push_back(db::roster_row_text({
        .shortcode = row["shortcode"].get<std::string>(),
        .first_name = row["first_name"].get<std::string>(),
        .last_name = row["last_name"].get<std::string>(),
        .full_name = row["full_name"].get<std::string>(),
        .jersey = row["jersey"].get<std::string>(),
        .position = row["position"].get<std::string>(),
        .team = row["team"].get<std::string>(),
        .conf = std::nullopt,
        .league = std::nullopt,
        .prefix = std::string(),
        .suffix = std::string(),
        .custom_json = row["custom_json"].get<std::string>(),
        .is_common_code = false,
    }));
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(db::roster_fingerprint(texts));
  // Counts rows rather than calls, so the reported rate is rows hashed per second.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RosterFingerprint)->Unit(benchmark::kMicrosecond);

} // namespace
