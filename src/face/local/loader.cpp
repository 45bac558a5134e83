#include "face/local/loader.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/text.hpp"
#include "face/local/runtime.hpp"
#include "logging/log.hpp"
#include "platform/resources.hpp"

namespace lumora::face {
namespace {

constexpr std::string_view kLoaderTarget = "lumora_local_lib::face::local::loader";

constexpr std::string_view kOwnDetectorFile = "vyn_face_det_v1.onnx";
constexpr std::string_view kScrfdFile = "scrfd_10g_bnkps.onnx";
// The default models the install step converts; each keeps its own name so
// that a file with one of the names above, put in later, takes over.
constexpr std::string_view kDefaultDetectorFile = "blazeface_tiles_v1.onnx";
static_assert(kDefaultDetectorFile.starts_with(kDefaultDetectorName));
constexpr std::string_view kColorRegionFile = "color_region_v0.onnx";

struct JerseyPairFiles {
  std::string_view detector_file;
  std::string_view reader_file;
  std::string_view detector_name; // the sessions' names
  std::string_view reader_name;
};

// The first complete pair is loaded; a pair that fails to load hands over to the next.
constexpr std::array<JerseyPairFiles, 2> kJerseyPairs{{
    {"vyn_jersey_det_v1.onnx", "vyn_jersey_read_v1.onnx", "vyn_jersey_det_v1",
     "vyn_jersey_read_v1"},
    {"ppocr_jersey_det_v1.onnx", "ppocr_jersey_read_v1.onnx", "ppocr_jersey_det_v1",
     "ppocr_jersey_read_v1"},
}};

struct RecogniserCandidate {
  std::string_view file;
  RecogniserKind kind;
};

// Tried in this order; the first file present wins.
constexpr std::array<RecogniserCandidate, 7> kRecognisers{{
    {"vyn_face_rec_v0.onnx", RecogniserKind::VynFaceRecV0},
    {"adaface_ir101_ft_v5.onnx", RecogniserKind::VynFaceRecV0},
    {"adaface_ir101_ft_v4.onnx", RecogniserKind::AdafaceFtV4},
    {"adaface_ir101_ft_v3.onnx", RecogniserKind::AdafaceFtV3},
    {"adaface_ir101_ft_v2.onnx", RecogniserKind::AdafaceFtV2},
    {"adaface_ir101_webface12m.onnx", RecogniserKind::AdafaceWebface12m},
    {"facedesc128_v1.onnx", RecogniserKind::FaceDesc128V1},
}};

std::string_view detector_file(DetectorKind kind) {
  return kind == DetectorKind::Scrfd ? kScrfdFile : kOwnDetectorFile;
}

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

DetectorKind wanted_detector() {
  const char* value = std::getenv("VYN_FACE_DETECTOR");
  if (!value || !is_valid_utf8(value)) return DetectorKind::VynFaceDet;
  return trim_unicode_white_space(value) == "scrfd" ? DetectorKind::Scrfd
                                                    : DetectorKind::VynFaceDet;
}

} // namespace

bool model_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

std::unique_ptr<ModelSession> build_detector_session(const std::filesystem::path& model,
                                                     std::string_view name) {
  return build_cpu_session(model, name);
}

std::optional<JerseyModels> load_jersey_models(const std::filesystem::path& models_dir) {
  bool any_pair = false;
  for (const JerseyPairFiles& files : kJerseyPairs) {
    JerseyModels jersey;
    jersey.detector_path = models_dir / files.detector_file;
    jersey.reader_path = models_dir / files.reader_file;
    if (!model_file_exists(jersey.detector_path) || !model_file_exists(jersey.reader_path))
      continue;
    any_pair = true;
    try {
      jersey.detector = build_cpu_session(jersey.detector_path, files.detector_name);
    } catch (const LoaderError& e) {
      log::warn(kLoaderTarget, "failed to load {}: {}", files.detector_file, e.what());
      continue;
    }
    try {
      jersey.reader = build_cpu_session(jersey.reader_path, files.reader_name);
    } catch (const LoaderError& e) {
      log::warn(kLoaderTarget, "failed to load {}: {}", files.reader_file, e.what());
      continue;
    }
    log::info(kLoaderTarget, "jersey OCR ready: yolo={} parseq={}", path_text(jersey.detector_path),
              path_text(jersey.reader_path));
    return jersey;
  }
  if (!any_pair)
    log::warn(kLoaderTarget, "jersey OCR models not found in {} — OCR boost will be unavailable",
              path_text(models_dir));
  return std::nullopt;
}

std::filesystem::path ocr_helper_location() {
  return platform::find_resource(platform::Resource::Textsight);
}

std::optional<std::filesystem::path> find_ocr_helper(const std::filesystem::path& candidate) {
  if (model_file_exists(candidate)) return candidate;
  log::warn(kLoaderTarget,
            "vision_ocr sidecar binary not found — YOLO fallback will be unavailable");
  return std::nullopt;
}

std::optional<ColorRegionModel> load_color_region_model(const std::filesystem::path& models_dir) {
  ColorRegionModel model;
  model.model_path = models_dir / kColorRegionFile;
  if (!model_file_exists(model.model_path)) {
    log::info(kLoaderTarget, "color_region_v0.onnx not in {} — color+region model off",
              path_text(models_dir));
    return std::nullopt;
  }
  try {
    model.session = build_accelerated_session(model.model_path, "color_region_v0");
  } catch (const LoaderError& e) {
    log::warn(kLoaderTarget, "failed to load color_region_v0.onnx: {}", e.what());
    return std::nullopt;
  }
  log::info(kLoaderTarget, "color_region model ready: {}", path_text(model.model_path));
  return model;
}

std::string_view loaded_detector_name(const LocalEngine& engine) {
  if (engine.detector_model_path().filename() == kDefaultDetectorFile) return kDefaultDetectorName;
  return engine.detector_name();
}

std::unique_ptr<LocalEngine> load_local_engine(const EngineLocations& locations) {
  const std::filesystem::path& models_dir = locations.models_dir;

  const DetectorKind wanted = wanted_detector();
  DetectorKind detector = wanted;
  std::filesystem::path detector_path = models_dir / detector_file(wanted);
  if (!model_file_exists(detector_path)) {
    const DetectorKind other =
        wanted == DetectorKind::Scrfd ? DetectorKind::VynFaceDet : DetectorKind::Scrfd;
    if (model_file_exists(models_dir / detector_file(other))) {
      detector = other;
      detector_path = models_dir / detector_file(other);
      log::warn(kLoaderTarget, "LocalEngine: {} wanted but {} is missing — loading {}",
                detector_name(wanted), detector_file(wanted), detector_name(detector));
    } else {
      // The default detector keeps the own detector's tensor contract.
      detector = DetectorKind::VynFaceDet;
      detector_path = models_dir / kDefaultDetectorFile;
    }
  }

  const RecogniserCandidate* recogniser = nullptr;
  for (const RecogniserCandidate& candidate : kRecognisers) {
    if (model_file_exists(models_dir / candidate.file)) {
      recogniser = &candidate;
      break;
    }
  }
  if (!recogniser) throw LoaderError::models_not_found(models_dir);

  if (!model_file_exists(detector_path)) throw LoaderError::models_not_found(models_dir);
  if (!model_file_exists(locations.runtime_library)) {
    // The error names the models folder; the log says which file was missing.
    log::warn(kLoaderTarget, "LocalEngine: ONNX Runtime library {} is missing",
              path_text(locations.runtime_library));
    throw LoaderError::models_not_found(models_dir);
  }
  const std::filesystem::path recogniser_path = models_dir / recogniser->file;

  // The default detector runs under the own detector's contract, but the log
  // names the model that was loaded, as the start-up's ready line does.
  const std::string_view loaded_name = detector_path.filename() == kDefaultDetectorFile
                                           ? kDefaultDetectorName
                                           : detector_name(detector);
  log::info(kLoaderTarget, "LocalEngine: detector = {} ({}), recognizer = {} ({})", loaded_name,
            path_text(detector_path), recogniser_log_name(recogniser->kind),
            path_text(recogniser_path));

  load_onnx_runtime(locations.runtime_library);

  if (env_set("VYN_DETECTOR_CPU")) {
    log::info(kLoaderTarget, "LocalEngine: {} detector forced to CPU EP (VYN_DETECTOR_CPU set)",
              detector_name(detector));
  } else if (const char* options = std::getenv("VYN_DETECTOR_COREML")) {
    log::debug(kLoaderTarget,
               "LocalEngine: VYN_DETECTOR_COREML={} has no effect: no CoreML here, {} runs on CPU",
               lossy_utf8(options), detector_name(detector));
  }

  EngineParts parts;
  parts.detector_kind = detector;
  parts.detector_model_path = detector_path;
  parts.detector = build_detector_session(detector_path, detector_name(detector));
  parts.recogniser_kind = recogniser->kind;
  parts.recogniser = build_accelerated_session(recogniser_path, model_version(recogniser->kind));
  parts.recogniser_model_path = recogniser_path;
  parts.models_dir = models_dir;
  parts.jersey = load_jersey_models(models_dir);
  parts.color_region = load_color_region_model(models_dir);
  if (locations.ocr_helper) parts.ocr_helper_path = find_ocr_helper(*locations.ocr_helper);
  return std::make_unique<LocalEngine>(std::move(parts));
}

} // namespace lumora::face
