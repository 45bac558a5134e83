/*
 * Builds ONNX Runtime sessions from model files and wraps each in a ModelSession with its name and
 * lock. Files are read into memory first, and the session is then built from those bytes, so
 * reading and building failures both surface as a LoaderError that names the session. The runtime
 * must have been loaded beforehand, because building borrows the process's environment.
 */
#include "face/local/session.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/text.hpp"
#include "face/local/loader_error.hpp"
#include "face/local/ort.hpp"

namespace lumora::face {
namespace {

// All shares the final return with any value outside the enum. With no default label, compilers
// can warn when a new level lacks a case.
GraphOptimizationLevel ort_level(GraphOptimization level) {
  switch (level) {
  case GraphOptimization::Disabled: return GraphOptimizationLevel::ORT_DISABLE_ALL;
  case GraphOptimization::Basic: return GraphOptimizationLevel::ORT_ENABLE_BASIC;
  case GraphOptimization::Extended: return GraphOptimizationLevel::ORT_ENABLE_EXTENDED;
  case GraphOptimization::All: break;
  }
  return GraphOptimizationLevel::ORT_ENABLE_ALL;
}

} // namespace

// The name serves only the error text. A read may return less than a full chunk, so the loop goes
// on until it returns 0, the end of the file.
std::vector<std::byte> read_model_bytes(const std::filesystem::path& model, std::string_view name) {
  auto failed = [&](int err) {
    return LoaderError::session_creation(
        std::string(name), fmt::format("reading {}: {}", path_text(model), std::strerror(err)));
  };
  UniqueFd fd(::open(model.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw failed(errno);
  std::vector<std::byte> bytes;
  std::byte chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed(errno);
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

ModelSession::ModelSession(std::string name, std::unique_ptr<Ort::Session> session)
    : name_(std::move(name)), session_(std::move(session)) {}

// Defined here because the header only forward-declares Ort::Session, and unique_ptr needs the
// complete type to delete it.
ModelSession::~ModelSession() = default;

std::unique_ptr<ModelSession> build_session_from_bytes(std::span<const std::byte> model,
                                                       std::string_view name,
                                                       const SessionSettings& settings) {
  Ort::Env* env = onnx_environment();
  // Must come before any Ort object is made: until the library is loaded, the C++ API has no
  // function table to call through.
  if (!env) throw LoaderError::session_creation(std::string(name), "ONNX Runtime is not loaded");
  try {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(ort_level(settings.optimization));
    options.SetIntraOpNumThreads(settings.intra_op_threads);
    // The runtime's pool threads otherwise spin between the steps of a run
    // waiting for work: a third of a match's CPU time went to spinning, taken
    // from the other photos and programs running beside it.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    auto session = std::make_unique<Ort::Session>(*env, model.data(), model.size(), options);
    return std::make_unique<ModelSession>(std::string(name), std::move(session));
  } catch (const Ort::Exception& e) {
    throw LoaderError::session_creation(std::string(name), e.what());
  }
}

std::unique_ptr<ModelSession> build_cpu_session(const std::filesystem::path& model,
                                                std::string_view name) {
  // The bytes are needed only while the session is being built and are released on return.
  const std::vector<std::byte> bytes = read_model_bytes(model, name);
  return build_session_from_bytes(bytes, name);
}

std::unique_ptr<ModelSession> build_accelerated_session(const std::filesystem::path& model,
                                                        std::string_view name) {
  return build_cpu_session(model, name);
}

} // namespace lumora::face
