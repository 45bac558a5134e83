// metadata_apply_resolved with three fields per photo over 1,000 generated
// camera JPEGs, and over 200 RAW+JPEG pairs with expandSiblings. Photos per
// second, with the run's own split of write and index time, and its overhead
// (everything but the writes: pairs, batching, index update, events) as a
// share of its write time (goal: under 10 %).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "commands/command_table.hpp"
#include "commands/metadata/apply_common.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/fs.hpp"
#include "dng_fixture.hpp"
#include "exif/exiftool_program.hpp"
#include "imaging/jpeg_output.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/index_store.hpp"
#include "exif_app1.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::json;

using bench_fixture::exif_app1;

// Noise between 96 and 159 from a fixed seed, so each run of the benchmark writes the same
// picture.
std::string camera_jpeg_bytes() {
  std::mt19937 rng(5);
  lumora::imaging::Rgb8Image img{1600, 1200, std::vector<std::uint8_t>(1600 * 1200 * 3)};
  for (auto& p : img.pixels)
    p = static_cast<std::uint8_t>(rng() & 0x3F) + 96;
  auto jpeg = lumora::imaging::encode_jpeg_with_icc(img, 90, {});
  std::string bytes(jpeg.begin(), jpeg.end());
  // A JPEG opens with a two-byte start marker, so offset 2 makes the EXIF block the first segment
  // after it.
  bytes.insert(2, exif_app1());
  return bytes;
}

// Files, database, command table and log for both cases. The process id in root keeps two runs at
// once apart, and root must stay declared before log_path, whose initializer reads it.
struct Bench {
  fs::path root =
      fs::temp_directory_path() / fmt::format("lumora-bench-apply-resolved-{}", ::getpid());
  fs::path log_path = root / "run.log";
  lumora::AppState app;
  lumora::CommandTable table;
  std::vector<std::string> jpegs; // 1,000 alone
  std::vector<std::string> pairs; // the JPEGs of 200 pairs

  Bench() {
    fs::create_directories(root / "alone");
    fs::create_directories(root / "pairs");
    const std::string bytes = camera_jpeg_bytes();
    for (int i = 0; i < 1000; ++i) {
      jpegs.push_back((root / "alone" / fmt::format("IMG_{:04}.jpg", i)).string());
      lumora::write_file_atomic(jpegs.back(), lumora::text_bytes(bytes));
    }
    for (int i = 0; i < 200; ++i) {
      // The JPEG and the DNG share a stem, such as DSC_0007, and only the JPEG is listed, so the
      // DNG can enter a run only through expandSiblings.
      pairs.push_back((root / "pairs" / fmt::format("DSC_{:04}.jpg", i)).string());
      lumora::write_file_atomic(pairs.back(), lumora::text_bytes(bytes));
      lumora::testing::write_dng(root / "pairs" / fmt::format("DSC_{:04}.dng", i), 64, 48);
    }
    ::sync();
    app.db = lumora::db::DbPool::open(root / "lumora-local.db");
    // Browsing has indexed the photos before anyone applies to them.
    auto program = lumora::exif::exiftool_path();
    std::vector<std::string> all = jpegs;
    all.insert(all.end(), pairs.begin(), pairs.end());
    if (program) lumora::browse::index_paths(*app.db, *program, all);
    lumora::register_metadata(table);
    // Info level is needed because last_split() reads its times back from this log file.
    lumora::log::install(std::make_shared<lumora::log::Logger>(
        lumora::log::Filter::parse(std::string("info"), nullptr), false,
        std::make_shared<lumora::log::LogSink>(log_path, -1)));
  }
  // The wait comes first because work still running after a command's answer may use the database
  // and files. The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Bench() {
    lumora::metadata::wait_for_metadata_tails();
    lumora::log::install(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Calls the command through the table with JSON arguments, as a request would. The round number
  // goes into the description, so each round brings a value the photos do not hold yet.
  json run(const std::vector<std::string>& photos, bool expand, std::size_t round) {
    json items = json::array();
    for (const auto& p : photos) {
      json fields = json::array();
      fields.push_back(
          {{"tag", "XMP-iptcExt:PersonInImage"}, {"value", "Ann Lee, Bo Berg"}, {"list", true}});
      fields.push_back({{"tag", "XMP-dc:Description"},
                        {"value", fmt::format("Ann Lee at the net, round {}", round)},
                        {"list", false}});
      fields.push_back({{"tag", "XMP-dc:Title"}, {"value", "Final"}, {"list", false}});
      items.push_back({{"file_path", p}, {"fields", fields}});
    }
    json args = {{"items", items}, {"expandSiblings", expand}};
    const lumora::CommandFn* fn = table.find("metadata_apply_resolved");
    return (*fn)(app, lumora::Args("metadata_apply_resolved", lumora::ArgsBody::from_json(args)));
  }

  // The write and index times of the last run, from its summary line.
  std::pair<double, double> last_split() {
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // Tied to the wording of the summary line: "TOTAL 900ms [write 800ms | index 50ms]" yields
    // {800, 50}. If nothing matches, both times are 0.
    static const std::regex line(R"(TOTAL (\d+)ms \[write (\d+)ms \| index (\d+)ms\])");
    std::pair<double, double> out{0, 0};
    // The log grows with each run and is read whole, so each match overwrites the one before and
    // the newest remains.
    for (auto it = std::sregex_iterator(s.begin(), s.end(), line); it != std::sregex_iterator();
         ++it)
      out = {std::stod((*it)[2]), std::stod((*it)[3])};
    return out;
  }
};

// Built on first use, after run_case has found exiftool, so a machine without it skips before any
// file is written.
Bench& bench() {
  static Bench b;
  return b;
}

void run_case(benchmark::State& state, bool with_pairs) {
  if (!lumora::exif::exiftool_path()) {
    state.SkipWithError("exiftool not found");
    return;
  }
  Bench& b = bench();
  const auto& photos = with_pairs ? b.pairs : b.jpegs;
  // With three iterations the pairs use rounds 1000 to 1002 and the single JPEGs 0 to 2, so the
  // two cases never write the same description.
  std::size_t round = with_pairs ? 1000 : 0;
  double write_ms = 0, index_ms = 0, total_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    json r = b.run(photos, with_pairs, round++);
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Reading the log and waiting for the tail stay outside the reported time; total_ms was
    // already taken above.
    state.PauseTiming();
    // Compared with the photos passed in, so a pair is expected to count once although it has two
    // files.
    if (r["written"] != photos.size()) state.SkipWithError("not every photo was written");
    const auto [w, i] = b.last_split();
    write_ms += w;
    index_ms += i;
    lumora::metadata::wait_for_metadata_tails(); // the tail's work is not the answer's
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * photos.size()));
  state.counters["write_ms"] = write_ms / n;
  state.counters["index_ms"] = index_ms / n;
  // Both sums cover the same iterations, so no division by n is needed: 1,100 ms in total with
  // 1,000 ms of writing gives 10. Without a write time the counter is 0.
  state.counters["overhead_pct"] = write_ms > 0 ? (total_ms - write_ms) / write_ms * 100 : 0;
}

void BM_ResolvedApplyJpegs(benchmark::State& state) { run_case(state, false); }
BENCHMARK(BM_ResolvedApplyJpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ResolvedApplyPairs(benchmark::State& state) { run_case(state, true); }
BENCHMARK(BM_ResolvedApplyPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
