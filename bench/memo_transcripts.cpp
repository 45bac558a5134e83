// The Browse grid's memo summaries: memo_transcript_get_batch for the 2,000
// memos of one folder bound to a 60-row roster, each a "done" transcript of
// 20 words naming a few players. One iteration is one call: the rows in four
// statements, one roster context for the folder, hits built per memo.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/memo/memo.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace {

using namespace lumora;

// Times one batch command, called through the command table, on a database that a single static
// Fixture fills before the timed loop starts. Roster, binding and transcripts are all derived from
// row and memo numbers, so each run reads the same data. The transcripts draw their numbers and
// last names from the same formulas as the roster rows, which is what gives the command hits to
// find. The memos exist only as database rows; no WAV file is written.
constexpr int kMemos = 2000;
constexpr int kRosterRows = 60;
constexpr const char* kFolder = "/media/card/DCIM/100GAME";

const char* const kSyllables[] = {"va", "ro", "ke", "li", "mo", "sa", "ne", "tu", "bri", "da"};

// Two-syllable names, distinct for each row.
std::string made_name(int n) {
  // The last two decimal digits of n pick the syllables, units first: 7 gives Tuva and 18 gives
  // Briro. Names repeat after 100 values, so kRosterRows must not exceed 100 if they are to stay
  // distinct.
  std::string out = std::string(kSyllables[n % 10]) + kSyllables[(n / 10) % 10];
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}
// The factor 7 shares no divisor with 100, so different rows below 100 still get different first
// names.
std::string first_name(int r) { return made_name(r * 7 + 11); }
std::string last_name(int r) { return made_name(r); }

// 20 words: a cued number, another player's last name and a team among
// play-by-play talk.
std::string transcript(int i) {
  // The number is a jersey of the roster, which run from 1 to 60. Memo 1 says number 2, the jersey
  // of row 1, then Tuva, the last name of row 7, and ends with the half break.
  return fmt::format("nice save by number {} then {} crosses to the far post and the eagles "
                     "clear it away before the {} break",
                     (i % kRosterRows) + 1, last_name((i * 7) % kRosterRows),
                     i % 2 ? "half" : "water");
}

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("lumora-bench-memo-{}", ::getpid());
    // Clears what an earlier process with the same id may have left, so the fixed ids below meet
    // an empty database.
    std::filesystem::remove_all(dir);
    app.db = db::DbPool::open(dir / "lumora-local.db");
    app.db->with_writer([&](db::Connection& c) {
      db::transaction(c, [&] {
        db::execute(c, "INSERT INTO rosters (id, name) VALUES (1, 'Eagles')");
        auto row = c.prepare("INSERT INTO roster_rows (roster_id, shortcode, first_name, "
                             "last_name, full_name, jersey, team, sort_index) "
                             "VALUES (1, ?1, ?2, ?3, ?4, ?5, 'Eagles', ?6)");
        for (int r = 0; r < kRosterRows; ++r) {
          const std::string first = first_name(r), last = last_name(r);
          db::execute(row, {fmt::format("P{}", r), first, last, first + " " + last,
                            std::to_string(r + 1), r});
        }
        db::execute(c,
                    "INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade) "
                    "VALUES (?1, 1, 1)",
                    {std::string(kFolder)});
        auto done = c.prepare("UPDATE photo_memo_transcripts SET status = 'done', "
                              "transcript = ?2 WHERE memo_path = ?1");
        for (int i = 0; i < kMemos; ++i) {
          paths.push_back(fmt::format("{}/IMG_{:04}.WAV", kFolder, i));
          // Has to come before the update, which changes only a row that already has this
          // memo_path.
          db::memo_transcript_mark_pending(c, paths.back(), 1000, 64000);
          db::execute(done, {paths.back(), transcript(i)});
        }
      });
    });
    register_memo(table);
  }
  ~Fixture() {
    // The pool is released first, so that the database is closed when its folder is removed.
    app.db.reset();
    std::filesystem::remove_all(dir);
  }

  json call(const char* name, const json& args) {
    return (*table.find(name))(app, Args(name, ArgsBody::from_json(args)));
  }

  std::filesystem::path dir;
  AppState app;
  CommandTable table;
  std::vector<std::string> paths;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_MemoTranscriptGetBatch(benchmark::State& state) {
  Fixture& f = fixture();
  const json args{{"memoPaths", f.paths}};
  std::uint64_t pending = 0;
  for (auto _ : state) {
    json out = f.call("memo_transcript_get_batch", args);
    // Starts again at zero on each call, so the counter shows the hits of one call and not their
    // sum over all iterations.
    pending = 0;
    for (const json& s : out)
      pending += s["pending_hits"].get<std::uint64_t>();
    benchmark::DoNotOptimize(out);
  }
  state.counters["memos"] = kMemos;
  state.counters["pending_hits"] = static_cast<double>(pending);
}
BENCHMARK(BM_MemoTranscriptGetBatch)->Unit(benchmark::kMillisecond);

} // namespace
