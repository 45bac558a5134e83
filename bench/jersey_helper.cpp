// When the jersey step asks the text-recognition helper, with the default
// models: "before" asks it on every photo where the jersey pair keeps no read,
// "after" (the engine's own step) only where the pair left a box it could not
// read on a player (a face and the chest under it), or anywhere on a photo
// without one. Per folder of photos (players facing the camera,
// players seen from behind, photos without numbers): how often the helper
// runs, what each rule reads against the folder's truth.json, which numbers
// the helper read before that the narrower rule no longer gives, and the
// whole photo's time through run_local_detect. bench/run-jersey-helper makes
// the photos, runs the two rules alternately and prints the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "face/local/jersey_detector.hpp"
#include "face/local/loader.hpp"
#include "face/local/pipeline.hpp"
#include "face/local/runtime.hpp"
#include "imaging/decode.hpp"
#include "platform/resources.hpp"

namespace {

namespace fs = std::filesystem;
namespace face = lumora::face;
namespace local = lumora::face::local;
namespace imaging = lumora::imaging;
namespace platform = lumora::platform;
using Clock = std::chrono::steady_clock;

constexpr const char* kPhotosVariable = "LUMORA_JERSEY_BENCH_PHOTOS";
constexpr std::string_view kJerseyDetectorFile = "ppocr_jersey_det_v1.onnx";

struct Photo {
  fs::path path;
  std::string set; // the folder under the photos folder
  std::vector<std::uint8_t> bytes;
  std::set<std::string> truth; // the numbers on the photo's shirts
};

// What one rule gave for one photo.
struct Outcome {
  bool helper_ran = false;
  std::vector<std::string> numbers;        // every read of the photo
  std::vector<std::string> helper_numbers; // those the helper gave
};

struct Setup {
  fs::path count_file; // one line per helper run, written by the wrapper
  std::unique_ptr<face::LocalEngine> engine;
  std::vector<Photo> photos;
  std::string error;
};

struct Outcomes {
  std::vector<Outcome> before, after; // per photo
};

std::size_t helper_runs(const fs::path& count_file) {
  std::ifstream in(count_file);
  return std::size_t(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// The rule as it was: the helper on every photo with a path where the pair
// keeps no read.
face::ReadJerseys before_reader(face::LocalEngine& engine, std::span<const std::uint8_t> bytes) {
  return [&engine, bytes](const imaging::Rgb8Image& image, const std::optional<fs::path>& path,
                          std::span<const face::PlayerRegion>) {
    std::vector<face::OcrRead> reads = face::read_jersey_numbers(engine, image);
    if (reads.empty() && path) {
      try {
        const local::VisionResult result =
            local::run_ocr_helper(*engine.ocr_helper_path(), *path, engine.ocr_helper_timeout());
        reads = face::dedupe_ocr_reads(
            local::select_vision_reads(result, imaging::upright_orientation(bytes, *path)));
      } catch (const std::exception&) {
        reads.clear();
      }
    }
    std::vector<face::DetectRead> out;
    for (const face::OcrRead& r : reads)
      out.push_back({r.text, r.confidence, r.x, r.y, r.w, r.h});
    return out;
  };
}

Outcome run_once(face::LocalEngine& engine, const fs::path& count_file, const Photo& p,
                 bool before) {
  const std::size_t runs = helper_runs(count_file);
  const face::ReadJerseys reader =
      before ? before_reader(engine, p.bytes) : face::engine_jersey_reader(engine, p.bytes);
  const face::LocalDetectOutput out =
      face::run_local_detect(engine, p.bytes, false, p.path, reader);
  Outcome o;
  o.helper_ran = helper_runs(count_file) > runs;
  for (const face::DetectRead& r : out.reads) {
    o.numbers.push_back(r.text);
    if (o.helper_ran) o.helper_numbers.push_back(r.text);
  }
  return o;
}

// The helper is run through a wrapper that counts its runs: the same program
// for both rules, so its few milliseconds fall on both.
fs::path counting_helper(const fs::path& textsight, const fs::path& dir) {
  const fs::path wrapper = dir / "textsight-counted";
  std::ofstream(wrapper) << "#!/bin/sh\necho >> '" << (dir / "runs").string() << "'\nexec '"
                         << textsight.string() << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  return wrapper;
}

Setup& setup() {
  static Setup s;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      const char* dir = std::getenv(kPhotosVariable);
      if (!dir || !fs::is_regular_file(fs::path(dir) / "truth.json"))
        throw std::runtime_error(std::string("no photos: set ") + kPhotosVariable +
                                 " to a folder with truth.json (bench/run-jersey-helper)");
      const fs::path models = platform::find_resource(platform::Resource::Models);
      const fs::path runtime = platform::find_resource(platform::Resource::OnnxRuntime);
      const fs::path textsight = platform::find_resource(platform::Resource::Textsight);
      if (!face::model_file_exists(textsight))
        throw std::runtime_error("textsight is not built (set LUMORA_TEXTSIGHT)");
      const fs::path work =
          fs::temp_directory_path() / ("lumora-jersey-bench-" + std::to_string(::getpid()));
      fs::create_directories(work);
      s.count_file = work / "runs";
      face::load_onnx_runtime(runtime);
      s.engine = face::load_local_engine({models, runtime, counting_helper(textsight, work)});
      if (!s.engine->has_jersey_models() ||
          s.engine->jersey()->detector_path.filename() != kJerseyDetectorFile)
        throw std::runtime_error(models.string() + " has not the default jersey pair");

      std::ifstream in(fs::path(dir) / "truth.json");
      const nlohmann::json truth = nlohmann::json::parse(in);
      for (const auto& [name, numbers] : truth.items()) {
        Photo p;
        p.path = fs::path(dir) / name;
        p.set = fs::path(name).begin()->string();
        std::ifstream file(p.path, std::ios::binary);
        p.bytes.assign(std::istreambuf_iterator<char>(file), {});
        for (const auto& n : numbers)
          p.truth.insert(n.get<std::string>());
        s.photos.push_back(std::move(p));
      }
    } catch (const std::exception& e) {
      s.error = e.what();
    }
  });
  return s;
}

bool ready(benchmark::State& state) {
  if (setup().error.empty()) return true;
  state.SkipWithError(setup().error.c_str());
  return false;
}

// Every photo once through each rule, for the reads; only BM_Reads needs them.
const Outcomes& outcomes() {
  static Outcomes o;
  static std::once_flag once;
  std::call_once(once, [] {
    Setup& s = setup();
    for (const Photo& p : s.photos) {
      o.before.push_back(run_once(*s.engine, s.count_file, p, true));
      o.after.push_back(run_once(*s.engine, s.count_file, p, false));
    }
  });
  return o;
}

std::size_t right(const std::vector<std::string>& numbers, const std::set<std::string>& truth) {
  return std::size_t(std::count_if(numbers.begin(), numbers.end(),
                                   [&](const std::string& n) { return truth.count(n) > 0; }));
}

// What each rule read in one folder; no time is measured.
void BM_Reads(benchmark::State& state, std::string set) {
  if (!ready(state)) return;
  for (auto _ : state) {
  }
  const Setup& s = setup();
  const Outcomes& o = outcomes();
  // The counters, summed over the folder's photos.
  std::map<std::string, double> c;
  for (const char* name : {"photos", "numbers", "before_helper_runs", "after_helper_runs",
                           "before_right", "after_right", "before_wrong", "after_wrong",
                           "helper_numbers", "helper_right", "missed", "missed_right"})
    c[name] = 0;
  std::string missed; // photo and number of each right number missed now
  for (std::size_t i = 0; i < s.photos.size(); ++i) {
    const Photo& p = s.photos[i];
    if (p.set != set) continue;
    const Outcome &b = o.before[i], &a = o.after[i];
    c["photos"] += 1;
    c["numbers"] += double(p.truth.size());
    c["before_helper_runs"] += b.helper_ran;
    c["after_helper_runs"] += a.helper_ran;
    c["before_right"] += double(right(b.numbers, p.truth));
    c["after_right"] += double(right(a.numbers, p.truth));
    c["before_wrong"] += double(b.numbers.size() - right(b.numbers, p.truth));
    c["after_wrong"] += double(a.numbers.size() - right(a.numbers, p.truth));
    c["helper_numbers"] += double(b.helper_numbers.size());
    c["helper_right"] += double(right(b.helper_numbers, p.truth));
    for (const std::string& n : b.helper_numbers)
      if (std::find(a.numbers.begin(), a.numbers.end(), n) == a.numbers.end()) {
        c["missed"] += 1;
        if (p.truth.count(n) == 0) continue;
        c["missed_right"] += 1;
        missed += (missed.empty() ? "" : ", ") + p.path.filename().string() + " " + n;
      }
  }
  for (const auto& [name, value] : c)
    state.counters[name] = value;
  state.SetLabel(missed);
}

// Every photo of one folder once through run_local_detect with one rule; the
// time is per photo.
void BM_Photos(benchmark::State& state, std::string set, bool before) {
  if (!ready(state)) return;
  const Setup& s = setup();
  std::vector<const Photo*> photos;
  for (const Photo& p : s.photos)
    if (p.set == set) photos.push_back(&p);
  double jersey_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    jersey_ms = 0;
    for (const Photo* p : photos) {
      const face::ReadJerseys inner = before ? before_reader(*s.engine, p->bytes)
                                             : face::engine_jersey_reader(*s.engine, p->bytes);
      const face::ReadJerseys timed = [&](const imaging::Rgb8Image& image,
                                          const std::optional<fs::path>& path,
                                          std::span<const face::PlayerRegion> players) {
        const auto step = Clock::now();
        auto reads = inner(image, path, players);
        jersey_ms += std::chrono::duration<double, std::milli>(Clock::now() - step).count();
        return reads;
      };
      benchmark::DoNotOptimize(face::run_local_detect(*s.engine, p->bytes, false, p->path, timed));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() /
                           double(photos.size()));
  }
  state.counters["jersey_ms"] = jersey_ms / double(photos.size());
}

// The folders are those of truth.json, known only once it is read: the
// benchmarks are registered after the photos are prepared.
struct Registrar {
  Registrar() {
    const char* dir = std::getenv(kPhotosVariable);
    std::set<std::string> sets;
    if (dir) {
      std::ifstream in(fs::path(dir) / "truth.json");
      if (in) {
        const nlohmann::json truth = nlohmann::json::parse(in, nullptr, false);
        if (truth.is_object())
          for (const auto& [name, numbers] : truth.items())
            sets.insert(fs::path(name).begin()->string());
      }
    }
    if (sets.empty()) sets.insert("none");
    for (const std::string& set : sets) {
      benchmark::RegisterBenchmark(("BM_Reads/" + set).c_str(), BM_Reads, set)->Iterations(1);
      for (bool before : {true, false})
        benchmark::RegisterBenchmark(("BM_Photos/" + set + (before ? "/before" : "/after")).c_str(),
                                     BM_Photos, set, before)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
  }
} registrar;

} // namespace
