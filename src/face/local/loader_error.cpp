#include "face/local/loader_error.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace lumora::face {

LoaderError LoaderError::models_not_found(const std::filesystem::path& models_dir) {
  LoaderError e(Kind::ModelsNotFound,
                fmt::format("model files not found — put them in {}", path_text(models_dir)));
  e.models_dir_ = models_dir;
  return e;
}

LoaderError LoaderError::ort_init(const std::string& runtime_error) {
  LoaderError e(Kind::OrtInit, fmt::format("onnx runtime init failed: {}", runtime_error));
  e.runtime_error_ = runtime_error;
  return e;
}

LoaderError LoaderError::session_creation(const std::string& session_name,
                                          const std::string& runtime_error) {
  LoaderError e(Kind::SessionCreation,
                fmt::format("session creation failed for {}: {}", session_name, runtime_error));
  e.session_name_ = session_name;
  e.runtime_error_ = runtime_error;
  return e;
}

} // namespace lumora::face
