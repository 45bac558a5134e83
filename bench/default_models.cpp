// The default models (the ones the install step converts) on this CPU: engine
// start-up, face detection per photo, embedding per face and the jersey step
// per photo; then the jersey step cut into its parts, its two sessions at
// other thread counts and the step six photos at a time as the detection job
// runs it, to show where its time goes. bench/run-default-models makes the
// photo folder and prints the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "face/local/embedding.hpp"
#include "face/local/jersey_detector.hpp"
#include "face/local/loader.hpp"
#include "face/local/model_runs.hpp"
#include "face/local/ort.hpp"
#include "face/local/runtime.hpp"
#include "face/local/session.hpp"
#include "face/local/vyn_align.hpp"
#include "face/local/vyn_detector.hpp"
#include "imaging/decode.hpp"
#include "platform/resources.hpp"
#include "processing/detect.hpp"

namespace {

namespace fs = std::filesystem;
namespace face = lumora::face;
namespace local = lumora::face::local;
namespace imaging = lumora::imaging;
namespace platform = lumora::platform;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDetectorFile = "blazeface_tiles_v1.onnx";
constexpr std::string_view kRecogniserFile = "facedesc128_v1.onnx";
constexpr std::string_view kJerseyDetectorFile = "ppocr_jersey_det_v1.onnx";
constexpr std::string_view kJerseyReaderFile = "ppocr_jersey_read_v1.onnx";
constexpr const char* kPhotosVariable = "LUMORA_MODEL_BENCH_PHOTOS";
constexpr const char* kProfileVariable = "LUMORA_MODEL_BENCH_PROFILE";

// Photo runs per iteration of the six-wide benchmarks: four per worker.
constexpr std::size_t kWideRuns = lumora::processing::kDetectPhotosInFlight * 4;

struct Photo {
  fs::path path;
  std::vector<std::uint8_t> bytes;
  imaging::Rgb8Image rgb;
  local::Tensor detector_input;                 // the own detector's 960 canvas
  std::vector<std::vector<std::uint8_t>> faces; // the recogniser's aligned crops
  local::JerseyLetterbox letterbox;
  local::Tensor jersey_output;
  std::vector<local::JerseyBox> boxes;
  std::vector<local::CropRect> crops; // one reader run each
  std::size_t kept_reads = 0;         // after the confidence gate and dedupe
  std::vector<face::PlayerRegion> players;
  bool helper_asked = false; // no read kept, and an unread box on a player or no player
};

struct Setup {
  fs::path models, runtime;
  double runtime_load_ms = 0;
  std::unique_ptr<face::LocalEngine> engine;
  // The same models with the text-recognition helper, as the application
  // loads them; none when the helper is not built.
  std::unique_ptr<face::LocalEngine> engine_with_helper;
  std::vector<Photo> photos;
  std::string error;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<fs::path> photo_files() {
  std::vector<fs::path> files;
  const char* dir = std::getenv(kPhotosVariable);
  std::error_code ec;
  if (!dir || !fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".jpg" || ext == ".png") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

face::Landmarks landmarks_of(const std::array<float, 10>& v) {
  face::Landmarks out;
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {v[2 * i], v[2 * i + 1]};
  return out;
}

// The default models must be the ones loaded: a file in the same folder under
// a name that takes precedence would be measured instead.
void check_defaults_loaded(face::LocalEngine& engine, const fs::path& models) {
  std::string wrong;
  if (engine.detector_model_path().filename() != kDetectorFile)
    wrong += " " + engine.detector_model_path().filename().string();
  if (engine.recogniser_kind() != face::RecogniserKind::FaceDesc128V1)
    wrong += " " + std::string(engine.model_version());
  if (!engine.has_jersey_models())
    wrong += " (no jersey pair)";
  else if (engine.jersey()->detector_path.filename() != kJerseyDetectorFile)
    wrong += " " + engine.jersey()->detector_path.filename().string();
  if (!wrong.empty())
    throw std::runtime_error("the engine in " + models.string() +
                             " did not load the default models; it loaded:" + wrong);
}

Photo prepare_photo(face::LocalEngine& engine, const fs::path& file) {
  Photo p;
  p.path = file;
  std::ifstream in(file, std::ios::binary);
  p.bytes.assign(std::istreambuf_iterator<char>(in), {});
  p.rgb = imaging::to_rgb8_over_white(imaging::decode_image_upright(p.bytes, file));
  // As the pipeline aligns: the recogniser's crop comes from the working image.
  const face::PhotoFaces detected = face::detect_photo_faces(engine, p.rgb);
  const imaging::Rgb8Image& working = detected.downscaled ? *detected.downscaled : p.rgb;
  p.detector_input =
      local::vyn_pack_input(working, local::vyn_letterbox({working.width, working.height}));
  for (const auto& lm : detected.working_landmarks)
    p.faces.push_back(face::align_face_similarity(working.pixels, working.width, working.height,
                                                  landmarks_of(lm)));
  p.letterbox = local::jersey_letterbox(p.rgb);
  p.jersey_output = face::jersey_detector_run(engine)(p.letterbox.input).front();
  p.boxes = local::jersey_boxes(p.jersey_output, p.letterbox, p.rgb.width, p.rgb.height,
                                face::PIPELINE_READ_OPTIONS);
  for (const local::JerseyBox& box : p.boxes)
    if (auto crop = local::jersey_crop(box, p.rgb.width, p.rgb.height)) p.crops.push_back(*crop);
  p.kept_reads = face::read_jersey_numbers(engine, p.rgb).size();
  for (const auto& f : detected.faces)
    if (auto player = face::player_region(f.x, f.y, f.w, f.h, detected.kind))
      p.players.push_back(*player);
  std::vector<local::JerseyBox> unread;
  local::detect_jersey_numbers(p.rgb, face::PIPELINE_READ_OPTIONS,
                               face::jersey_detector_run(engine), face::jersey_reader_run(engine),
                               &unread);
  p.helper_asked =
      p.kept_reads == 0 && local::box_on_player(unread, p.players, p.rgb.width, p.rgb.height);
  return p;
}

Setup& setup() {
  static Setup s;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      s.models = platform::find_resource(platform::Resource::Models);
      s.runtime = platform::find_resource(platform::Resource::OnnxRuntime);
      for (std::string_view file :
           {kDetectorFile, kRecogniserFile, kJerseyDetectorFile, kJerseyReaderFile})
        if (!face::model_file_exists(s.models / file))
          throw std::runtime_error(s.models.string() + " has no " + std::string(file) +
                                   ": run scripts/install-deps, or set LUMORA_MODELS_DIR to a "
                                   "folder with the default models");
      const auto start = Clock::now();
      face::load_onnx_runtime(s.runtime);
      s.runtime_load_ms = ms_since(start);
      s.engine = face::load_local_engine({s.models, s.runtime});
      check_defaults_loaded(*s.engine, s.models);
      const fs::path helper = platform::find_resource(platform::Resource::Textsight);
      if (face::model_file_exists(helper))
        s.engine_with_helper = face::load_local_engine({s.models, s.runtime, helper});
      for (const fs::path& file : photo_files())
        s.photos.push_back(prepare_photo(*s.engine, file));
      if (s.photos.empty())
        throw std::runtime_error(std::string("no photos: set ") + kPhotosVariable +
                                 " to a folder of .jpg/.png (bench/run-default-models)");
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

std::vector<std::byte> read_model(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return std::byte(c); });
  return bytes;
}

// One run of a session of our own and its first output, as the engine's
// jersey runners do it.
std::vector<Ort::Value> run_first_output(Ort::Session& session, local::Tensor& input) {
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value value = Ort::Value::CreateTensor<float>(memory, input.data.data(), input.data.size(),
                                                     input.shape.data(), input.shape.size());
  Ort::AllocatorWithDefaultOptions alloc;
  Ort::AllocatedStringPtr in_name = session.GetInputNameAllocated(0, alloc);
  Ort::AllocatedStringPtr out_name = session.GetOutputNameAllocated(0, alloc);
  const char* in_names[] = {in_name.get()};
  const char* out_names[] = {out_name.get()};
  return session.Run(Ort::RunOptions{nullptr}, in_names, &value, 1, out_names, 1);
}

// A reader input from the first box found in any photo, else from the middle
// of the first photo.
local::Tensor sample_reader_input() {
  for (const Photo& p : setup().photos)
    if (!p.crops.empty()) return local::jersey_reader_input(p.rgb, p.crops.front());
  const Photo& p = setup().photos.front();
  const std::uint32_t w = std::min<std::uint32_t>(p.rgb.width, 256);
  const std::uint32_t h = std::min<std::uint32_t>(p.rgb.height, 64);
  const std::uint32_t left = (p.rgb.width - w) / 2, top = (p.rgb.height - h) / 2;
  return local::jersey_reader_input(p.rgb, {left, top, left + w, top + h});
}

// ---- start-up

// Everything load_local_engine builds (the runtime library is already open:
// that one-off cost is the runtime_load_ms counter).
void BM_EngineStartup(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    auto engine = face::load_local_engine({setup().models, setup().runtime});
    benchmark::DoNotOptimize(engine.get());
  }
  state.counters["runtime_load_ms"] = setup().runtime_load_ms;
}

// One session per model file, as the loader builds it (2 intra-op threads,
// all graph optimisations); the first detection builds two more detector
// sessions for the pool.
void BM_SessionBuild(benchmark::State& state, std::string_view file) {
  if (!ready(state)) return;
  for (auto _ : state) {
    auto session = face::build_cpu_session(setup().models / file, "bench");
    benchmark::DoNotOptimize(session.get());
  }
}

// ---- faces

void BM_Detect(benchmark::State& state, std::size_t photo) {
  if (!ready(state)) return;
  const Photo& p = setup().photos[photo];
  for (auto _ : state) {
    auto faces = face::detect_photo_faces(*setup().engine, p.rgb);
    benchmark::DoNotOptimize(faces.faces.data());
  }
  state.counters["faces"] = double(p.faces.size());
  state.counters["width"] = double(p.rgb.width);
  state.counters["height"] = double(p.rgb.height);
}

// The detector's session run alone, on the canvas the detect path packs.
void BM_DetectorRun(benchmark::State& state, std::size_t photo) {
  if (!ready(state)) return;
  const local::RunModel run = face::detector_run_model(*setup().engine);
  for (auto _ : state)
    benchmark::DoNotOptimize(run(setup().photos[photo].detector_input));
}

// One recogniser run per iteration, cycling through every face of every photo.
void BM_EmbedFace(benchmark::State& state) {
  if (!ready(state)) return;
  std::vector<const std::vector<std::uint8_t>*> faces;
  for (const Photo& p : setup().photos)
    for (const auto& f : p.faces)
      faces.push_back(&f);
  if (faces.empty()) {
    state.SkipWithError("no faces found in the photos");
    return;
  }
  const face::RecognizerRun recognise = face::recognizer_run(*setup().engine);
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(face::embed_aligned_face(*faces[i++ % faces.size()], recognise));
  state.counters["faces"] = double(faces.size());
}

// Photos through the detector six at a time, as the detection job runs them.
void BM_DetectSixWide(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& photos = setup().photos;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < lumora::processing::kDetectPhotosInFlight; ++t)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < kWideRuns;)
          benchmark::DoNotOptimize(
              face::detect_photo_faces(*setup().engine, photos[i % photos.size()].rgb));
      });
    for (auto& w : workers)
      w.join();
  }
  state.counters["photo_runs"] = double(kWideRuns);
}

// ---- the jersey step

// read_jersey_numbers: what the detection job runs for a photo (without the
// text-recognition helper, which only runs when no read survives).
void BM_JerseyStep(benchmark::State& state, std::size_t photo) {
  if (!ready(state)) return;
  const Photo& p = setup().photos[photo];
  for (auto _ : state)
    benchmark::DoNotOptimize(face::read_jersey_numbers(*setup().engine, p.rgb));
  state.counters["boxes"] = double(p.boxes.size());
  state.counters["reader_runs"] = double(p.crops.size());
  state.counters["reads"] = double(p.kept_reads);
}

bool helper_ready(benchmark::State& state) {
  if (!ready(state)) return false;
  if (setup().engine_with_helper) return true;
  state.SkipWithError("textsight is not built (set LUMORA_TEXTSIGHT)");
  return false;
}

// The step exactly as the detection job runs it: when the pair keeps no read
// and a box it could not read lies on a player (or anywhere on a photo without
// one), the text-recognition helper is asked.
void BM_JerseyStepAsJob(benchmark::State& state, std::size_t photo) {
  if (!helper_ready(state)) return;
  const Photo& p = setup().photos[photo];
  const face::ReadJerseys read = face::engine_jersey_reader(*setup().engine_with_helper, p.bytes);
  for (auto _ : state)
    benchmark::DoNotOptimize(read(p.rgb, p.path, p.players));
  state.counters["helper_runs"] = p.helper_asked ? 1 : 0;
}

void BM_JerseyLetterbox(benchmark::State& state, std::size_t photo) {
  if (!ready(state)) return;
  const Photo& p = setup().photos[photo];
  for (auto _ : state)
    benchmark::DoNotOptimize(local::jersey_letterbox(p.rgb).input.data.data());
}

// The box detector's session run and the copy of its output.
void BM_JerseyDetectorRun(benchmark::State& state, std::size_t photo) {
  if (!ready(state)) return;
  const Photo& p = setup().photos[photo];
  const local::RunModel run = face::jersey_detector_run(*setup().engine);
  for (auto _ : state)
    benchmark::DoNotOptimize(run(p.letterbox.input));
  const auto& out = p.jersey_output;
  const std::size_t n = std::size_t(out.shape.at(2));
  state.counters["proposals"] = double(n);
  state.counters["above_threshold"] =
      double(std::count_if(out.data.begin() + 4 * n, out.data.begin() + 5 * n,
                           [](float v) { return v >= face::PIPELINE_READ_OPTIONS.min_box_score; }));
}

// Threshold, suppression and mapping of the detector's proposals.
void BM_JerseyBoxes(benchmark::State& state, std::size_t photo) {
  if (!ready(state)) return;
  const Photo& p = setup().photos[photo];
  for (auto _ : state)
    benchmark::DoNotOptimize(local::jersey_boxes(p.jersey_output, p.letterbox, p.rgb.width,
                                                 p.rgb.height, face::PIPELINE_READ_OPTIONS));
}

// One read per iteration (crop, resample, reader run, decode), cycling
// through the boxes of every photo.
void BM_JerseyRead(benchmark::State& state) {
  if (!ready(state)) return;
  std::vector<std::pair<const Photo*, local::CropRect>> crops;
  for (const Photo& p : setup().photos)
    for (const local::CropRect& c : p.crops)
      crops.emplace_back(&p, c);
  if (crops.empty()) {
    state.SkipWithError("no jersey boxes in the photos");
    return;
  }
  const local::RunModel read = face::jersey_reader_run(*setup().engine);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [photo, crop] = crops[i++ % crops.size()];
    benchmark::DoNotOptimize(
        local::decode_digit_scores(read(local::jersey_reader_input(photo->rgb, crop)).front()));
  }
  state.counters["boxes"] = double(crops.size());
}

// The two jersey sessions at other intra-op thread counts (the engine uses 2).
void BM_JerseyDetectorThreads(benchmark::State& state) {
  if (!ready(state)) return;
  auto session =
      face::build_session_from_bytes(read_model(setup().models / kJerseyDetectorFile), "bench",
                                     {face::GraphOptimization::All, int(state.range(0))});
  local::Tensor input = setup().photos.front().letterbox.input;
  for (auto _ : state)
    session->run([&](Ort::Session& s) { benchmark::DoNotOptimize(run_first_output(s, input)); });
}

void BM_JerseyReaderThreads(benchmark::State& state) {
  if (!ready(state)) return;
  auto session =
      face::build_session_from_bytes(read_model(setup().models / kJerseyReaderFile), "bench",
                                     {face::GraphOptimization::All, int(state.range(0))});
  local::Tensor input = sample_reader_input();
  for (auto _ : state)
    session->run([&](Ort::Session& s) { benchmark::DoNotOptimize(run_first_output(s, input)); });
}

// The jersey step six photos at a time: the pair is one session each, so the
// photos take turns on it.
void BM_JerseyStepSixWide(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& photos = setup().photos;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < lumora::processing::kDetectPhotosInFlight; ++t)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < kWideRuns;)
          benchmark::DoNotOptimize(
              face::read_jersey_numbers(*setup().engine, photos[i % photos.size()].rgb));
      });
    for (auto& w : workers)
      w.join();
  }
  state.counters["photo_runs"] = double(kWideRuns);
}

// The job's step six photos at a time: helpers run outside the session locks.
void BM_JerseyStepAsJobSixWide(benchmark::State& state) {
  if (!helper_ready(state)) return;
  const auto& photos = setup().photos;
  std::vector<face::ReadJerseys> readers;
  for (const Photo& p : photos)
    readers.push_back(face::engine_jersey_reader(*setup().engine_with_helper, p.bytes));
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < lumora::processing::kDetectPhotosInFlight; ++t)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < kWideRuns;) {
          const Photo& p = photos[i % photos.size()];
          benchmark::DoNotOptimize(readers[i % photos.size()](p.rgb, p.path, p.players));
        }
      });
    for (auto& w : workers)
      w.join();
  }
  state.counters["photo_runs"] = double(kWideRuns);
}

// Registered only with LUMORA_MODEL_BENCH_PROFILE set to a folder: the
// runtime's own profile of each jersey session (2 threads, as loaded), written
// there as JSON.
void BM_JerseyProfile(benchmark::State& state, std::string_view file) {
  if (!ready(state)) return;
  const char* dir = std::getenv(kProfileVariable);
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(2);
  const std::string prefix = (fs::path(dir) / fs::path(file).stem()).string();
  options.EnableProfiling(prefix.c_str());
  const std::vector<std::byte> bytes = read_model(setup().models / file);
  Ort::Session session(*face::onnx_environment(), bytes.data(), bytes.size(), options);
  local::Tensor input =
      file == kJerseyDetectorFile ? setup().photos.front().letterbox.input : sample_reader_input();
  for (auto _ : state)
    benchmark::DoNotOptimize(run_first_output(session, input));
  Ort::AllocatorWithDefaultOptions alloc;
  const Ort::AllocatedStringPtr written = session.EndProfilingAllocated(alloc);
  state.SetLabel(written.get());
}

// Every benchmark that names a photo gets one registration per photo of the
// folder, in name order.
struct Registrar {
  Registrar() {
    // The minimum beside the median: other work on the machine only adds time.
    auto ms = [](benchmark::internal::Benchmark* b) {
      return b->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->ReportAggregatesOnly()
          ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
          });
    };
    ms(benchmark::RegisterBenchmark("BM_EngineStartup", BM_EngineStartup))
        ->Iterations(1)
        ->Repetitions(5);
    for (std::string_view file :
         {kDetectorFile, kRecogniserFile, kJerseyDetectorFile, kJerseyReaderFile})
      ms(benchmark::RegisterBenchmark(("BM_SessionBuild/" + std::string(file)).c_str(),
                                      BM_SessionBuild, file))
          ->Iterations(1)
          ->Repetitions(5);

    const std::vector<fs::path> photos = photo_files();
    auto per_photo = [&](const char* name, void (*fn)(benchmark::State&, std::size_t),
                         int iterations) {
      for (std::size_t i = 0; i < photos.size(); ++i)
        ms(benchmark::RegisterBenchmark(
               (std::string(name) + "/" + photos[i].filename().string()).c_str(), fn, i))
            ->Iterations(iterations)
            ->Repetitions(3);
    };
    per_photo("BM_Detect", BM_Detect, 10);
    per_photo("BM_DetectorRun", BM_DetectorRun, 10);
    ms(benchmark::RegisterBenchmark("BM_EmbedFace", BM_EmbedFace))->Iterations(200)->Repetitions(3);
    ms(benchmark::RegisterBenchmark("BM_DetectSixWide", BM_DetectSixWide))
        ->Iterations(1)
        ->Repetitions(3);
    per_photo("BM_JerseyStep", BM_JerseyStep, 4);
    per_photo("BM_JerseyStepAsJob", BM_JerseyStepAsJob, 2);
    per_photo("BM_JerseyLetterbox", BM_JerseyLetterbox, 10);
    per_photo("BM_JerseyDetectorRun", BM_JerseyDetectorRun, 4);
    per_photo("BM_JerseyBoxes", BM_JerseyBoxes, 10);
    ms(benchmark::RegisterBenchmark("BM_JerseyRead", BM_JerseyRead))
        ->Iterations(40)
        ->Repetitions(3);
    for (auto* b :
         {benchmark::RegisterBenchmark("BM_JerseyDetectorThreads", BM_JerseyDetectorThreads),
          benchmark::RegisterBenchmark("BM_JerseyReaderThreads", BM_JerseyReaderThreads)})
      ms(b)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Iterations(8)->Repetitions(3);
    for (auto* b :
         {benchmark::RegisterBenchmark("BM_JerseyStepSixWide", BM_JerseyStepSixWide),
          benchmark::RegisterBenchmark("BM_JerseyStepAsJobSixWide", BM_JerseyStepAsJobSixWide)})
      ms(b)->Iterations(1)->Repetitions(3);
    if (std::getenv(kProfileVariable) == nullptr) return;
    for (std::string_view file : {kJerseyDetectorFile, kJerseyReaderFile})
      ms(benchmark::RegisterBenchmark(("BM_JerseyProfile/" + std::string(file)).c_str(),
                                      BM_JerseyProfile, file))
          ->Iterations(10);
  }
} registrar;

} // namespace
