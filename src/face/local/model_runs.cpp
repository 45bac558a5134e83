#include "face/local/model_runs.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "face/local/detector.hpp"
#include "face/local/loader.hpp"
#include "face/local/ort.hpp"

namespace lumora::face {
namespace {

struct RunTexts {
  std::string create_input;
  std::string run;
  std::string (*extract)(const std::string& output_name);
};

std::string vyn_extract_text(const std::string&) { return "extracting vyn_face_det output0"; }
std::string scrfd_extract_text(const std::string& name) {
  return fmt::format("extracting tensor {}", name);
}

const RunTexts kVynTexts{"creating vyn_face_det input tensor", "vyn_face_det session.run",
                         vyn_extract_text};
const RunTexts kScrfdTexts{"creating SCRFD input tensor", "SCRFD session.run", scrfd_extract_text};

std::string element_type_name(ONNXTensorElementDataType type) {
  return fmt::format("element type {}", static_cast<int>(type));
}

// A float tensor's shape and values; anything else is refused with a cause
// the runtime itself would not give (it hands out any type's bytes as floats).
local::Tensor copy_float_tensor(const Ort::Value& value, std::string name) {
  if (!value.IsTensor()) throw std::runtime_error("the output is not a tensor");
  const auto info = value.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    throw std::runtime_error(
        fmt::format("{} is not 32-bit float", element_type_name(info.GetElementType())));
  const float* data = value.GetTensorData<float>();
  local::Tensor t;
  t.name = std::move(name);
  t.shape = info.GetShape();
  t.data.assign(data, data + info.GetElementCount());
  return t;
}

Ort::Value input_value(const std::vector<std::int64_t>& shape, const std::vector<float>& data,
                       const std::string& failure) {
  try {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The runtime only reads an input tensor; it never writes through this pointer.
    return Ort::Value::CreateTensor<float>(memory, const_cast<float*>(data.data()), data.size(),
                                           shape.data(), shape.size());
  } catch (const std::exception& e) {
    throw ChainedError(failure, e);
  }
}

struct RawOutputs {
  std::vector<std::string> names;
  std::vector<Ort::Value> values;
};

// One run on a held session: the input under the session's input name, the
// outputs wanted (all when `only` is empty, else just the output so named;
// none when the session has no such output).
RawOutputs run_session(Ort::Session& session, Ort::Value& input, const std::string& only,
                       const RunTexts& texts) {
  RawOutputs out;
  std::vector<Ort::AllocatedStringPtr> held;
  std::vector<const char*> input_names, output_names;
  try {
    Ort::AllocatorWithDefaultOptions alloc;
    held.push_back(session.GetInputNameAllocated(0, alloc));
    input_names.push_back(held.back().get());
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
      Ort::AllocatedStringPtr name = session.GetOutputNameAllocated(i, alloc);
      if (!only.empty() && only != name.get()) continue;
      out.names.emplace_back(name.get());
      held.push_back(std::move(name));
      output_names.push_back(held.back().get());
    }
    if (output_names.empty()) return out;
    out.values = session.Run(Ort::RunOptions{nullptr}, input_names.data(), &input, 1,
                             output_names.data(), output_names.size());
  } catch (const std::exception& e) {
    throw ChainedError(texts.run, e);
  }
  return out;
}

local::RunModel detector_runner(LocalEngine& engine, const RunTexts& texts, std::string only) {
  return [&engine, &texts, only = std::move(only)](const local::Tensor& input) {
    Ort::Value value = input_value(input.shape, input.data, texts.create_input);
    RawOutputs raw = engine.with_detector_session(
        [&](Ort::Session& session) { return run_session(session, value, only, texts); });
    std::vector<local::Tensor> outputs;
    for (std::size_t i = 0; i < raw.values.size(); ++i) {
      try {
        outputs.push_back(copy_float_tensor(raw.values[i], raw.names[i]));
      } catch (const std::exception& e) {
        throw ChainedError(texts.extract(raw.names[i]), e);
      }
    }
    return outputs;
  };
}

// The first output of one run of a jersey session, taken by `with`.
template <class With>
local::RunModel first_output_runner(LocalEngine& engine, With with, std::string model) {
  return [&engine, with, model = std::move(model)](const local::Tensor& input) {
    Ort::Value value =
        input_value(input.shape, input.data, fmt::format("creating {} input tensor", model));
    std::vector<Ort::Value> outputs = with(engine, [&](Ort::Session& session) {
      try {
        Ort::AllocatorWithDefaultOptions alloc;
        Ort::AllocatedStringPtr in_name = session.GetInputNameAllocated(0, alloc);
        if (session.GetOutputCount() == 0) return std::vector<Ort::Value>{};
        Ort::AllocatedStringPtr out_name = session.GetOutputNameAllocated(0, alloc);
        const char* in_names[] = {in_name.get()};
        const char* out_names[] = {out_name.get()};
        return session.Run(Ort::RunOptions{nullptr}, in_names, &value, 1, out_names, 1);
      } catch (const std::exception& e) {
        throw ChainedError(fmt::format("{} session.run", model), e);
      }
    });
    if (outputs.empty()) throw ChainedError(fmt::format("{} returned no outputs", model));
    std::vector<local::Tensor> out;
    try {
      out.push_back(copy_float_tensor(outputs.front(), ""));
    } catch (const std::exception& e) {
      throw ChainedError(fmt::format("extracting {} output tensor", model), e);
    }
    return out;
  };
}

} // namespace

local::RunModel jersey_detector_run(LocalEngine& engine) {
  return first_output_runner(
      engine, [](LocalEngine& e, auto&& f) { return e.with_yolo(f); }, "YOLO");
}

local::RunModel jersey_reader_run(LocalEngine& engine) {
  return first_output_runner(
      engine, [](LocalEngine& e, auto&& f) { return e.with_parseq(f); }, "PARSeq");
}

local::RunModel detector_run_model(LocalEngine& engine) {
  // The own detector's decoder reads "output0" alone; SCRFD classifies every output.
  if (engine.detector_kind() == DetectorKind::Scrfd)
    return detector_runner(engine, kScrfdTexts, "");
  return detector_runner(engine, kVynTexts, "output0");
}

RecognizerRun recognizer_run(LocalEngine& engine) {
  return [&engine](const FloatTensor& input) {
    Ort::Value value = input_value(input.shape, input.values, "creating recognizer input tensor");
    std::vector<Ort::Value> outputs = engine.recogniser().run([&](Ort::Session& session) {
      try {
        Ort::AllocatorWithDefaultOptions alloc;
        Ort::AllocatedStringPtr in_name = session.GetInputNameAllocated(0, alloc);
        if (session.GetOutputCount() == 0) return std::vector<Ort::Value>{};
        Ort::AllocatedStringPtr out_name = session.GetOutputNameAllocated(0, alloc);
        const char* in_names[] = {in_name.get()};
        const char* out_names[] = {out_name.get()};
        return session.Run(Ort::RunOptions{nullptr}, in_names, &value, 1, out_names, 1);
      } catch (const std::exception& e) {
        throw ChainedError("recognizer session.run", e);
      }
    });
    std::vector<std::vector<float>> values;
    if (outputs.empty()) return values;
    try {
      values.push_back(copy_float_tensor(outputs.front(), "").data);
    } catch (const std::exception& e) {
      throw ChainedError("extracting recognizer output tensor", e);
    }
    return values;
  };
}

PhotoFaces detect_photo_faces(LocalEngine& engine, const imaging::Rgb8Image& image) {
  PhotoFaces out;
  out.kind = engine.detector_kind();
  const local::RunModel run = detector_run_model(engine);
  if (out.kind == DetectorKind::Scrfd) {
    out.faces = local::detect_faces_scrfd(image, run);
    return out;
  }
  const std::string_view name = loaded_detector_name(engine);
  local::OwnDetectorOutput own = local::detect_faces_vyn(
      image, run, name == kDefaultDetectorName ? name : std::string_view("vyn_face_det"));
  out.faces = std::move(own.faces);
  out.working_landmarks = std::move(own.working_landmarks);
  out.downscaled = std::move(own.downscaled);
  return out;
}

std::vector<local::FaceDetection> detect_faces(LocalEngine& engine,
                                               const imaging::Rgb8Image& image) {
  return detect_photo_faces(engine, image).faces;
}

} // namespace lumora::face
