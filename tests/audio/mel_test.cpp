// The encoder's input features: the log-mel spectrogram of a 30 s window and
// its filter matrix, against an independent NumPy computation in 64-bit floats
// (tests/audio/mel_reference.py, run with Debian's python3-numpy).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mel.hpp"
#include "platform/child_process.hpp"
#include "temp_home.hpp"

namespace lumora::audio {
namespace {

namespace fs = std::filesystem;

// Not symmetric at either end, so a reflection that repeats the edge sample or
// mirrors the wrong side shows in the first and last frames.
std::vector<float> test_window() {
  std::vector<float> w(kMelWindowSamples);
  const double pi = std::numbers::pi;
  for (std::size_t n = 0; n < w.size(); ++n) {
    const double t = double(n) / 16000;
    const double fade = double(n) / double(w.size());
    w[n] = static_cast<float>(0.5 * std::sin(2 * pi * 440 * t + 0.3) +
                              0.2 * fade * std::sin(2 * pi * 2500 * t) +
                              0.05 * std::sin(2 * pi * 7300 * t));
  }
  return w;
}

std::vector<double> read_doubles(const fs::path& path) {
  const std::string bytes = lumora::testing::read_file(path);
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

struct Reference {
  std::vector<double> mel;
  std::vector<double> filters;
};

Reference numpy_reference(const std::vector<float>& window) {
  lumora::testing::TempDir dir;
  lumora::testing::write_file(
      dir / "window.f32",
      std::string(reinterpret_cast<const char*>(window.data()), window.size() * sizeof(float)));
  const platform::ChildResult run =
      platform::run_child("/usr/bin/python3", {LUMORA_MEL_REFERENCE, (dir / "window.f32").string(),
                                               dir.path().string()});
  if (run.exit_status != 0) throw std::runtime_error(LUMORA_MEL_REFERENCE " failed:\n" + run.err);
  return {read_doubles(dir / "mel.f64"), read_doubles(dir / "filters.f64")};
}

// One run of the reference serves every test.
const Reference& reference() {
  static const Reference ref = numpy_reference(test_window());
  return ref;
}

TEST(MelFilterbank, MatchesTheSlaneyFiltersOfTheReference) {
  const Reference& ref = reference();
  const std::vector<float>& ours = mel_filterbank();
  ASSERT_EQ(ours.size(), kMelBins * kPowerBins);
  ASSERT_EQ(ref.filters.size(), ours.size());
  double worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(double(ours[i]) - ref.filters[i]));
  // 32-bit storage of weights up to about 0.03.
  EXPECT_LT(worst, 1e-8);
}

TEST(MelFilterbank, FirstFilterHasOneWeightAndNoFilterReachesTheTopBin) {
  const std::vector<float>& f = mel_filterbank();
  for (std::size_t k = 0; k < kPowerBins; ++k) {
    if (k == 1)
      EXPECT_NEAR(f[k], 0.024863, 1e-6);
    else
      EXPECT_EQ(f[k], 0.0f) << "filter 0, bin " << k;
  }
  for (std::size_t m = 0; m < kMelBins; ++m)
    EXPECT_EQ(f[m * kPowerBins + 200], 0.0f) << "filter " << m;
  EXPECT_GT(f[79 * kPowerBins + 199], 0.0f);
}

TEST(LogMelSpectrogram, MatchesTheNumpyReference) {
  const Reference& ref = reference();
  const std::vector<float> ours = log_mel_spectrogram(test_window());
  ASSERT_EQ(ours.size(), kMelBins * kMelFrames);
  ASSERT_EQ(ref.mel.size(), ours.size());
  double worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const double d = std::abs(double(ours[i]) - ref.mel[i]);
    if (d > worst) worst = d, at = i;
  }
  // Single-precision FFT and sums against 64-bit NumPy (seen: under 2e-5); a
  // frame off by one hop or a wrong reflection gives differences of 0.1 and more.
  EXPECT_LT(worst, 2e-4) << "at mel bin " << at / kMelFrames << ", frame " << at % kMelFrames;
}

TEST(LogMelSpectrogram, SilenceIsMinusOneAndAHalfEverywhere) {
  const std::vector<float> zeros(kMelWindowSamples, 0.0f);
  const std::vector<float> mel = log_mel_spectrogram(zeros);
  ASSERT_EQ(mel.size(), kMelBins * kMelFrames);
  EXPECT_TRUE(std::all_of(mel.begin(), mel.end(), [](float v) { return v == -1.5f; }));
}

TEST(LogMelSpectrogram, ThreadsAtOnceGetWhatOneThreadGets) {
  const std::vector<float> window = test_window();
  const std::vector<float> alone = log_mel_spectrogram(window);
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&] { r = log_mel_spectrogram(window); });
  for (auto& t : threads)
    t.join();
  for (const auto& r : results)
    EXPECT_EQ(r, alone);
}

TEST(LogMelSpectrogram, TakesOnlyAThirtySecondWindow) {
  const std::vector<float> short_window(kMelWindowSamples - 1, 0.0f);
  EXPECT_THROW(log_mel_spectrogram(short_window), std::invalid_argument);
}

} // namespace
} // namespace lumora::audio
