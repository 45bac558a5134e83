#pragma once
// The engine's tiny test models, made by scripts/make-test-models with
// Debian's ONNX once per test process, and the ONNX Runtime library of the
// source tree.
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "face/local/engine.hpp"
#include "temp_home.hpp"

namespace lumora::testing {

// Throws std::runtime_error naming the cause (ONNX for Python missing, the
// script failing), so a test without its models fails instead of skipping.
const std::filesystem::path& test_models_dir();

std::filesystem::path test_runtime_library();

// A models folder holding copies of the named generated files.
class ModelsFolder : public TempDir {
public:
  ModelsFolder() = default;
  explicit ModelsFolder(std::initializer_list<std::string> names) {
    for (const std::string& name : names)
      add(name);
  }
  // Copies the generated file `generated` (default: the same name) as `name`.
  void add(const std::string& name, const std::string& generated = "");
};

// The generated models folder with all its files.
inline constexpr std::initializer_list<const char*> kAllModelFiles = {
    "vyn_face_det_v1.onnx",     "scrfd_10g_bnkps.onnx",          "vyn_face_rec_v0.onnx",
    "adaface_ir101_ft_v5.onnx", "adaface_ir101_ft_v4.onnx",      "adaface_ir101_ft_v3.onnx",
    "adaface_ir101_ft_v2.onnx", "adaface_ir101_webface12m.onnx", "vyn_jersey_det_v1.onnx",
    "vyn_jersey_read_v1.onnx",  "color_region_v0.onnx"};

// An engine loaded from the generated models with the source tree's runtime.
std::unique_ptr<face::LocalEngine> load_test_engine();

} // namespace lumora::testing
