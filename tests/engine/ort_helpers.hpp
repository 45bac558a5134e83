/*
 * The caller borrows a session, for example inside a run() callback, and passes it to run_model
 * with data and dims that agree in size, which constant() can produce. The results come back as
 * TensorOut copies that stay valid after the session is given up.
 */
#pragma once
// Runs a test model on one constant input and copies every output out.
#include <cstdint>
#include <string>
#include <vector>

#include "face/local/ort.hpp"

namespace lumora::testing {

struct TensorOut {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

inline std::vector<TensorOut> run_model(Ort::Session& session, const std::vector<float>& input,
                                        const std::vector<std::int64_t>& dims) {
  Ort::AllocatorWithDefaultOptions alloc;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // CreateTensor needs a writable pointer and does not copy, so this buffer must outlive the run.
  std::vector<float> data = input;
  Ort::Value tensor =
      Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), dims.data(), dims.size());
  Ort::AllocatedStringPtr input_name = session.GetInputNameAllocated(0, alloc);
  const char* input_names[] = {input_name.get()};
  // Owns the name strings; output_names only points into them, so both must last until the results
  // are built.
  std::vector<Ort::AllocatedStringPtr> held;
  std::vector<const char*> output_names;
  for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
    held.push_back(session.GetOutputNameAllocated(i, alloc));
    output_names.push_back(held.back().get());
  }
  std::vector<Ort::Value> outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1,
                                                output_names.data(), output_names.size());
  std::vector<TensorOut> result;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto info = outputs[i].GetTensorTypeAndShapeInfo();
    const float* values = outputs[i].GetTensorData<float>();
    result.push_back({output_names[i], info.GetShape(),
                      std::vector<float>(values, values + info.GetElementCount())});
  }
  return result;
}

// Multiplies the dimensions: {1, 3, 32, 128} gives 12288 values, and an empty list gives one.
inline std::vector<float> constant(const std::vector<std::int64_t>& dims, float value) {
  std::size_t n = 1;
  for (std::int64_t d : dims)
    n *= static_cast<std::size_t>(d);
  return std::vector<float>(n, value);
}

} // namespace lumora::testing
