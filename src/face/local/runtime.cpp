#include "face/local/runtime.hpp"

#include <cstdlib>

#include <dlfcn.h>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "face/local/loader_error.hpp"
#include "face/local/ort.hpp"

namespace lumora::face {
namespace {

struct Runtime {
  std::mutex mutex;
  void* handle = nullptr;        // the library in use, never closed
  std::filesystem::path library; // where it was opened from
  Ort::Env* env = nullptr;       // lives until the process ends
};

Runtime& runtime() {
  static Runtime* r = new Runtime; // outlives every session, even at exit
  return *r;
}

constexpr const char* kNoTelemetryVariable = "ORT_DISABLE_TELEMETRY";

std::string dl_error_text() {
  const char* e = dlerror();
  return e ? e : "unknown dynamic loader error";
}

// Owns a handle from dlopen until it is kept or given back.
struct Opened {
  void* handle = nullptr;
  ~Opened() {
    if (handle) dlclose(handle);
  }
};

} // namespace

void disable_runtime_telemetry() {
  if (std::getenv(kNoTelemetryVariable) == nullptr) setenv(kNoTelemetryVariable, "1", 0);
}

void load_onnx_runtime(const std::filesystem::path& library) {
  disable_runtime_telemetry();
  // A name without a slash would make dlopen search the system's folders.
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(library, ec);
  if (ec) throw LoaderError::ort_init(fmt::format("{}: {}", path_text(library), ec.message()));
  const std::string shown = path_text(path);

  Runtime& r = runtime();
  std::lock_guard lock(r.mutex);

  Opened opened;
  dlerror();
  opened.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!opened.handle) throw LoaderError::ort_init(dl_error_text());

  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(opened.handle, "OrtGetApiBase"));
  if (!get_api_base) throw LoaderError::ort_init(fmt::format("{} has no OrtGetApiBase", shown));
  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (!api) {
    const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
    throw LoaderError::ort_init(fmt::format("{} (version {}) does not offer API version {}", shown,
                                            version ? version : "unknown", ORT_API_VERSION));
  }

  if (r.env) {
    // dlopen hands back the same handle for a library that is already loaded.
    if (opened.handle != r.handle)
      throw LoaderError::ort_init(
          fmt::format("{} is not the library already in use ({})", shown, path_text(r.library)));
    return; // ~Opened gives back the extra reference
  }

  // The API table points into the library from here on, so it stays loaded.
  void* handle = std::exchange(opened.handle, nullptr);
  Ort::InitApi(api);
  try {
    r.env = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "lumora-local");
  } catch (const Ort::Exception& e) {
    throw LoaderError::ort_init(e.what());
  }
  r.handle = handle;
  r.library = path;
}

bool onnx_runtime_loaded() {
  Runtime& r = runtime();
  std::lock_guard lock(r.mutex);
  return r.env != nullptr;
}

Ort::Env* onnx_environment() noexcept {
  Runtime& r = runtime();
  std::lock_guard lock(r.mutex);
  return r.env;
}

} // namespace lumora::face
