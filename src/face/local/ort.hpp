#pragma once
// The ONNX Runtime C++ API, for code that runs sessions. The library is never
// linked: every translation unit must see ORT_API_MANUAL_INIT (set for
// lumora_core and its users in src/CMakeLists.txt).
#ifndef ORT_API_MANUAL_INIT
#error "ORT_API_MANUAL_INIT must be defined: the ONNX Runtime library is opened at run time"
#endif
#include <onnxruntime_cxx_api.h>

namespace lumora::face {

// The process's one environment; null until load_onnx_runtime succeeded.
Ort::Env* onnx_environment() noexcept;

} // namespace lumora::face
