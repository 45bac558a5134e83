// The catalog search over 1,000,000 assets (or $LUMORA_BENCH_ASSETS) with two
// files each (a RAW and a JPEG) on 20 drives (or $LUMORA_BENCH_DRIVES, the
// oldest photos on the first): catalog_query_page (with the
// drive list it reads first, as catalog_list does) and catalog_query_count, p50
// and p95 per filter; and the drive list the screens poll, every drive
// mounted. The catalog is generated once per process in $LUMORA_HOME (one
// transaction, prepared statements), and its time and size on disk reported.
// bench/run-catalog-query prints the table at 100,000 and 1,000,000 assets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/catalog.hpp"
#include "db/catalog_query.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "platform/volumes.hpp"
#include "processing/catalog/drives.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

// Also bounds the device letters made in catalog(): 'b' + 19 is 'u', still a letter.
constexpr int kMaxDrives = 20;
constexpr int kPerFolder = 1000;
constexpr int kRuns = 40;
constexpr int kMinRuns = 5;
constexpr double kBudgetS = 8; // a slow case stops after kMinRuns once past it

// generate() uses the lengths of these tables as literal moduli (16, 14, 8, 5 and 5), so adding or
// removing an entry means changing the modulus there too. Walsh is left out of the surnames on
// purpose of the rare-name case: only the 1-in-61 branch produces it.
const char* const kFirst[] = {"Ana", "Ben",  "Carla", "Dev", "Elif", "Femi", "Gus",  "Hana",
                              "Ivo", "Jana", "Kofi",  "Lea", "Milo", "Nora", "Omar", "Pia"};
const char* const kLast[] = {"Ramos", "Berg",  "Okafor", "Lind",  "Moreau", "Sato",   "Keller",
                             "Novak", "Silva", "Haas",   "Quinn", "Ueda",   "Vargas", "Wolf"};
const char* const kCities[] = {"Bern", "Lyon", "Porto", "Graz", "Leeds", "Turku", "Gent", "Bari"};
const char* const kEvents[] = {"Cup Final", "League Round", "Derby", "Friendly", "Playoff"};
const char* const kActions[] = {"scores", "tackles", "celebrates", "heads", "saves"};

int drive_count() {
  const char* n = std::getenv("LUMORA_BENCH_DRIVES");
  // Text that is not a number reads as 0 and falls back to 20, as does anything outside 1 to 20.
  return n && std::atoi(n) >= 1 && std::atoi(n) <= kMaxDrives ? std::atoi(n) : kMaxDrives;
}

int asset_count() {
  const char* n = std::getenv("LUMORA_BENCH_ASSETS");
  // At least 20 * 1000 = 20,000 assets, so even with 20 drives each one gets a full folder. A
  // smaller setting such as 5000 is not rounded up but gives the default million.
  return n && std::atoi(n) >= kMaxDrives * kPerFolder ? std::atoi(n) : 1'000'000;
}

// catalog() deletes this whole directory unless it reuses it, so LUMORA_HOME must name a place
// that holds nothing else.
fs::path bench_home() {
  const char* home = std::getenv("LUMORA_HOME");
  return home ? fs::path(home) : fs::temp_directory_path() / "lumora-bench-catalog-query";
}

// Used for both the volume rows and the mount table; the two have to agree for a drive to count as
// mounted there.
std::string drive_path(int d) { return fmt::format("/media/bench/DRIVE{:02}", d); }

// Keeps the pool and the volume override alive together for all benchmarks. The drive ids are in
// photo order, oldest first, which filter_of relies on.
struct Catalog {
  std::unique_ptr<db::DbPool> pool;
  std::vector<std::int64_t> drives;
  std::unique_ptr<platform::ScopedVolumeOverride> mounts;
  double generate_s = 0;
  double db_mib = 0;
};

// Runs inside the caller's transaction. All values derive from the asset's index, so the same
// counts give the same catalog every time.
void generate(db::Connection& c, std::vector<std::int64_t>& drives) {
  const int drive_n = drive_count();
  for (int d = 0; d < drive_n; ++d)
    drives.push_back(db::cat_volume_upsert(c, fmt::format("UUID-{:04}", d),
                                           fmt::format("DRIVE{:02}", d), drive_path(d),
                                           2'000'000'000'000));
  // Thirteen parameters for more columns: ?5 fills both people and personality, and NULLIF turns a
  // capture time of 0 into NULL.
  db::Statement asset = c.prepare(
      "INSERT INTO cat_assets (id, content_hash, capture_at, width, height, rating, people, "
      "keywords, caption, headline, title, city, location, creator, event, category, "
      "personality) VALUES (?1, ?2, NULLIF(?3, 0), 6000, 4000, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, ?13, "
      "'SPO', ?5)");
  db::Statement instance = c.prepare(
      "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  db::Statement thumb = c.prepare(
      "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
      "VALUES (?1, 'thumb', ?2, 40000, 512, 80)");
  const std::int64_t start = 1'640'995'200; // 2022-01-01
  const int assets = asset_count();
  // A million assets on 20 drives make 50,000 each.
  const int per_drive = assets / drive_n;
  for (int i = 0; i < assets; ++i) {
    const std::int64_t id = i + 1;
    const auto n = static_cast<std::size_t>(i);
    // The first name changes with each asset and the surname every 16, so a pair comes back after
    // 224 assets.
    const std::string a = fmt::format("{} {}", kFirst[n % 16], kLast[(n / 16) % 14]);
    // One asset in 61 shows a Walsh: a surname on 1.6 % of the catalog.
    const std::string b = n % 61 == 30
                              ? fmt::format("{} Walsh", kFirst[(n / 7) % 16])
                              : fmt::format("{} {}", kFirst[(n / 7) % 16], kLast[(n / 3) % 14]);
    // The city changes with each folder of 1,000 and the event every 500, so neighbouring assets
    // share them as photos of one match would.
    const char* city = kCities[(n / kPerFolder) % 8];
    const char* event = kEvents[(n / 500) % 5];
    // Shots are 37 seconds apart, which spreads a million over about 428 days. The long long
    // factor keeps the product from overflowing an int at larger counts.
    const std::int64_t capture = i % 50 == 49 ? 0 : start + i * 37LL; // 0: none
    asset.bind(
        {id, fmt::format("{:064x}", id), capture, static_cast<std::int64_t>(i % 6),
         fmt::format(R"(["{}","{}"])", a, b), fmt::format(R"(["soccer","{}","{}"])", event, city),
         fmt::format("{} {} in the {} at {}", a, kActions[n % 5], event, city),
         fmt::format("{} {}", event, city), fmt::format("{} match {}", event, i / 3000), city,
         fmt::format("{} Stadium", city), fmt::format("Photographer {}", (n / 20000) % 9), event});
    asset.step();
    // A statement has to be reset before it can be bound and stepped again.
    asset.reset();
    // Integer division can leave a remainder past the last drive: with 7 drives each gets 142,857,
    // asset 999,999 divides to 7, and the clamp puts it on drive 6.
    const int d = std::min(i / per_drive, drive_n - 1);
    // Four cards of 250 in each folder: asset 371,250 lands in 2024-0371/CARD1.
    const std::string folder =
        fmt::format("2024-{:04}/CARD{}", i / kPerFolder, (i / (kPerFolder / 4)) % 4);
    for (const auto& [ext, role, bytes] :
         {std::tuple{"NEF", "raw", 45'000'000}, std::tuple{"JPG", "jpeg", 9'000'000}}) {
      // Both files share the stem. Seven digits make "IMG_0042133" match one asset and "IMG_00421"
      // the hundred from 42,100 to 42,199.
      const std::string name = fmt::format("IMG_{:07}.{}", i, ext);
      instance.bind({id, drives[static_cast<std::size_t>(d)], folder + "/" + name, name,
                     static_cast<std::int64_t>(bytes), std::string(role)});
      instance.step();
      instance.reset();
    }
    thumb.bind({id, fmt::format("/store/{:02x}/{:064x}-t.jpg", id % 256, id)});
    thumb.step();
    thumb.reset();
  }
}

Catalog& catalog() {
  // Built on first use and never freed, so the reference stays valid to the end of the process and
  // no teardown runs at exit.
  static Catalog* made = [] {
    auto* cat = new Catalog;
    const fs::path home = bench_home();
    // Generating a million assets takes minutes; LUMORA_BENCH_REUSE=1 keeps a catalog of the
    // same size made by an earlier run in the same LUMORA_HOME (with its measured figures).
    const fs::path db_file = home / "lumora-local.db";
    const fs::path made_file = home / "generated.txt";
    const char* reuse_env = std::getenv("LUMORA_BENCH_REUSE");
    bool reuse = false;
    if (reuse_env && std::string(reuse_env) == "1") {
      std::FILE* f = std::fopen(made_file.c_str(), "r");
      int n = 0;
      double s = 0;
      if (f) {
        // Reuse needs both figures readable, the same asset count and the database file still
        // there; otherwise the catalog is generated afresh.
        reuse = std::fscanf(f, "%d %lf", &n, &s) == 2 && n == asset_count() && fs::exists(db_file);
        std::fclose(f);
      }
      if (reuse) cat->generate_s = s;
    }
    if (reuse) {
      // Only the fake devices and links go, since create_symlink throws if the link already
      // exists. The database stays.
      fs::remove_all(home / "dev");
      fs::remove_all(home / "by-uuid");
    } else {
      fs::remove_all(home);
    }
    fs::create_directories(home / "dev");
    fs::create_directories(home / "by-uuid");
    std::string mountinfo = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    for (int d = 0; d < drive_count(); ++d) {
      // Drive 0 becomes sdb1, drive 1 sdc1 and so on; sda1 is taken by the root mount above.
      const fs::path node = home / "dev" / fmt::format("sd{}1", static_cast<char>('b' + d));
      // An empty file is enough to give the link below an existing target.
      std::FILE* f = std::fopen(node.c_str(), "w");
      if (f) std::fclose(f);
      // The link name has to equal the UUID that generate() stores for the same drive, since that
      // is what ties a volume row to its mount.
      fs::create_symlink(node, home / "by-uuid" / fmt::format("UUID-{:04}", d));
      // Each mount gets its own id and device number, following the usual numbering of 16 minors
      // per disk: 8:17 for sdb1, 8:33 for sdc1.
      mountinfo += fmt::format("{} 21 8:{} / {} rw - exfat {} rw\n", 100 + d, 16 * (d + 1) + 1,
                               drive_path(d), node.string());
    }
    cat->mounts =
        std::make_unique<platform::ScopedVolumeOverride>(platform::ScopedVolumeOverride::Facts{
            platform::parse_mountinfo(mountinfo), {"/media/bench"}, home / "by-uuid", false});
    cat->pool = db::DbPool::open(db_file);
    if (reuse) {
      // Ordered by id to restore the order in which generate() filled the list.
      cat->drives = cat->pool->with_reader([](db::Connection& c) {
        return db::query_list(c, "SELECT id FROM cat_volumes ORDER BY id", {},
                              [](const db::Row& r) { return r.get<std::int64_t>(0); });
      });
    } else {
      const auto t0 = std::chrono::steady_clock::now();
      cat->pool->with_writer([&](db::Connection& c) {
        // One transaction for all the rows, as a commit for each insert would dominate the time.
        db::immediate_transaction(c, [&] { generate(c, cat->drives); });
        // After the rows are in, so the planner's statistics describe the full tables.
        db::execute(c, "ANALYZE");
        db::query_list(c, "PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const db::Row&) { return 0; });
      });
      cat->generate_s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // Written last: a run stopped while generating leaves no figures behind, and so its partial
      // catalog is not reused.
      if (std::FILE* f = std::fopen(made_file.c_str(), "w")) {
        std::fprintf(f, "%d %f\n", asset_count(), cat->generate_s);
        std::fclose(f);
      }
    }
    cat->db_mib = static_cast<double>(fs::file_size(db_file)) / (1 << 20);
    return cat;
  }();
  return *made;
}

// Times run() up to kRuns times and reports order statistics. The benchmark library's own time
// covers the whole loop, so the counters are the figures to read.
template <class F> void percentiles(benchmark::State& state, F&& run) {
  std::vector<double> ms;
  std::size_t answer = 0;
  answer = run(); // untimed: the first read after the catalog is made loads its pages
  for (auto _ : state) {
    ms.clear();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) {
      // The budget is checked only from the sixth run on. At 3 seconds a run, 8 seconds have
      // passed after three, yet five are made.
      if (i >= kMinRuns &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() >
              kBudgetS)
        break;
      const auto t0 = std::chrono::steady_clock::now();
      answer = run();
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  // With 40 runs these are indexes 20 and 38 of the sorted times; with 5 they are 2 and 4, so p95
  // is then the slowest run.
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[(ms.size() * 95) / 100];
  // The result of the last run, whose meaning depends on the case: rows on the page, matching
  // assets, or bytes of JSON.
  state.counters["answer"] = static_cast<double>(answer);
  state.counters["runs"] = static_cast<double>(ms.size());
  state.counters["generate_s"] = catalog().generate_s;
  state.counters["db_mib"] = catalog().db_mib;
  state.counters["assets"] = asset_count();
  state.counters["drives"] = drive_count();
}

struct FilterCase {
  const char* name;
  std::string json; // without limit and offset
};

// "{drive}" stands for the id of the drive that holds the folder 2024-0371 (the
// eighth of 20), "{oldest}" and "{newest}" for the drives of the oldest and the
// newest photos, known once the catalog is made.
std::vector<FilterCase> filter_cases() {
  const std::string mid_drive = "{drive}";
  return {
      {"none", "{}"},
      {"text, one word", R"({"text": "Okafor"})"},
      {"text, two words", R"({"text": "Okafor Porto"})"},
      {"text, rare word", R"({"text": "IMG_0042133"})"},
      {"text, common surname", R"({"text": "Walsh"})"},
      {"person", R"({"person": "Keller"})"},
      {"keyword", R"({"keyword": "Derby"})"},
      {"caption", R"({"caption": "celebrates"})"},
      {"place", R"({"place": "Graz"})"},
      {"title", R"({"title": "match 17"})"},
      {"creator", R"({"creator": "Photographer 4"})"},
      {"event", R"({"event": "Playoff"})"},
      {"filename", R"({"filename": "IMG_00421"})"},
      {"date, one week", R"({"date_from": 1660000000, "date_to": 1660604800})"},
      {"drive", R"({"volume_id": )" + mid_drive + "}"},
      {"drive, the oldest", R"({"volume_id": {oldest}})"},
      {"drive, the newest", R"({"volume_id": {newest}})"},
      {"folder (byte range)", R"({"folder": "2024-0371", "folder_volume_id": )" + mid_drive + "}"},
      {"drive and capture-asc", R"({"volume_id": )" + mid_drive + R"(, "sort": "capture-asc"})"},
      {"none, filename-asc", R"({"sort": "filename-asc"})"},
  };
}

db::CatalogFilter filter_of(const std::string& json_text) {
  std::string text = json_text;
  const auto& drives = catalog().drives;
  // Folder 371 begins at asset 371,000, which at 50,000 a drive is index 7. With 100,000 assets
  // the division gives 74, and the clamp keeps it at the last drive.
  const std::size_t folder_drive =
      std::min(drives.size() - 1,
               static_cast<std::size_t>(371 * kPerFolder / (asset_count() / drive_count())));
  // One replacement per placeholder, which is enough because no case uses the same one twice.
  for (const auto& [name, id] : {std::pair{std::string("{drive}"), drives[folder_drive]},
                                 std::pair{std::string("{oldest}"), drives.front()},
                                 std::pair{std::string("{newest}"), drives.back()}})
    if (auto at = text.find(name); at != std::string::npos)
      text.replace(at, name.size(), std::to_string(id));
  // Inserted just after the opening brace. Only "{}" has a size of 2, and there the trailing comma
  // must be left out to keep the JSON valid.
  text.insert(1,
              text.size() > 2 ? R"("limit": 200, "offset": 0, )" : R"("limit": 200, "offset": 0)");
  return db::parse_catalog_filter(text);
}

void BM_Page(benchmark::State& state, const std::string& filter_json) {
  // Parsed before timing starts; this also builds the catalog if no earlier benchmark has.
  const db::CatalogFilter f = filter_of(filter_json);
  percentiles(state, [&] {
    return catalog().pool->with_reader([&](db::Connection& c) {
      return db::catalog_query_page(c, f, processing::catalog::catalog_volumes_list(c)).size();
    });
  });
}

void BM_Count(benchmark::State& state, const std::string& filter_json) {
  const db::CatalogFilter f = filter_of(filter_json);
  percentiles(state, [&] {
    // Unlike the page case, no drive list is read here, so the time is that of the count alone.
    return static_cast<std::size_t>(catalog().pool->with_reader(
        [&](db::Connection& c) { return db::catalog_query_count(c, f); }));
  });
}

void BM_VolumesPoll(benchmark::State& state) {
  percentiles(state, [] {
    Catalog& cat = catalog();
    // Part of the timed work, and done before a reader is borrowed because it takes the pool
    // itself.
    processing::catalog::relink_volumes_by_uuid(*cat.pool);
    return cat.pool->with_reader([](db::Connection& c) {
      json out = json::array();
      for (const auto& v : processing::catalog::catalog_volumes_list(c))
        out.push_back(db::to_json(v));
      return out.dump().size();
    });
  });
}

// Initialising this constant registers the cases before main runs. Nothing here calls catalog(),
// as the drive ids are still placeholders, so listing or filtering benchmarks does not generate a
// catalog.
const bool kRegistered = [] {
  for (const FilterCase& c : filter_cases()) {
    benchmark::RegisterBenchmark(fmt::format("page/{}", c.name).c_str(), BM_Page, c.json)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("count/{}", c.name).c_str(), BM_Count, c.json)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(
      fmt::format("catalog_volumes/{} drives mounted", drive_count()).c_str(), BM_VolumesPoll)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

} // namespace
