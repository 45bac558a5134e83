#pragma once
// The speech encoder's input: the 80-bin log-mel spectrogram of 30 s of 16 kHz audio.
#include <cstddef>
#include <span>
#include <vector>

namespace lumora::audio {

inline constexpr std::size_t kMelWindowSamples = 480000; // 30 s
inline constexpr std::size_t kMelFrames = 3000;
inline constexpr std::size_t kMelBins = 80;
inline constexpr std::size_t kPowerBins = 201; // 0 Hz to 8,000 Hz in steps of 40 Hz

// kMelBins x kMelFrames values, mel-bin-major (bin m, frame f at m * kMelFrames + f),
// the [1, 80, 3000] input of the encoder. window must hold kMelWindowSamples
// samples (std::invalid_argument otherwise). Safe on several threads at once.
std::vector<float> log_mel_spectrogram(std::span<const float> window);

// The Slaney-normalised mel filters, kMelBins x kPowerBins, filter-major (filter
// m, power bin k at m * kPowerBins + k). Built once per process, then shared.
const std::vector<float>& mel_filterbank();

} // namespace lumora::audio
