// Re-keying a folder that holds 20,000, 100,000 or 400,000 photos, with a row
// for each in every per-photo table, between two names and back, while another
// thread writes a rating every few milliseconds as the application's other
// writers do. Goals: ≤ 3 s for the whole re-key at 100,000, growing linearly,
// and no write waiting longer than 100 ms for the writer meanwhile (the
// longest single hold of the writer is shown too).
// The anchor moves the same rows back with one statement per column in one
// transaction, the floor of the work, alternating which of the two goes first;
// its share of the stepped time says how much the steps cost over that floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "processing/folder_rekey.hpp"

namespace {

using namespace lumora;

std::unique_ptr<db::DbPool> filled_database(const std::filesystem::path& dir, int photos) {
  std::filesystem::remove_all(dir);
  auto pool = db::DbPool::open(dir / "lumora-local.db");
  pool->with_writer([&](db::Connection& c) {
    c.exec_script(
        "INSERT INTO organizations (id, name) VALUES (1, 'Club');"
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'j', 'J', 1);");
    db::transaction(c, [&] {
      const char* inserts[] = {
          "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)",
          "INSERT INTO photo_focus (file_path, frame_score) VALUES (?1, 0.5)",
          "INSERT INTO photo_index (file_path, mtime, file_size) VALUES (?1, 1, 1)",
          "INSERT INTO photo_crops (file_path) VALUES (?1)",
          "INSERT INTO photo_adjustments (file_path) VALUES (?1)",
          "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES (?1, 'roster', "
          "'7')",
          "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES (?1 || '|1|2', ?1)",
          "INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, model_id, status) "
          "VALUES (?1, 1, 'm', 'done')",
          "INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
      };
      for (const char* sql : inserts) {
        auto stmt = c.prepare(sql);
        for (int i = 0; i < photos; ++i)
          db::execute(stmt, {fmt::format("/srv/shoots/Game/{:03}/IMG_{:06}.CR3", i % 50, i)});
      }
    });
    c.exec_script("ANALYZE;");
  });
  return pool;
}

using Clock = std::chrono::steady_clock;

// The per-photo tables the fill writes, with their path column.
constexpr std::pair<const char*, const char*> kFilled[] = {
    {"photo_ratings", "file_path"},     {"photo_focus", "file_path"},
    {"photo_index", "file_path"},       {"photo_crops", "file_path"},
    {"photo_adjustments", "file_path"}, {"photo_iptc_tags", "file_path"},
    {"ingest_ledger", "dest_path"},     {"photo_memo_transcripts", "memo_path"},
    {"job_photos", "file_path"},
};

// Every filled table holds all of its photos under the folder, and none under the other.
bool all_under(db::DbPool& pool, const std::string& folder, const std::string& other, int photos) {
  return pool.with_reader([&](db::Connection& c) {
    for (const auto& [table, column] : kFilled) {
      const auto count = [&](const std::string& f) {
        return db::query_scalar<std::int64_t>(
            c, fmt::format("SELECT count(*) FROM {0} WHERE {1} >= ?1 AND {1} < ?2", table, column),
            {f + "/", f + "0"});
      };
      if (count(folder) != photos || count(other) != 0) return false;
    }
    return true;
  });
}

// The same move as one statement per column inside one transaction (the
// paths are ASCII, so bytes count as characters).
void rekey_in_one_transaction(db::DbPool& pool, const std::string& from, const std::string& to) {
  pool.with_writer([&](db::Connection& c) {
    const auto cache = db::query_scalar<std::int64_t>(c, "PRAGMA cache_size");
    c.exec_script("PRAGMA cache_size = -65536");
    db::transaction(c, [&] {
      for (const auto& k : processing::FOLDER_KEYED_COLUMNS) {
        const std::string under = fmt::format("({0} = ?1 OR ({0} >= ?2 AND {0} < ?3))", k.column);
        if (k.clear_destination)
          db::execute(c, fmt::format("DELETE FROM {} WHERE {}", k.table, under),
                      {to, to + "/", to + "0"});
        db::execute(c,
                    fmt::format("UPDATE OR REPLACE {0} SET {1} = ?4 || substr({1}, ?5) WHERE {2}",
                                k.table, k.column, under),
                    {from, from + "/", from + "0", to, static_cast<std::int64_t>(from.size() + 1)});
      }
    });
    c.exec_script(fmt::format("PRAGMA cache_size = {}", cache));
  });
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_RekeyFolder(benchmark::State& state) {
  const int photos = static_cast<int>(state.range(0));
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("lumora-bench-folder-{}", ::getpid());
  auto pool = filled_database(dir, photos);
  // The other writer: one small write every 5 ms, timing its wait for the writer.
  std::atomic<bool> measuring{false}, done{false};
  std::atomic<std::int64_t> longest_hold_ns{0};
  pool->set_writer_release_hook([&](std::chrono::nanoseconds held) {
    if (measuring && held.count() > longest_hold_ns) longest_hold_ns = held.count();
  });

  std::atomic<std::int64_t> longest_wait_ns{0}, writes{0};
  std::thread other([&] {
    for (int n = 0; !done; ++n) {
      const auto asked = Clock::now();
      const bool during = measuring; // a wait behind the anchor is not the re-key's
      {
        auto w = pool->writer();
        const auto waited = Clock::now() - asked;
        db::execute(w.conn(),
                    "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 1) "
                    "ON CONFLICT(file_path) DO UPDATE SET rating = excluded.rating",
                    {fmt::format("/srv/elsewhere/IMG_{:06}.CR3", n % 1000)});
        if (during && measuring) {
          ++writes;
          if (waited.count() > longest_wait_ns) longest_wait_ns = waited.count();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  const std::string here = "/srv/shoots/Game", there = "/srv/shoots/Game 2";
  bool stepped_first = true;
  std::vector<double> stepped_ms, anchor_ms;
  // Each runner starts from an empty log, whatever the one before it left there.
  const auto settle = [&] {
    pool->with_writer([](db::Connection& c) { c.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"); });
  };
  settle();
  for (auto _ : state) {
    // Out with one runner and back with the other; who goes first alternates.
    const auto stepped = [&](const std::string& from, const std::string& to) {
      measuring = true;
      const auto start = Clock::now();
      const auto summary = processing::rekey_folder_data(*pool, from, to);
      const auto took = Clock::now() - start;
      measuring = false;
      benchmark::DoNotOptimize(summary);
      if (!all_under(*pool, to, from, photos))
        state.SkipWithError("the stepped re-key left rows behind");
      settle();
      return took;
    };
    const auto anchor = [&](const std::string& from, const std::string& to) {
      const auto start = Clock::now();
      rekey_in_one_transaction(*pool, from, to);
      const auto took = Clock::now() - start;
      if (!all_under(*pool, to, from, photos)) state.SkipWithError("the anchor left rows behind");
      settle();
      return took;
    };
    Clock::duration took{}, anchor_took{};
    if (stepped_first) {
      took = stepped(here, there);
      anchor_took = anchor(there, here);
    } else {
      anchor_took = anchor(here, there);
      took = stepped(there, here);
    }
    stepped_first = !stepped_first;
    stepped_ms.push_back(ms(took));
    anchor_ms.push_back(ms(anchor_took));
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  done = true;
  other.join();
  state.counters["photos"] = photos;
  state.counters["min_s"] = *std::min_element(stepped_ms.begin(), stepped_ms.end()) / 1000;
  state.counters["median_s"] = median(stepped_ms) / 1000;
  state.counters["anchor_min_s"] = *std::min_element(anchor_ms.begin(), anchor_ms.end()) / 1000;
  state.counters["anchor_median_s"] = median(anchor_ms) / 1000;
  state.counters["total_goal_s"] = 3.0 * photos / 100'000;
  state.counters["other_write_wait_ms"] = ms(std::chrono::nanoseconds(longest_wait_ns.load()));
  state.counters["wait_goal_ms"] = 100;
  state.counters["other_writes"] = static_cast<double>(writes.load());
  state.counters["writer_held_ms"] = ms(std::chrono::nanoseconds(longest_hold_ns.load()));
  pool.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RekeyFolder)
    ->ArgName("photos")
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
