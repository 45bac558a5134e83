#pragma once
// Loads the recognition engine from one models folder and one ONNX Runtime
// library, both given by the caller: nothing is searched for, so no code is
// loaded from wherever the program happens to start.
//
// Environment: VYN_FACE_DETECTOR ("scrfd", trimmed, picks SCRFD; anything else
// the own detector), VYN_DETECTOR_CPU (logged; every session is on the CPU
// here), VYN_DETECTOR_COREML (no CoreML on this platform: only logged at debug).
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "face/local/engine.hpp"
#include "face/local/loader_error.hpp"
#include "face/local/session.hpp"

namespace lumora::face {

struct EngineLocations {
  std::filesystem::path models_dir;
  std::filesystem::path runtime_library; // libonnxruntime.so.1
  // Where the text-recognition helper is expected (find_ocr_helper); none
  // looks for no helper.
  std::optional<std::filesystem::path> ocr_helper{};
};

inline constexpr std::string_view kRuntimeLibraryName = "libonnxruntime.so.1";

// The default detector the install step converts; it keeps the own detector's
// tensor contract but scores faces on another scale, so start-up names it apart.
inline constexpr std::string_view kDefaultDetectorName = "blazeface_tiles_v1";

// The detector as start-up names it: the default one by its model, the others
// by their kind.
std::string_view loaded_detector_name(const LocalEngine& engine);

// Throws LoaderError: ModelsNotFound without a recogniser, a detector or the
// runtime library; OrtInit when the runtime does not load; SessionCreation
// when the detector or recogniser session cannot be built.
std::unique_ptr<LocalEngine> load_local_engine(const EngineLocations& locations);

// True when the file's metadata can be read.
bool model_file_exists(const std::filesystem::path& path);

// The detector's provider rules; on this platform always a CPU session.
std::unique_ptr<ModelSession> build_detector_session(const std::filesystem::path& model,
                                                     std::string_view name);

// Both jersey files or none; never fails (warnings say why they are absent).
std::optional<JerseyModels> load_jersey_models(const std::filesystem::path& models_dir);

// The textsight the build made, or the one of the installed tree, or
// LUMORA_TEXTSIGHT (development and tests): fixed places only, never a folder
// searched from where the program starts nor a setting, since whatever could
// change it would choose what the application runs.
std::filesystem::path ocr_helper_location();

// The candidate when its metadata can be read; otherwise the warning that the
// fallback is unavailable, and none.
std::optional<std::filesystem::path> find_ocr_helper(const std::filesystem::path& candidate);

// Absent when the file is missing or its session fails (logged).
std::optional<ColorRegionModel> load_color_region_model(const std::filesystem::path& models_dir);

} // namespace lumora::face
