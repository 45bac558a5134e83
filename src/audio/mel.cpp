#include "audio/mel.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include <fftw3.h>

namespace lumora::audio {
namespace {

constexpr std::size_t kFftSize = 400;
constexpr std::size_t kHop = 160;
constexpr std::size_t kPad = kFftSize / 2;
constexpr float kFloor = 1e-10f;
constexpr float kDynamicRange = 8.0f;

// FFTW's planner is not thread-safe, and memos are transcribed concurrently;
// running a plan is.
std::mutex planner_mutex;

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
template <class T> using FftwBuffer = std::unique_ptr<T[], FftwFree>;

class R2cPlan {
public:
  R2cPlan(float* in, fftwf_complex* out) {
    std::lock_guard lock(planner_mutex);
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kFftSize), in, out, FFTW_ESTIMATE);
    if (!plan_) throw std::runtime_error("FFTW made no plan for a 400-point transform");
  }
  ~R2cPlan() {
    std::lock_guard lock(planner_mutex);
    fftwf_destroy_plan(plan_);
  }
  R2cPlan(const R2cPlan&) = delete;
  R2cPlan& operator=(const R2cPlan&) = delete;
  fftwf_plan get() const { return plan_; }

private:
  fftwf_plan plan_;
};

std::vector<float> build_filterbank() {
  constexpr double kTopMel = 45.245640471924965; // the mel value of 8,000 Hz
  constexpr double kLinearStep = 200.0 / 3.0;    // Hz per mel below 1 kHz
  constexpr double kBreakMel = 1000.0 / kLinearStep;
  constexpr double kLogStep = 0.06875177742094912; // ln(6.4) / 27, per mel above 1 kHz
  auto hz = [&](double mel) {
    return mel < kBreakMel ? mel * kLinearStep : 1000.0 * std::exp((mel - kBreakMel) * kLogStep);
  };
  std::vector<double> edges(kMelBins + 2);
  for (std::size_t i = 0; i < edges.size(); ++i)
    edges[i] = hz(static_cast<double>(i) * kTopMel / static_cast<double>(kMelBins + 1));

  std::vector<float> weights(kMelBins * kPowerBins);
  for (std::size_t m = 0; m < kMelBins; ++m) {
    const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
    const double area = 2.0 / (upper - lower);
    for (std::size_t k = 0; k < kPowerBins; ++k) {
      const double f = static_cast<double>(k) * 16000.0 / static_cast<double>(kFftSize);
      const double rising = (f - lower) / (centre - lower);
      const double falling = (upper - f) / (upper - centre);
      weights[m * kPowerBins + k] =
          static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
    }
  }
  return weights;
}

} // namespace

const std::vector<float>& mel_filterbank() {
  static const std::vector<float> weights = build_filterbank();
  return weights;
}

std::vector<float> log_mel_spectrogram(std::span<const float> window) {
  if (window.size() != kMelWindowSamples)
    throw std::invalid_argument("log_mel_spectrogram takes a window of exactly 480,000 samples");
  const std::vector<float>& filters = mel_filterbank();

  // Reflected at both ends without repeating the edge sample, so frame f is
  // centred on window sample 160 * f.
  std::vector<float> padded(kMelWindowSamples + 2 * kPad);
  std::copy(window.begin(), window.end(), padded.begin() + kPad);
  for (std::size_t j = 1; j <= kPad; ++j) {
    padded[kPad - j] = window[j];
    padded[kPad + kMelWindowSamples - 1 + j] = window[kMelWindowSamples - 1 - j];
  }

  float hann[kFftSize];
  for (std::size_t m = 0; m < kFftSize; ++m)
    hann[m] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(m) /
                                     static_cast<float>(kFftSize));

  FftwBuffer<float> in(static_cast<float*>(fftwf_malloc(sizeof(float) * kFftSize)));
  FftwBuffer<fftwf_complex> out(
      static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kPowerBins)));
  if (!in || !out) throw std::bad_alloc();
  const R2cPlan plan(in.get(), out.get());

  std::vector<float> values(kMelBins * kMelFrames);
  float power[kPowerBins];
  for (std::size_t f = 0; f < kMelFrames; ++f) {
    const float* frame = padded.data() + f * kHop;
    for (std::size_t m = 0; m < kFftSize; ++m)
      in[m] = frame[m] * hann[m];
    fftwf_execute_dft_r2c(plan.get(), in.get(), out.get());
    for (std::size_t k = 0; k < kPowerBins; ++k)
      power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    for (std::size_t m = 0; m < kMelBins; ++m) {
      const float* weights = filters.data() + m * kPowerBins;
      float energy = 0.0f;
      for (std::size_t k = 0; k < kPowerBins; ++k)
        energy += weights[k] * power[k];
      values[m * kMelFrames + f] = std::log10(std::max(energy, kFloor));
    }
  }

  const float greatest = *std::max_element(values.begin(), values.end());
  for (float& v : values)
    v = (std::max(v, greatest - kDynamicRange) + 4.0f) * 0.25f;
  return values;
}

} // namespace lumora::audio
