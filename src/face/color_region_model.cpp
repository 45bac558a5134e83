/*
 * Runs the engine's colour-and-region model on one chest crop and packs three of its outputs into
 * a colour. The crop is resized to a fixed square, normalised into a float tensor, run under the
 * model's lease, and the output is checked before it is read. Each ONNX Runtime stage has its own
 * try block, so the warning says which stage failed and the caller simply gets no colour.
 */
#include "face/color_region_model.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "face/local/ort.hpp"
#include "imaging/resize.hpp"
#include "logging/log.hpp"

namespace lumora::face {
namespace {

// Per-channel mean and spread in R, G, B order, applied after scaling to 0..1: a red byte of 255
// becomes (1 - 0.485) / 0.229, about 2.25.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

std::uint32_t channel_of(float fraction) {
  // Without the clamp, a value above 1 would spill into the neighbouring channel when packed. 0.5
  // gives 127.5, which rounds to 128.
  const float clamped = std::clamp(fraction, 0.0f, 1.0f);
  return static_cast<std::uint32_t>(std::lround(clamped * 255.0f));
}

} // namespace

std::optional<std::uint32_t> region_model_color(LocalEngine& engine,
                                                const imaging::Rgb8Image& crop) {
  ColorRegionModel* model = engine.color_region();
  if (model == nullptr || !model->session) return std::nullopt;
  // Held for the whole call, resize included, so runs of this model never overlap.
  ModelSession::Lease held = model->session->lease();
  if (crop.width < kColorRegionMinSide || crop.height < kColorRegionMinSide) return std::nullopt;

  const imaging::Rgb8Image resized = imaging::resample_rgb8(
      crop, kColorRegionSide, kColorRegionSide, imaging::ResizeFilter::Bilinear);
  const std::size_t plane = std::size_t(kColorRegionSide) * kColorRegionSide;
  // The pixels are interleaved, but the tensor holds one whole plane per channel. With 192 × 192 =
  // 36864 values per plane, pixel i has red at i, green at 36864 + i and blue at 73728 + i.
  std::vector<float> input(3 * plane);
  for (std::size_t i = 0; i < plane; ++i)
    for (int c = 0; c < 3; ++c)
      input[c * plane + i] = (resized.pixels[i * 3 + c] / 255.0f - kMean[c]) / kStd[c];
  const std::int64_t shape[4] = {1, 3, kColorRegionSide, kColorRegionSide};

  std::optional<Ort::Value> value;
  try {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor refers to input's memory instead of copying it, so input must stay alive and
    // unresized until the run has finished.
    value.emplace(Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape, 4));
  } catch (const std::exception& e) {
    log::warn(kColorRegionLogTarget, "color_region_model: input Value build failed: {}", e.what());
    return std::nullopt;
  }

  std::vector<Ort::Value> outputs;
  try {
    Ort::Session& session = held.session();
    Ort::AllocatorWithDefaultOptions alloc;
    // This owns the name's text. The raw pointers passed to Run stay valid only while the two name
    // holders live.
    Ort::AllocatedStringPtr in_name = session.GetInputNameAllocated(0, alloc);
    if (session.GetOutputCount() == 0) throw std::runtime_error("the model has no outputs");
    Ort::AllocatedStringPtr out_name = session.GetOutputNameAllocated(0, alloc);
    const char* in_names[] = {in_name.get()};
    const char* out_names[] = {out_name.get()};
    outputs = session.Run(Ort::RunOptions{nullptr}, in_names, &*value, 1, out_names, 1);
  } catch (const std::exception& e) {
    log::warn(kColorRegionLogTarget, "color_region_model: session.run failed: {}", e.what());
    return std::nullopt;
  }

  std::vector<float> values;
  try {
    if (outputs.empty() || !outputs.front().IsTensor())
      throw std::runtime_error("the output is not a tensor");
    const auto info = outputs.front().GetTensorTypeAndShapeInfo();
    // GetTensorData doesn't convert elements, so the type must be confirmed before reading them as
    // floats.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      throw std::runtime_error("the output is not 32-bit float");
    const float* data = outputs.front().GetTensorData<float>();
    values.assign(data, data + info.GetElementCount());
  } catch (const std::exception& e) {
    log::warn(kColorRegionLogTarget, "color_region_model: output extract failed: {}", e.what());
    return std::nullopt;
  }
  // The highest index read below is 6, so seven values are needed whatever the output's shape.
  if (values.size() < 7) {
    log::warn(kColorRegionLogTarget, "color_region_model: output too short ({})", values.size());
    return std::nullopt;
  }
  // Outputs 1.0, 0.5 and 0.0 pack to 0xFF8000.
  return channel_of(values[4]) << 16 | channel_of(values[5]) << 8 | channel_of(values[6]);
}

} // namespace lumora::face
