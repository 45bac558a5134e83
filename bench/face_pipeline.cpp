// The photo pipeline's stages on 24-megapixel JPEGs, per photo: decode, the
// own detector's working image and letterbox, its run and decode, alignment
// and embedding of the faces, SCRFD's letterbox, the jersey reader's letterbox
// and reads, whole pipelines, and one run of the textsight helper (what the
// fallback costs each photo without a read).
// bench/run-face-pipeline makes the photos (with blobs that the blob-finding
// test detectors take for faces) and the models folder, and prints medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "face/local/aligner.hpp"
#include "face/local/detector.hpp"
#include "face/local/embedding.hpp"
#include "face/local/jersey_detector.hpp"
#include "face/local/loader.hpp"
#include "face/local/model_runs.hpp"
#include "face/local/pipeline.hpp"
#include "face/local/vyn_align.hpp"
#include "face/local/vyn_detector.hpp"
#include "imaging/decode.hpp"
#include "platform/child_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace face = lumora::face;
namespace local = lumora::face::local;
namespace imaging = lumora::imaging;

// Photos held decoded at once; each is 72 MB of pixels.
constexpr std::size_t kHeldPhotos = 4;

// Holds a photo together with the ready input of each stage, so that a benchmark can time one
// stage without running those before it.
struct Photo {
  fs::path path;
  std::vector<std::uint8_t> bytes;
  imaging::Rgb8Image rgb;
  imaging::Rgb8Image working;
  local::VynLetterbox letterbox;
  local::Tensor input;
  face::PhotoFaces faces;
};

// The ten values are x and y in turn: point 2, for example, comes from v[4] and v[5].
face::Landmarks landmarks_of(const std::array<float, 10>& v) {
  face::Landmarks out;
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {v[2 * i], v[2 * i + 1]};
  return out;
}

// Reads the file to its end. A file that cannot be opened yields an empty vector, not an
// exception.
std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The detector is chosen through an environment variable, set just before loading. A null name
// removes the variable, so a value inherited from the shell cannot change the default engine. The
// models and runtime variables must be set, which setup() checks first.
std::unique_ptr<face::LocalEngine> load(const char* detector) {
  if (detector != nullptr)
    setenv("VYN_FACE_DETECTOR", detector, 1);
  else
    unsetenv("VYN_FACE_DETECTOR");
  return face::load_local_engine(
      {std::getenv("LUMORA_FACE_BENCH_MODELS"), std::getenv("LUMORA_FACE_BENCH_RUNTIME")});
}

// An empty error means the photos and both engines are ready. Benchmarks must look at it first,
// because a failure can leave the other members partly filled.
struct Setup {
  std::vector<Photo> photos;
  std::unique_ptr<face::LocalEngine> own, scrfd;
  std::string error;
};

Setup& setup() {
  static Setup s;
  static std::once_flag once;
  // Runs the preparation once for the process. Failures are stored and not thrown: an exception
  // would leave the flag unset, and the next benchmark would repeat the whole loading.
  std::call_once(once, [] {
    const char* dir = std::getenv("LUMORA_FACE_BENCH_DIR");
    if (!dir || !std::getenv("LUMORA_FACE_BENCH_MODELS") ||
        !std::getenv("LUMORA_FACE_BENCH_RUNTIME")) {
      s.error = "set LUMORA_FACE_BENCH_DIR, _MODELS and _RUNTIME (bench/run-face-pipeline)";
      return;
    }
    try {
      // The order matters for the environment: after the second load the variable stays at
      // "scrfd", so a further engine should also be made through load(), which sets or clears it
      // anew.
      s.own = load(nullptr);
      s.scrfd = load("scrfd");
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".jpg") files.push_back(e.path());
      // Directory order is unspecified; sorting makes each run hold the same photos.
      std::sort(files.begin(), files.end());
      // Limits the full-size pixels to about 4 * 72 = 288 MB. Of ten files the first four stay;
      // with three, all three do.
      if (files.size() > kHeldPhotos) files.resize(kHeldPhotos);
      for (const fs::path& f : files) {
        Photo p;
        p.path = f;
        p.bytes = read_all(f);
        p.rgb = imaging::to_rgb8_over_white(imaging::decode_image_upright(p.bytes, f));
        auto down = local::vyn_working_image(p.rgb);
        // Without a separate working image, the full photo takes its place. It is copied and not
        // moved, because other stages still need p.rgb.
        p.working = down ? std::move(*down) : p.rgb;
        // The letterbox is computed from the working image's size, and the packed input from both,
        // so these steps must follow in this order.
        p.letterbox = local::vyn_letterbox({p.working.width, p.working.height});
        p.input = local::vyn_pack_input(p.working, p.letterbox);
        // The faces found here, with their landmarks, feed the alignment benchmark, which
        // therefore spends no timed work on detection.
        p.faces = face::detect_photo_faces(*s.own, p.rgb);
        s.photos.push_back(std::move(p));
      }
      if (s.photos.empty()) s.error = std::string("no .jpg files in ") + dir;
    } catch (const std::exception& e) {
      // Turns a missing model or an unreadable photo into a message that per_photo reports for
      // each benchmark.
      s.error = e.what();
    }
  });
  return s;
}

// Runs body(photo) once per iteration, cycling through the photos.
template <class Body> void per_photo(benchmark::State& state, Body body) {
  // The first benchmark pays for the preparation here, before its timed loop starts.
  Setup& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::size_t i = 0;
  // The index starts at 0 in each repetition. With four photos and eight iterations, each photo is
  // visited twice.
  for (auto _ : state)
    body(s, s.photos[i++ % s.photos.size()]);
  state.counters["photos"] = double(s.photos.size());
}

// Includes reading the file. The decoded image is passed on as a temporary, which lets the
// conversion take over its samples; the next benchmark measures the other case.
void BM_Decode(benchmark::State& state) {
  per_photo(state, [](Setup&, Photo& p) {
    const std::vector<std::uint8_t> bytes = read_all(p.path);
    auto rgb = imaging::to_rgb8_over_white(imaging::decode_image_upright(bytes, p.path));
    benchmark::DoNotOptimize(rgb.pixels.data());
  });
}

// The copy that the pipeline avoids by handing the decoded samples over.
void BM_DecodeCopyingRgb8(benchmark::State& state) {
  per_photo(state, [](Setup&, Photo& p) {
    const std::vector<std::uint8_t> bytes = read_all(p.path);
    // Being a named const object, the decoded image cannot be moved from, so the conversion has to
    // copy the samples.
    const imaging::DecodedImage decoded = imaging::decode_image_upright(bytes, p.path);
    auto rgb = imaging::to_rgb8_over_white(decoded);
    benchmark::DoNotOptimize(rgb.pixels.data());
  });
}

// The codec alone, on bytes already read.
void BM_DecodeCodecOnly(benchmark::State& state) {
  per_photo(state, [](Setup&, Photo& p) {
    // Uses the bytes held in memory and skips both the upright and the RGB conversion steps.
    auto decoded = imaging::decode_image_bytes(p.bytes);
    benchmark::DoNotOptimize(decoded.samples8.data());
  });
}

void BM_VynWorkingImage(benchmark::State& state) {
  per_photo(state, [](Setup&, Photo& p) {
    auto working = local::vyn_working_image(p.rgb);
    benchmark::DoNotOptimize(working);
  });
}

void BM_VynLetterboxPack(benchmark::State& state) {
  per_photo(state, [](Setup&, Photo& p) {
    auto input = local::vyn_pack_input(p.working, p.letterbox);
    benchmark::DoNotOptimize(input.data.data());
  });
}

void BM_VynRunAndDecode(benchmark::State& state) {
  per_photo(state, [](Setup& s, Photo& p) {
    // Fetching the model runner is part of the timed work. The decoder takes the full photo's size
    // first and the working image's size second, and swapping them would compile without
    // complaint.
    const local::RunModel run = face::detector_run_model(*s.own);
    auto faces = local::vyn_decode_output(run(p.input), p.letterbox, {p.rgb.width, p.rgb.height},
                                          {p.working.width, p.working.height});
    benchmark::DoNotOptimize(faces.faces.data());
  });
}

void BM_AlignFocusEmbed(benchmark::State& state) {
  per_photo(state, [](Setup& s, Photo& p) {
    const face::RecognizerRun recognise = face::recognizer_run(*s.own);
    // Each face is aligned twice: from the full photo for the focus score and from the working
    // image for the embedding. Landmarks must be in the coordinates of the image they are used
    // with, and working_landmarks is read by the same index as faces.
    for (std::size_t f = 0; f < p.faces.faces.size(); ++f) {
      auto full = face::align_face_similarity(p.rgb.pixels, p.rgb.width, p.rgb.height,
                                              landmarks_of(p.faces.faces[f].landmarks));
      auto crop = face::align_face_similarity(p.working.pixels, p.working.width, p.working.height,
                                              landmarks_of(p.faces.working_landmarks[f]));
      benchmark::DoNotOptimize(face::focus_score(full));
      benchmark::DoNotOptimize(face::embed_aligned_face(crop, recognise).data());
    }
  });
  // The counter describes the first photo only, while the time is averaged over all held photos.
  // The check covers a failed setup, where there may be no photo to ask.
  if (!setup().photos.empty())
    state.counters["faces"] = double(setup().photos.front().faces.faces.size());
}

void BM_ScrfdLetterbox(benchmark::State& state) {
  per_photo(state, [](Setup&, Photo& p) {
    auto canvas = local::scrfd_canvas(p.rgb, local::scrfd_letterbox({p.rgb.width, p.rgb.height}));
    benchmark::DoNotOptimize(canvas.pixels.data());
  });
}

void BM_JerseyLetterbox(benchmark::State& state) {
  per_photo(state, [](Setup&, Photo& p) {
    auto lb = local::jersey_letterbox(p.rgb);
    benchmark::DoNotOptimize(lb.input.data.data());
  });
}

// Letterbox, the box detector (test graph) and a read of every box found.
void BM_JerseyReads(benchmark::State& state) {
  // Overwritten by each iteration, so the counter shows the reads of the last photo visited, not a
  // sum or an average.
  std::size_t reads = 0;
  per_photo(state, [&](Setup& s, Photo& p) {
    auto out = face::read_jersey_numbers(*s.own, p.rgb);
    reads = out.size();
    benchmark::DoNotOptimize(out.data());
  });
  state.counters["reads"] = double(reads);
}

void BM_PipelineOwnDetectorWithJersey(benchmark::State& state) {
  per_photo(state, [](Setup& s, Photo& p) {
    // Differs from BM_PipelineOwnDetector only in the last argument, so the gap between the two
    // results is the cost of the jersey reading.
    auto out = face::run_local_detect_on_file(*s.own, p.path, false);
    benchmark::DoNotOptimize(out.faces.data());
  });
}

// Process start, decode, Tesseract and the people detector on one photo.
void BM_Textsight(benchmark::State& state) {
  // This helper is needed by this benchmark alone, so its variable is checked here and the others
  // run without it.
  const char* helper = std::getenv("LUMORA_FACE_BENCH_TEXTSIGHT");
  if (helper == nullptr) {
    state.SkipWithError("set LUMORA_FACE_BENCH_TEXTSIGHT (bench/run-face-pipeline)");
    return;
  }
  per_photo(state, [&](Setup&, Photo& p) {
    auto r = lumora::platform::run_child(helper, {p.path.string()});
    // A nonzero exit throws, so a helper that stops early is not averaged in as a fast run.
    if (r.exit_status != 0) throw std::runtime_error("textsight failed: " + r.err);
    benchmark::DoNotOptimize(r.out.data());
  });
}

void BM_PipelineOwnDetector(benchmark::State& state) {
  per_photo(state, [](Setup& s, Photo& p) {
    auto out = face::run_local_detect_on_file(*s.own, p.path, true);
    benchmark::DoNotOptimize(out.faces.data());
  });
}

// The same call as BM_PipelineOwnDetector but on the other engine, which makes the two directly
// comparable.
void BM_PipelineScrfd(benchmark::State& state) {
  per_photo(state, [](Setup& s, Photo& p) {
    auto out = face::run_local_detect_on_file(*s.scrfd, p.path, true);
    benchmark::DoNotOptimize(out.faces.data());
  });
}

// Eight iterations are a multiple of the four held photos, so each repetition weighs them equally.
// Five repetitions give 40 runs of a stage, and only the aggregates are printed.
#define FACE_BENCH(fn)                                                                             \
  BENCHMARK(fn)                                                                                    \
      ->Unit(benchmark::kMillisecond)                                                              \
      ->Iterations(8)                                                                              \
      ->Repetitions(5)                                                                             \
      ->ReportAggregatesOnly()
FACE_BENCH(BM_Decode);
FACE_BENCH(BM_DecodeCopyingRgb8);
FACE_BENCH(BM_DecodeCodecOnly);
FACE_BENCH(BM_VynWorkingImage);
FACE_BENCH(BM_VynLetterboxPack);
FACE_BENCH(BM_VynRunAndDecode);
FACE_BENCH(BM_AlignFocusEmbed);
FACE_BENCH(BM_ScrfdLetterbox);
FACE_BENCH(BM_JerseyLetterbox);
FACE_BENCH(BM_JerseyReads);
FACE_BENCH(BM_PipelineOwnDetector);
FACE_BENCH(BM_PipelineOwnDetectorWithJersey);
FACE_BENCH(BM_PipelineScrfd);
FACE_BENCH(BM_Textsight);

} // namespace
