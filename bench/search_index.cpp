// search_index over generated indexes of 100,000 and 1,000,000 rows, one run
// per query kind a photographer types: a person's name, a common surname, a
// team, a word found nowhere, a persons field, one day, one month, a whole
// drive (the newest and the oldest of five: the archive fills them in turn), one
// event folder, a name within a month, and a two-letter term (below the trigram
// length, met while walking the capture-time order). Each call is timed through
// the command itself (the statement, the rows read and the existence test of
// the answer); the rows are compared with those of the plain LIKE statement the
// index used to run over every row, which is also timed in the same process as
// the anchor. The search on one reader alone, which the command spreads over
// several, is timed by turns with it. Goals at 1,000,000 rows: p95 at most 50
// ms, at most 10 ms for dates and folders. BM_IndexCost prints the size of the
// search indexes and the cost of an upsert with and without them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/indexer/indexer.hpp"
#include "core/args.hpp"
#include "core/text.hpp"
#include "db/photo_index.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "processing/index_sweep.hpp"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 40> kFirst = {
    "Ava",  "Ben",  "Cara", "Dan",  "Eve",   "Finn", "Gia",   "Hugo", "Isla", "Jack",
    "Kira", "Liam", "Mia",  "Noah", "Olive", "Paul", "Quinn", "Rosa", "Sam",  "Tess",
    "Uma",  "Vic",  "Will", "Xena", "Yara",  "Zach", "Amir",  "Bea",  "Cole", "Dina",
    "Elio", "Faye", "Gus",  "Hana", "Ivan",  "Jade", "Kai",   "Lena", "Milo", "Nora"};
constexpr std::array<std::string_view, 50> kLast = {
    "Tran",   "Smith",   "Jones",   "Brown",   "Lee",     "Garcia",  "Miller", "Davis",  "Wilson",
    "Moore",  "Taylor",  "Thomas",  "White",   "Harris",  "Martin",  "Clark",  "Lewis",  "Walker",
    "Hall",   "Allen",   "Young",   "King",    "Wright",  "Scott",   "Green",  "Baker",  "Adams",
    "Nelson", "Hill",    "Campos",  "Mitch",   "Perez",   "Roberts", "Turner", "Phelps", "Parker",
    "Evans",  "Edwards", "Collins", "Stewart", "Sanchez", "Morris",  "Rogers", "Reed",   "Cook",
    "Morgan", "Bell",    "Murphy",  "Bailey",  "Rivera"};
constexpr std::array<std::string_view, 40> kTeams = {
    "St Mary's",   "Riverside", "North High",  "Eastwood",   "Oak Park",    "Westfield",
    "Lakeside",    "Hillcrest", "Central",     "Brookfield", "Maple Grove", "Pinecrest",
    "Fairview",    "Greenwood", "Ridgeview",   "Clearwater", "Stonebridge", "Kingsway",
    "Harbor",      "Valley",    "Summit",      "Crestwood",  "Bayside",     "Highland",
    "Meadowbrook", "Cedar",     "Silver Lake", "Northgate",  "Southside",   "Elmwood",
    "Foxborough",  "Redwood",   "Ashford",     "Willowdale", "Granite",     "Lincoln",
    "Jefferson",   "Madison",   "Franklin",    "Hamilton"};

constexpr std::int64_t kBase = 1600000000;
constexpr std::int64_t kStep = 150; // seconds between photos: 576 a day
constexpr std::int64_t kPerEvent = 500;
constexpr std::int64_t kDrives = 5;

// The drive that holds photo i of an archive of rows photos: each holds a fifth,
// the oldest photos on the first.
std::string drive_of(std::int64_t i, std::int64_t rows) {
  return fmt::format("/media/ann/WORK{}", 1 + i * kDrives / rows);
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// Photo i of an archive of rows photos shot in events of 500 frames: unique
// capture times (or, for one in a hundred, only a file time), one to three
// people each, and one photo in 61 showing a Walsh besides (a surname on 1.6 %
// of the archive).
db::IndexValues photo(std::int64_t i, std::int64_t rows) {
  const std::uint64_t h = mix(static_cast<std::uint64_t>(i));
  db::IndexValues v;
  const std::int64_t event = i / kPerEvent;
  const std::int64_t t = kBase + i * kStep;
  v.file_path = fmt::format("{}/{}/event{:04}/IMG_{:07}.JPG", drive_of(i, rows),
                            2020 + (t - kBase) / (365 * 86400), event, i);
  v.file_size = 8000000 + static_cast<std::int64_t>(h % 4000000);
  if (h % 100 == 0) {
    v.mtime = t + 120;
  } else {
    v.capture_at = t + static_cast<std::int64_t>(h % 100);
    v.mtime = t + 100000;
  }
  std::string persons;
  for (std::uint64_t k = 0, n = 1 + (h >> 8) % 3; k < n; ++k) {
    const std::uint64_t p = mix(h + k);
    if (!persons.empty()) persons += ", ";
    persons += fmt::format("{} {}", kFirst[p % kFirst.size()], kLast[(p >> 16) % kLast.size()]);
  }
  if ((h >> 40) % 61 == 0) persons += fmt::format(", {} Walsh", kFirst[(h >> 48) % kFirst.size()]);
  const std::string_view team =
      kTeams[static_cast<std::size_t>(mix(static_cast<std::uint64_t>(event)) % kTeams.size())];
  const std::string_view other =
      kTeams[static_cast<std::size_t>(mix(static_cast<std::uint64_t>(event + 7)) % kTeams.size())];
  v.texts[0] = persons;
  v.texts[1] = fmt::format("basketball, {}, {}, finals", team, other);
  v.texts[2] = fmt::format("{} v {}", team, other);
  v.texts[4] = fmt::format("Player {} drives to the basket in game {} against {}", (h >> 20) % 97,
                           event, other);
  for (std::size_t k = 0; k < 5; ++k)
    if (v.texts[k]) v.texts_lc[k] = lower_case(*v.texts[k]);
  v.preserved_name_lc = "";
  return v;
}

struct Index {
  fs::path dir;
  AppState app;
  CommandTable table;
  double build_us_per_photo = 0;
};

fs::path bench_dir(std::string_view what, std::int64_t rows) {
  return fs::temp_directory_path() / fmt::format("lumora-bench-search-{}-{}", what, rows);
}

// Rows per write transaction, as the sweep and the folder indexer write them.
constexpr std::int64_t kChunk = 200;

// How the rows go in: the bulk writers' many-row statements, or one upsert
// statement per row (how every writer wrote before).
enum class Writes { Rows, EachRow };

// Fills a fresh database with rows photos, a transaction per chunk, and
// answers the microseconds per photo.
double fill(db::DbPool& pool, std::int64_t rows, bool search_indexes, Writes writes) {
  return pool.with_writer([&](db::Connection& c) {
    if (!search_indexes)
      c.exec_script("DROP TRIGGER photo_index_fts_insert; DROP TRIGGER photo_index_fts_delete; "
                    "DROP TRIGGER photo_index_fts_update; DROP INDEX idx_photo_index_taken;");
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t first = 0; first < rows; first += kChunk) {
      std::vector<db::IndexValues> chunk;
      for (std::int64_t i = first; i < std::min(rows, first + kChunk); ++i)
        chunk.push_back(photo(i, rows));
      db::transaction(c, [&] {
        if (writes == Writes::Rows) {
          db::photo_index_upsert_rows(c, chunk);
        } else {
          for (const auto& v : chunk)
            db::photo_index_upsert(c, v);
        }
      });
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return us / static_cast<double>(rows);
  });
}

Index& index_of(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<Index>> built;
  auto& slot = built[rows];
  if (slot) return *slot;
  slot = std::make_unique<Index>();
  slot->dir = bench_dir("full", rows);
  fs::remove_all(slot->dir);
  slot->app.db = db::DbPool::open(slot->dir / "lumora-local.db");
  register_indexer(slot->table);
  slot->build_us_per_photo = fill(*slot->app.db, rows, true, Writes::Rows);
  return *slot;
}

// The statement search_index ran before the search indexes: LIKE over every
// row and a sort by the capture time. Kept as the reference for the answers.
std::vector<db::IndexRow> reference_rows(db::Connection& c, const json& query) {
  std::string sql = fmt::format("SELECT {} FROM photo_index WHERE 1=1", db::kIndexRowColumns);
  db::Params params;
  auto next = [&] { return params.values().size() + 1; };
  auto term = [](const json& v) {
    return lower_case(trim_unicode_white_space(v.get<std::string>()));
  };
  if (query.contains("anywhere")) {
    sql += " AND (persons_lc LIKE ?1 OR keywords_lc LIKE ?1 OR title_lc LIKE ?1 OR "
           "headline_lc LIKE ?1 OR description_lc LIKE ?1)";
    params.add("%" + term(query["anywhere"]) + "%");
  }
  for (auto column : db::kIndexTextColumns) {
    if (!query.contains(column)) continue;
    sql += fmt::format(" AND {}_lc LIKE ?{}", column, next());
    params.add("%" + term(query[std::string(column)]) + "%");
  }
  if (query.contains("folder")) {
    const browse::PathRange range = browse::paths_below(query["folder"].get<std::string>());
    sql += fmt::format(" AND file_path >= ?{} AND file_path < ?{}", next(), next() + 1);
    params.add(range.lower);
    params.add(range.upper);
  }
  if (query.contains("date_from")) {
    sql += fmt::format(" AND COALESCE(capture_at, mtime) >= ?{}", next());
    params.add(query["date_from"].get<std::int64_t>());
  }
  if (query.contains("date_to")) {
    sql += fmt::format(" AND COALESCE(capture_at, mtime) <= ?{}", next());
    params.add(query["date_to"].get<std::int64_t>());
  }
  // The plans of the schema without the capture-time index.
  const auto from = sql.find("FROM photo_index") + 16;
  sql.insert(from, query.contains("folder") ? " INDEXED BY sqlite_autoindex_photo_index_1"
                                            : " NOT INDEXED");
  sql += fmt::format(" ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?{}", next());
  params.add(std::int64_t{2000});
  return db::query_list(c, sql, params, db::IndexRow::from_row);
}

db::IndexSearch search_of(const json& query) {
  db::IndexSearch s;
  auto term = [](const json& v) {
    return lower_case(trim_unicode_white_space(v.get<std::string>()));
  };
  if (query.contains("anywhere")) s.anywhere = term(query["anywhere"]);
  for (std::size_t i = 0; i < s.columns.size(); ++i)
    if (query.contains(db::kIndexTextColumns[i]))
      s.columns[i] = term(query[std::string(db::kIndexTextColumns[i])]);
  if (query.contains("folder")) {
    browse::PathRange r = browse::paths_below(query["folder"].get<std::string>());
    s.folder_range.emplace(r.lower, r.upper);
  }
  if (query.contains("date_from")) s.date_from = query["date_from"].get<std::int64_t>();
  if (query.contains("date_to")) s.date_to = query["date_to"].get<std::int64_t>();
  s.limit = 2000;
  return s;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double at(std::vector<double> ms, double q) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
}

void run_search(benchmark::State& state, const json& query) {
  Index& index = index_of(state.range(0));
  const CommandFn* body = index.table.find("search_index");
  const db::IndexSearch search = search_of(query);
  std::vector<double> ms;
  std::vector<double> ref_ms;
  std::vector<double> one_ms;
  bool same = true;
  std::size_t rows = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    // The anchor every tenth call, before or after the command in turn.
    const bool anchor = n % 10 == 0;
    const bool anchor_first = n % 20 == 0;
    auto reference = [&] {
      const auto start = std::chrono::steady_clock::now();
      auto want =
          index.app.db->with_reader([&](db::Connection& c) { return reference_rows(c, query); });
      ref_ms.push_back(ms_since(start));
      // Over the readers the command takes.
      auto got =
          index.app.db->with_readers(db::kReaderCount - 1, [&](std::span<db::Connection* const> c) {
            return db::photo_index_search(c, search);
          });
      rows = want.size();
      same = same && want.size() == got.size() &&
             std::equal(want.begin(), want.end(), got.begin(),
                        [](const auto& a, const auto& b) { return a.file_path == b.file_path; });
    };
    // The search on one reader alone, before or after the command in turn: what
    // the command's spread over several readers gains.
    auto one_reader = [&] {
      const auto start = std::chrono::steady_clock::now();
      auto got = index.app.db->with_reader(
          [&](db::Connection& c) { return db::photo_index_search(c, search); });
      one_ms.push_back(ms_since(start));
      benchmark::DoNotOptimize(got);
    };
    if (anchor && anchor_first) reference();
    if (n % 2 == 0) one_reader();
    Args args("search_index", ArgsBody::from_json(json{{"query", query}}));
    const auto start = std::chrono::steady_clock::now();
    json answer = (*body)(index.app, args);
    ms.push_back(ms_since(start));
    benchmark::DoNotOptimize(answer);
    if (n % 2 == 1) one_reader();
    if (anchor && !anchor_first) reference();
    ++n;
  }
  state.counters["p50_ms"] = at(ms, 0.50);
  state.counters["p95_ms"] = at(ms, 0.95);
  state.counters["ref_p50_ms"] = at(ref_ms, 0.50);
  state.counters["one_p50_ms"] = at(one_ms, 0.50);
  state.counters["one_p95_ms"] = at(one_ms, 0.95);
  state.counters["same"] = same ? 1 : 0;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["goal_ms"] = query.contains("anywhere") || query.contains("persons") ? 50 : 10;
}

constexpr std::int64_t kDay = 86400;
// A day and a month in the middle of the million-row archive (within the
// 100,000-row one too: it spans 174 days).
constexpr std::int64_t kDayFrom = kBase + 120 * kDay;
constexpr std::int64_t kMonthFrom = kBase + 90 * kDay;

// The kinds, by name, for an archive of rows photos.
std::vector<std::pair<std::string, json>> kinds(std::int64_t rows) {
  constexpr std::int64_t kEvent = 100;
  return {
      {"text", {{"anywhere", "Ava Tran"}}},
      {"surname", {{"anywhere", "walsh"}}},
      {"team", {{"anywhere", "st mary"}}},
      {"nowhere", {{"anywhere", "zebra crossing"}}},
      {"persons", {{"persons", "ava tran"}}},
      {"short", {{"anywhere", "av"}}},
      {"day", {{"date_from", kDayFrom}, {"date_to", kDayFrom + kDay - 1}}},
      {"month", {{"date_from", kMonthFrom}, {"date_to", kMonthFrom + 30 * kDay - 1}}},
      {"drive_newest", {{"folder", drive_of(rows - 1, rows)}}},
      {"drive_oldest", {{"folder", drive_of(0, rows)}}},
      {"event",
       {{"folder",
         fmt::format("{}/2020/event{:04}/", drive_of(kEvent * kPerEvent, rows), kEvent)}}},
      {"text_month",
       {{"anywhere", "Ava Tran"},
        {"date_from", kMonthFrom},
        {"date_to", kMonthFrom + 30 * kDay - 1}}},
  };
}

// Rows of the one-statement-per-row fill: that form is slow enough that a
// sample stands for the million.
constexpr std::int64_t kEachRowSample = 50000;

// The size of what the search indexes add, and an upsert's cost with and
// without them, by the bulk writers' statements and by one statement per row.
void BM_IndexCost(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  Index& index = index_of(rows);
  double bytes = 0;
  double bare_us = 0;
  double each_row_us = 0;
  double each_row_bare_us = 0;
  for (auto _ : state) {
    bytes = index.app.db->with_reader([](db::Connection& c) {
      return db::query_scalar<double>(
          c, "SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'photo_index_fts%' OR name = "
             "'idx_photo_index_taken'");
    });
    auto fresh = [&](bool search_indexes, Writes writes, std::int64_t n) {
      const fs::path dir = bench_dir("cost", rows);
      fs::remove_all(dir);
      auto pool = db::DbPool::open(dir / "lumora-local.db");
      const double us = fill(*pool, n, search_indexes, writes);
      pool.reset();
      fs::remove_all(dir);
      return us;
    };
    bare_us = fresh(false, Writes::Rows, rows);
    const std::int64_t sample = std::min(rows, kEachRowSample);
    each_row_us = fresh(true, Writes::EachRow, sample);
    each_row_bare_us = fresh(false, Writes::EachRow, sample);
  }
  state.counters["index_mib"] = bytes / (1024.0 * 1024.0);
  state.counters["bytes_per_photo"] = bytes / static_cast<double>(rows);
  state.counters["upsert_us"] = index.build_us_per_photo;
  state.counters["bare_upsert_us"] = bare_us;
  state.counters["each_row_us"] = each_row_us;
  state.counters["each_row_bare_us"] = each_row_bare_us;
  state.counters["each_row_sample"] = static_cast<double>(std::min(rows, kEachRowSample));
}

const bool kRegistered = [] {
  const std::size_t n = kinds(kDrives).size();
  for (std::size_t k = 0; k < n; ++k) {
    benchmark::RegisterBenchmark(
        fmt::format("BM_Search_{}", kinds(kDrives)[k].first).c_str(),
        [k](benchmark::State& s) { run_search(s, kinds(s.range(0))[k].second); })
        ->Arg(100000)
        ->Arg(1000000)
        ->Iterations(40)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_IndexCost", BM_IndexCost)
      ->Arg(100000)
      ->Arg(1000000)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

} // namespace
