/*
 * Holds the loaded sessions, gives the model kinds their fixed names, and adds extra detector
 * sessions on first use. The constructor rejects incomplete sets of parts, so the accessors can
 * dereference the detector and recogniser unchecked. The pool is filled once and then left
 * unchanged, which lets detections walk it without a lock.
 */
#include "face/local/engine.hpp"

#include <stdexcept>
#include <string>

#include "face/local/loader.hpp"
#include "logging/log.hpp"

namespace lumora::face {
namespace {

constexpr std::string_view kDetectorTarget = "lumora_local_lib::face::local::detector";
// With the main detector session this allows three detections at once.
constexpr std::size_t kPoolSessions = 2;

} // namespace

std::string_view detector_name(DetectorKind kind) {
  return kind == DetectorKind::Scrfd ? "scrfd" : "vyn_face_det_v1";
}

std::string_view recogniser_log_name(RecogniserKind kind) {
  switch (kind) {
  case RecogniserKind::VynFaceRecV0: return "vyn_face_rec_v0";
  case RecogniserKind::AdafaceFtV4: return "adaface_ir101_ft_v4";
  case RecogniserKind::AdafaceFtV3: return "adaface_ir101_ft_v3";
  case RecogniserKind::AdafaceFtV2: return "adaface_ir101_ft_v2";
  case RecogniserKind::AdafaceWebface12m: return "adaface_ir101_webface12m";
  case RecogniserKind::FaceDesc128V1: return "facedesc128_v1";
  }
  // Reached by a value outside the enumerators, such as an integer cast to the enum.
  throw std::invalid_argument("unknown recogniser kind");
}

std::string_view model_version(RecogniserKind kind) {
  // Embeddings of the own recogniser were first made by ft_v5 and keep its text.
  if (kind == RecogniserKind::VynFaceRecV0) return "adaface_ir101_ft_v5";
  return recogniser_log_name(kind);
}

LocalEngine::LocalEngine(EngineParts parts) : parts_(std::move(parts)) {
  // The checks read parts_, because the parameter has already been moved from.
  if (!parts_.detector || !parts_.recogniser)
    throw std::invalid_argument("an engine needs a detector and a recogniser session");
  if (parts_.jersey && (!parts_.jersey->detector || !parts_.jersey->reader))
    throw std::invalid_argument("the jersey models come as a pair");
  if (parts_.color_region && !parts_.color_region->session)
    throw std::invalid_argument("a colour-and-region model needs its session");
}

std::optional<std::size_t> LocalEngine::detector_pool_size() const {
  // Pairs with the release store in ensure_detector_pool: once true is seen, the finished vector
  // is visible too. Before that it may still be growing, so its size must not be read.
  if (!pool_built_.load(std::memory_order_acquire)) return std::nullopt;
  return pool_.size();
}

void LocalEngine::ensure_detector_pool() {
  // Concurrent first callers block here until the pool is complete; later calls pass straight
  // through.
  std::call_once(pool_once_, [this] {
    const std::string name = std::string(detector_name()) + "-pool";
    for (std::size_t i = 0; i < kPoolSessions; ++i) {
      try {
        pool_.push_back(build_detector_session(parts_.detector_model_path, name));
      } catch (const LoaderError& e) {
        log::warn(kDetectorTarget, "detector pool session {} failed: {} — continuing with {} extra",
                  i, e.what(), pool_.size());
        // A failed load is not fatal: the pool keeps what it has, 0 or 1 sessions, and detections
        // can still use the main one.
        break;
      }
    }
    log::info(kDetectorTarget, "{} detector pool ready: {} extra session(s)",
              loaded_detector_name(*this), pool_.size());
    pool_built_.store(true, std::memory_order_release);
  });
}

} // namespace lumora::face
