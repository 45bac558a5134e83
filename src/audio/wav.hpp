#pragma once
// Voice memos as the speech model hears them: one channel of 32-bit floats at
// 16,000 samples per second, read from a WAV file whatever its rate and channels.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace lumora::audio {

inline constexpr std::uint32_t kSpeechSampleRate = 16000;

// The rates recorders and phones write; a header outside them is damaged or
// hostile (1 Hz would ask for 16,000 output samples per input frame).
inline constexpr std::uint32_t kLowestSampleRate = 4000;
inline constexpr std::uint32_t kHighestSampleRate = 384000;

struct WavAudio {
  std::vector<float> samples;    // one channel at kSpeechSampleRate, nominally in -1..1
  std::uint64_t duration_ms = 0; // of the whole memo, however much of it was read
  bool cut = false;              // samples hold only the memo's start
};

// The memo mixed to one channel and resampled, up to its first max_samples
// output samples: only the frames those need are read, a block at a time, so a
// memo of hours costs what its start costs. Throws ChainedError; its
// error_chain_text is the text kept for a memo that cannot be read, such as
// "opening {path}: Failed to read enough bytes." or "unsupported WAV: 64-bit Float".
WavAudio read_wav_mono_16k(const std::filesystem::path& path,
                           std::size_t max_samples = static_cast<std::size_t>(-1));

// Frames at source_rate brought to 16 kHz by a Hann-windowed sinc over 16 input
// samples each side, in 64-bit floats; frames at 16 kHz come back unchanged.
std::vector<float> resample_to_16k(std::span<const float> frames, std::uint32_t source_rate);

} // namespace lumora::audio
