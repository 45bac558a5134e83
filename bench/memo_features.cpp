// A 30 s voice memo recorded at 44.1 kHz becoming the speech encoder's input:
// the WAV read with its rate conversion, the conversion alone, and the log-mel
// spectrogram of the window; one iteration is one memo, timed in milliseconds on
// one thread. The speech engine's budget for the whole memo, model included, is
// 3 s on 4 threads.
#include <algorithm>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "audio/mel.hpp"
#include "audio/wav.hpp"
#include "temp_home.hpp"
#include "wav_fixture.hpp"

namespace {

using namespace lumora;
constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = 30 * kRate;

const std::filesystem::path& memo() {
  static lumora::testing::TempDir dir;
  static const std::filesystem::path path = [] {
    lumora::testing::WavLayout layout;
    layout.rate = kRate;
    // The cost does not depend on what is said: a tone will do.
    layout.data = lumora::testing::pcm16_sine(220, 0.4, kRate, kFrames);
    lumora::testing::write_file(dir / "memo.wav", lumora::testing::wav_bytes(layout));
    return dir / "memo.wav";
  }();
  return path;
}

std::vector<float> window_of(const std::vector<float>& samples) {
  std::vector<float> window(audio::kMelWindowSamples, 0.0f);
  std::copy_n(samples.begin(), std::min(samples.size(), window.size()), window.begin());
  return window;
}

void BM_ReadResampleMel(benchmark::State& state) {
  for (auto _ : state) {
    const audio::WavAudio a = audio::read_wav_mono_16k(memo());
    benchmark::DoNotOptimize(audio::log_mel_spectrogram(window_of(a.samples)));
  }
}

void BM_ReadAndResample(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(audio::read_wav_mono_16k(memo()));
}

void BM_ResampleOnly(benchmark::State& state) {
  std::vector<float> frames(kFrames);
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i] = float(i % 97) / 97.0f - 0.5f;
  for (auto _ : state)
    benchmark::DoNotOptimize(audio::resample_to_16k(frames, kRate));
}

void BM_LogMelOnly(benchmark::State& state) {
  const std::vector<float> window = window_of(audio::read_wav_mono_16k(memo()).samples);
  for (auto _ : state)
    benchmark::DoNotOptimize(audio::log_mel_spectrogram(window));
}

} // namespace

BENCHMARK(BM_ReadResampleMel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndResample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogMelOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
