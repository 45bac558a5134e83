#pragma once
// The loaded recognition engine, shared by reference for the whole run. Only
// the detector pool changes after loading, once, on the first detection.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "face/local/session.hpp"

namespace lumora::face {

enum class DetectorKind { Scrfd, VynFaceDet };

// "scrfd" or "vyn_face_det_v1".
std::string_view detector_name(DetectorKind kind);

// Which recogniser file loaded: 0 is vyn_face_rec_v0 or adaface_ir101_ft_v5.
enum class RecogniserKind : int {
  VynFaceRecV0 = 0,
  AdafaceFtV4 = 1,
  AdafaceFtV3 = 2,
  AdafaceFtV2 = 3,
  AdafaceWebface12m = 4,
  // The default recogniser the install step converts (128 values, zero-padded).
  FaceDesc128V1 = 5,
};

// The name shown in the start-up log.
std::string_view recogniser_log_name(RecogniserKind kind);
// The recogniser session's name and the text stored with every embedding.
std::string_view model_version(RecogniserKind kind);

// Present as a pair or not at all.
struct JerseyModels {
  std::filesystem::path detector_path;
  std::filesystem::path reader_path;
  std::unique_ptr<ModelSession> detector; // "vyn_jersey_det_v1"
  std::unique_ptr<ModelSession> reader;   // "vyn_jersey_read_v1"
};

struct ColorRegionModel {
  std::filesystem::path model_path;
  std::unique_ptr<ModelSession> session; // "color_region_v0"
};

// Everything an engine is made of; the loader fills it from the models folder,
// tests from sessions of their own.
struct EngineParts {
  DetectorKind detector_kind = DetectorKind::VynFaceDet;
  std::unique_ptr<ModelSession> detector;
  std::filesystem::path detector_model_path; // pool sessions are built from it
  RecogniserKind recogniser_kind = RecogniserKind::VynFaceRecV0;
  std::unique_ptr<ModelSession> recogniser;
  std::filesystem::path recogniser_model_path; // shown in Settings and Diagnostics
  std::optional<JerseyModels> jersey;
  std::optional<ColorRegionModel> color_region;
  std::filesystem::path models_dir;
  std::optional<std::filesystem::path> ocr_helper_path;
  // A helper still running after this long is killed and its photo goes on
  // without its reads: six photos in flight must not wait on one hung helper.
  std::chrono::milliseconds ocr_helper_timeout{std::chrono::seconds(60)};
};

class LocalEngine {
public:
  // Throws std::invalid_argument without a detector or recogniser session, or
  // with half a jersey pair.
  explicit LocalEngine(EngineParts parts);
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

  DetectorKind detector_kind() const { return parts_.detector_kind; }
  std::string_view detector_name() const { return face::detector_name(parts_.detector_kind); }
  // No accelerator here: every detector session runs on the CPU provider.
  bool detector_coreml() const { return false; }
  RecogniserKind recogniser_kind() const { return parts_.recogniser_kind; }
  std::string_view model_version() const { return face::model_version(parts_.recogniser_kind); }

  const std::filesystem::path& models_dir() const { return parts_.models_dir; }
  const std::filesystem::path& detector_model_path() const { return parts_.detector_model_path; }
  const std::filesystem::path& recogniser_model_path() const {
    return parts_.recogniser_model_path;
  }
  const std::optional<std::filesystem::path>& ocr_helper_path() const {
    return parts_.ocr_helper_path;
  }

  ModelSession& detector() { return *parts_.detector; }
  ModelSession& recogniser() { return *parts_.recogniser; }
  bool has_jersey_models() const { return parts_.jersey.has_value(); }
  JerseyModels* jersey() { return parts_.jersey ? &*parts_.jersey : nullptr; }
  ColorRegionModel* color_region() { return parts_.color_region ? &*parts_.color_region : nullptr; }

  // One run of the jersey box detector or digit reader under its lock.
  template <class F> decltype(auto) with_yolo(F&& f) {
    if (!parts_.jersey) throw std::logic_error("with_yolo called without jersey OCR models loaded");
    return parts_.jersey->detector->run(std::forward<F>(f));
  }
  template <class F> decltype(auto) with_parseq(F&& f) {
    if (!parts_.jersey)
      throw std::logic_error("with_parseq called without jersey OCR models loaded");
    return parts_.jersey->reader->run(std::forward<F>(f));
  }

  std::chrono::milliseconds ocr_helper_timeout() const { return parts_.ocr_helper_timeout; }
  // Tests only: a shorter limit for the text-recognition helper.
  void set_ocr_helper_timeout(std::chrono::milliseconds limit) {
    parts_.ocr_helper_timeout = limit;
  }

  // Runs f(Ort::Session&) for one detection on the main detector session when
  // it is free, else on the first free pool session, else waits for the main
  // one, so at most three detections run at once. The first call builds the
  // pool; callers that arrive meanwhile wait for it.
  template <class F> decltype(auto) with_detector_session(F&& f) {
    ensure_detector_pool();
    if (auto held = parts_.detector->try_lease()) return f(held->session());
    for (auto& session : pool_)
      if (auto held = session->try_lease()) return f(held->session());
    if (detector_wait_hook_) detector_wait_hook_();
    ModelSession::Lease held = parts_.detector->lease();
    return f(held.session());
  }

  // How many extra detector sessions the pool holds; none before it is built.
  std::optional<std::size_t> detector_pool_size() const;

  // Tests only: called when a detection finds every session busy, just before
  // it waits for the main one.
  void set_detector_wait_hook(std::function<void()> hook) { detector_wait_hook_ = std::move(hook); }

  // The speech engine builds its sessions in models_dir and keeps them here;
  // empty until it does. Guarded by speech_mutex.
  std::mutex speech_mutex;
  std::optional<std::vector<std::unique_ptr<ModelSession>>> speech_sessions;

private:
  void ensure_detector_pool();

  EngineParts parts_;
  std::once_flag pool_once_;
  std::vector<std::unique_ptr<ModelSession>> pool_;
  std::atomic<bool> pool_built_{false};
  std::function<void()> detector_wait_hook_;
};

} // namespace lumora::face
