#pragma once
// Voice memos as the speech model hears them: one channel of 32-bit floats at
// 16,000 samples per second, read from a WAV file whatever its rate and channels.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace lumora::audio {

inline constexpr std::uint32_t kSpeechSampleRate = 16000;

struct WavAudio {
  std::vector<float> samples; // one channel at kSpeechSampleRate, nominally in -1..1
  std::uint64_t duration_ms = 0;
};

// The whole memo, mixed to one channel and resampled. Throws ChainedError; its
// error_chain_text is the text kept for a memo that cannot be read, such as
// "opening {path}: Failed to read enough bytes." or "unsupported WAV: 64-bit Float".
WavAudio read_wav_mono_16k(const std::filesystem::path& path);

// Frames at source_rate brought to 16 kHz by a Hann-windowed sinc over 16 input
// samples each side, in 64-bit floats; frames at 16 kHz come back unchanged.
std::vector<float> resample_to_16k(std::span<const float> frames, std::uint32_t source_rate);

} // namespace lumora::audio
