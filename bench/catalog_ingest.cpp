// The catalog ingest of 2,000 camera-sized JPEGs (12 MP, camera-like noise):
// the first run in files per second against sha256sum of the same files in
// the same run (the hashing floor), the second run over the unchanged folder
// with the bytes it read, and the peak resident memory of the first run.
// Every photo is the same picture with its own comment segment, so each has
// its own content hash and decodes the same.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "db/pool.hpp"
#include "imaging/decode.hpp"
#include "imaging/jpeg_output.hpp"
#include "lib/app_state.hpp"
#include "processing/catalog/ingest.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumora::processing::catalog::IngestResult;

constexpr std::size_t kFiles = 2000;
// 36,000,000 bytes of RGB samples before encoding.
constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status or /proc/self/io, in its own unit.
std::uint64_t proc_field(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  // Matching the key with its colon keeps a longer name with the same start from matching. For
  // "VmRSS:    1234 kB" stoull skips the blanks, stops at the unit and gives 1234.
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  // A file that cannot be opened ends here as well, so 0 can mean "not found" as well as a real
  // zero.
  return 0;
}

std::vector<std::uint8_t> camera_jpeg() {
  lumora::imaging::DecodedImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.layout = lumora::imaging::PixelLayout::Rgb8;
  image.samples8.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
  // A fixed seed draws the same noise on every run, so the picture does not vary between runs.
  std::minstd_rand noise(7);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &image.samples8[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      // From -12 to 11, one draw shared by the three channels, so the noise changes brightness
      // rather than hue.
      const int n = static_cast<int>(noise() % 24) - 12;
      // The ramp runs from 0 to 254 across the width. With noise it could reach -12 or 265, and
      // the clamp keeps the cast from wrapping to the other end.
      p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / kWidth) + n, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / kHeight) + n, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(128 + n, 0, 255));
    }
  }
  return lumora::imaging::encode_jpeg_with_icc(image, 90, {});
}

// When each phase of a run began, from its progress events.
class PhaseClock final : public lumora::EventSink {
public:
  // The event name is ignored; only the payload's phase counts, and an event without one is filed
  // under the empty string. The lock lets events arrive from several threads.
  void emit(std::string_view, const lumora::json& payload) override {
    const std::string phase = payload.value("phase", "");
    std::lock_guard lock(mutex_);
    // Keeps the first time seen for a phase, so repeated progress events within it do not move its
    // start.
    starts_.try_emplace(phase, Clock::now());
  }
  // Has to run between two ingests, or the second would keep the start times of the first.
  void reset() {
    std::lock_guard lock(mutex_);
    starts_.clear();
  }
  // Seconds from the start of phase a to that of phase b; 0 when either is missing.
  double between(const std::string& a, const std::string& b) {
    std::lock_guard lock(mutex_);
    // Looked up before indexing, because operator[] on a missing phase would insert a zero time
    // point and give a meaningless span.
    if (!starts_.count(a) || !starts_.count(b)) return 0;
    return std::chrono::duration<double>(starts_[b] - starts_[a]).count();
  }

private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> starts_;
};

// Holds the photos under "card" and the app's home beside them, so the ingest of root() does not
// walk over its own database.
struct Folder {
  fs::path dir;
  std::uint64_t bytes = 0;

  Folder() {
    dir = fs::temp_directory_path() / fmt::format("lumora-bench-catalog-ingest-{}", ::getpid());
    fs::create_directories(dir / "card" / "DCIM" / "100CAMRA");
    ::setenv("LUMORA_HOME", (dir / "home").c_str(), 1);
    const std::vector<std::uint8_t> base = camera_jpeg();
    for (std::size_t i = 0; i < kFiles; ++i) {
      // Five digits keep the notes, and so the files, the same length.
      const std::string note = fmt::format("frame {:05}", i);
      std::vector<std::uint8_t> out(base.begin(), base.begin() + 2); // SOI
      // A JPEG segment length counts its own two bytes but not the marker: "frame 00042" has 11
      // characters, so 13 is stored, high byte first, as 00 0D.
      const std::size_t len = note.size() + 2;
      out.insert(out.end(), {0xFF, 0xFE, static_cast<std::uint8_t>(len >> 8),
                             static_cast<std::uint8_t>(len & 0xFF)});
      out.insert(out.end(), note.begin(), note.end());
      // The rest of the picture follows unchanged, so each file is 15 bytes longer than the base:
      // 4 of marker and length, 11 of note.
      out.insert(out.end(), base.begin() + 2, base.end());
      lumora::write_file_atomic(
          dir / "card" / "DCIM" / "100CAMRA" / fmt::format("DSC_{:05}.JPG", i), out);
      bytes += out.size();
    }
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path root() const { return dir / "card"; }
};

// Timed from outside, so starting the shell, find and xargs counts too. The NUL separators keep
// any path in one piece.
double sha256sum_seconds(const Folder& folder) {
  const auto start = Clock::now();
  const std::string command = fmt::format(
      "find '{}' -name '*.JPG' -print0 | xargs -0 sha256sum > /dev/null", folder.root().string());
  // A failed command gives -1, which shows up as a negative sha256sum_files_s.
  if (std::system(command.c_str()) != 0) return -1;
  return seconds_since(start);
}

void BM_CatalogIngestAgainstSha256sum(benchmark::State& state) {
  // Declared before the app, so it is destroyed after it and the directory goes away once the app
  // and its database handle are gone. It also sets LUMORA_HOME before the app is made.
  Folder folder;
  auto phases = std::make_shared<PhaseClock>();
  lumora::AppState app(phases);
  app.db = lumora::db::DbPool::open(folder.dir / "home" / "lumora-local.db");
  double first_s = 0, second_s = 0, hash_s = 0, to_metadata = 0, metadata = 0, workers = 0;
  std::uint64_t peak_kib = 0, base_kib = 0, second_read = 0;
  IngestResult first, second;
  for (auto _ : state) {
    hash_s = sha256sum_seconds(folder);
    // VmHWM from here on is the first run's peak.
    std::ofstream("/proc/self/clear_refs") << "5";
    base_kib = proc_field("/proc/self/status", "VmRSS");
    auto start = Clock::now();
    first = lumora::processing::catalog::catalog_ingest_guarded(app, folder.root().string());
    first_s = seconds_since(start);
    // The spans are read before reset() clears them; a phase that was not reported leaves its span
    // at 0.
    to_metadata = phases->between("scan", "metadata");
    metadata = phases->between("metadata", "ingest");
    workers = phases->between("ingest", "done");
    phases->reset();
    // Read before the second run, since the high-water mark only rises and would then cover both.
    peak_kib = proc_field("/proc/self/status", "VmHWM");

    // rchar counts bytes asked for through read calls, cached or not, since the process began;
    // hence the difference around the second run.
    const std::uint64_t read_before = proc_field("/proc/self/io", "rchar");
    start = Clock::now();
    second = lumora::processing::catalog::catalog_ingest_guarded(app, folder.root().string());
    second_s = seconds_since(start);
    second_read = proc_field("/proc/self/io", "rchar") - read_before;
  }
  // Rates mean something only if the first run added every photo and the second skipped every one,
  // so anything else is flagged as an error.
  if (first.new_assets != kFiles || second.skipped_unchanged != kFiles)
    state.SkipWithError("the runs did not catalogue every photo");
  state.counters["files"] = static_cast<double>(kFiles);
  state.counters["mib_per_file"] = static_cast<double>(folder.bytes) / kFiles / (1 << 20);
  state.counters["first_files_s"] = kFiles / first_s;
  state.counters["sha256sum_files_s"] = kFiles / hash_s;
  state.counters["scan_check_s"] = to_metadata;
  state.counters["metadata_s"] = metadata;
  state.counters["workers_s"] = workers;
  state.counters["second_files_s"] = kFiles / second_s;
  state.counters["second_s"] = second_s;
  state.counters["second_read_kib"] = static_cast<double>(second_read) / 1024;
  state.counters["photo_mib"] = static_cast<double>(folder.bytes) / (1 << 20);
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024;
  state.counters["base_rss_mib"] = static_cast<double>(base_kib) / 1024;
  state.counters["new_assets"] = static_cast<double>(first.new_assets);
  state.counters["unchanged"] = static_cast<double>(second.skipped_unchanged);
  state.counters["render_errors"] = static_cast<double>(first.derivative_errors.size());
}
BENCHMARK(BM_CatalogIngestAgainstSha256sum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
