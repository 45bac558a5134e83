// Voice memos read into 16 kHz mono floats: every accepted encoding with its
// scaling, channel mixing, rate conversion, and every header the reader refuses
// with the text the memo's error shows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <future>
#include <numbers>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/wav.hpp"
#include "core/error.hpp"
#include "temp_home.hpp"
#include "wav_fixture.hpp"

namespace lumora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using lumora::testing::f32;
using lumora::testing::f64;
using lumora::testing::le16;
using lumora::testing::le24;
using lumora::testing::le32;
using lumora::testing::WavLayout;

// Leaves the rate at 16000, so a case built on this meets no rate conversion unless it sets
// another rate.
WavLayout pcm(std::uint16_t bits, std::string data, std::uint16_t channels = 1) {
  WavLayout s;
  s.bits = bits;
  s.channels = channels;
  s.data = std::move(data);
  return s;
}

// The width is fixed at 32 bits; cases for other float widths change bits afterwards, and the
// block size follows because it is derived from bits.
WavLayout ieee_float(std::string data) {
  WavLayout s;
  s.tag = 3;
  s.bits = 32;
  s.data = std::move(data);
  return s;
}

WavLayout extensible(std::uint16_t sub_tag, std::uint16_t bits, std::string data) {
  WavLayout s;
  s.tag = 0xFFFE;
  s.fmt_length = 40;
  // The bytes that follow the size field in the 40-byte form: 2 for the valid bits, 4 for the
  // channel mask and 16 for the sub-format id, so 18 + 22 = 40.
  s.extra_size = 22;
  s.sub_tag = sub_tag;
  s.bits = bits;
  s.data = std::move(data);
  return s;
}

// Takes the layout by value and changes that copy through a reference, so a case can state its one
// deviation inline.
template <class F> WavLayout with(WavLayout s, F change) {
  change(s);
  return s;
}

// With the default name, each call in the same folder writes to the same path, so a path from an
// earlier call then leads to the newer content.
fs::path write_wav(const lumora::testing::TempDir& dir, const WavLayout& layout,
                   const std::string& name = "memo.wav") {
  lumora::testing::write_file(dir / name, lumora::testing::wav_bytes(layout));
  return dir / name;
}

// Gives the text of the whole error chain. When nothing is thrown, the placeholder makes the
// comparison fail with a readable message.
std::string failure_text(const fs::path& path) {
  try {
    read_wav_mono_16k(path);
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return "(read without an error)";
}

// The expected samples are compared for exact equality, so they are written as the same fractions
// the reader has to produce.
struct ReadCase {
  const char* name;
  WavLayout layout;
  std::vector<float> samples;
};

TEST(ReadWav, DecodesEachAcceptedEncodingToItsScaledFloats) {
  // Integers are divided by half their container's range, a power of two. For 8 bits, 0xff gives
  // (255 - 128) / 128 = 0.9921875 and 0x40 gives -64 / 128 = -0.5. The 20 valid bits in 24 are
  // still scaled by the container: -4194304 / 8388608 = -0.5. The 32-bit maximum has no float of
  // its own and rounds to 1.0. In the stereo case, -32768 and 32767 have the mean -0.5, hence -0.5
  // / 32768.
  const ReadCase cases[] = {
      {"8-bit bytes are unsigned around 0x80",
       pcm(8, "\x80\x00\xff\x40"s),
       {0.0f, -1.0f, 0.9921875f, -0.5f}},
      {"16-bit",
       pcm(16, le16({-32768, 32767, 16384, -1})),
       {-1.0f, 32767.0f / 32768, 0.5f, -1.0f / 32768}},
      {"24-bit",
       pcm(24, le24({-8388608, 8388607, 4194304, 1})),
       {-1.0f, 8388607.0f / 8388608, 0.5f, 1.0f / 8388608}},
      {"32-bit",
       pcm(32, le32({-2147483648LL, 1073741824, 2147483647, 256})),
       {-1.0f, 0.5f, 1.0f, 256.0f / 2147483648.0f}},
      {"32-bit float kept as stored, beyond full scale too",
       ieee_float(f32({0.25f, -1.5f, 1e-3f})),
       {0.25f, -1.5f, 1e-3f}},
      {"16-bit in the 18-byte header form",
       with(pcm(16, le16({8192})), [](WavLayout& s) { s.fmt_length = 18; }),
       {0.25f}},
      {"extensible PCM, 20 valid bits in 24",
       with(extensible(1, 24, le24({-4194304})), [](WavLayout& s) { s.valid_bits = 20; }),
       {-0.5f}},
      {"extensible float", extensible(3, 32, f32({-0.75f, 0.125f})), {-0.75f, 0.125f}},
      {"stereo with opposite channels mixes to silence",
       pcm(16, le16({1000, -1000, -32768, 32767, 12, -12}), 2),
       {0.0f, -0.5f / 32768, 0.0f}},
      {"stereo mix is the channels' mean",
       pcm(16, le16({16384, 0, 8192, 8192}), 2),
       {0.25f, 0.25f}},
      {"three channels",
       with(ieee_float(f32({0.5f, 0.25f, 0.25f})), [](WavLayout& s) { s.channels = 3; }),
       {(0.5f + 0.25f + 0.25f) / 3.0f}},
      {"an odd stereo sample count drops its last sample",
       pcm(16, le16({16384, 16384, 32767}), 2),
       {0.5f}},
      {"fewer samples than channels give no frames", pcm(16, le16({100}), 2), {}},
      {"an empty data chunk", pcm(16, ""), {}},
      {"other chunks before the data, an odd one padded",
       with(pcm(16, le16({-16384})),
            [](WavLayout& s) {
              // The LIST chunk declares 3 bytes but takes 4, as odd chunks are padded to an even
              // length; a reader that skips only 3 misses the next header. The explicit 16 keeps
              // the zero bytes in the literal, which would otherwise end the string at the first
              // one. The fact chunk gets its length 4 and its value 1 from le32.
              s.chunk_before_data =
                  std::string("LIST\x03\0\0\0abc\0" "fact", 16) + le32({4}) + le32({1});
            }),
       {-0.5f}},
  };
  lumora::testing::TempDir dir;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write_wav(dir, c.layout);
    WavAudio audio;
    try {
      audio = read_wav_mono_16k(path);
    } catch (const std::exception& e) {
      // Reports and goes on, so one encoding that fails to read does not hide the results of those
      // after it.
      ADD_FAILURE() << error_chain_text(e);
      continue;
    }
    EXPECT_EQ(audio.samples, c.samples);
    // Whole-number division: the longest case has 4 samples, a quarter of a millisecond, so 0 is
    // expected throughout.
    EXPECT_EQ(audio.duration_ms, c.samples.size() * 1000 / 16000);
  }
}

// Frames are counted at the file's rate and samples at 16 kHz: 480000 frames at 48 kHz become
// 480000 * 16000 / 48000 = 160000. The duration drops the fraction, so 7999 frames at 16 kHz,
// 499.9 ms, give 499.
struct LengthCase {
  std::uint32_t rate;
  std::size_t frames;
  std::size_t samples;
  std::uint64_t duration_ms;
};

TEST(ReadWav, ResamplesToSixteenKilohertzAndGivesTheDurationRoundedDown) {
  const LengthCase cases[] = {
      {48000, 480000, 160000, 10000}, {16000, 7999, 7999, 499},    {16000, 16000, 16000, 1000},
      {8000, 4000, 8000, 500},        {44100, 44100, 16000, 1000},
  };
  lumora::testing::TempDir dir;
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    WavLayout s = pcm(16, lumora::testing::pcm16_sine(440, 0.5, c.rate, c.frames));
    s.rate = c.rate;
    const WavAudio audio = read_wav_mono_16k(write_wav(dir, s));
    EXPECT_EQ(audio.samples.size(), c.samples);
    EXPECT_EQ(audio.duration_ms, c.duration_ms);
  }
}

TEST(ReadWav, SixteenKilohertzIsUsedSampleForSample) {
  // Steps of 7919 wrapped at 65536 spread the values over the 16-bit range without a repeat: index
  // 0 gives -32768, index 8 gives 30584, and index 9 wraps round to -27033. A dropped, shifted or
  // smoothed sample therefore shows.
  std::vector<int> values;
  for (int i = 0; i < 1000; ++i)
    values.push_back((i * 7919) % 65536 - 32768);
  lumora::testing::TempDir dir;
  const WavAudio audio = read_wav_mono_16k(write_wav(dir, pcm(16, le16(values))));
  ASSERT_EQ(audio.samples.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(audio.samples[i], values[i] / 32768.0f) << "sample " << i;
}

// The strongest bin of the samples' spectrum, in hertz, and the tone's amplitude there.
std::pair<double, double> spectral_peak(const std::vector<float>& samples) {
  const int n = static_cast<int>(samples.size());
  std::vector<float> in(samples);
  // A transform of n real values has n / 2 + 1 distinct bins; the rest mirror these.
  std::vector<std::complex<float>> out(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(
      n, in.data(), reinterpret_cast<fftwf_complex*>(out.data()), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  // Starts at bin 1, so a constant offset in bin 0 cannot win.
  std::size_t best = 1;
  for (std::size_t k = 1; k < out.size(); ++k)
    if (std::abs(out[k]) > std::abs(out[best])) best = k;
  // Bin k stands for k * 16000 / n hertz. A real tone splits its strength between a bin and its
  // mirror image, hence the factor 2 over n.
  return {best * 16000.0 / n, 2.0 * std::abs(out[best]) / n};
}

// Leaves out skip samples at each end, where the filter sees the abrupt start and stop of the
// tone. Needs more than 2 * skip samples. The loop adds skip to i rather than subtracting it from
// the size, which is unsigned.
double rms(const std::vector<float>& v, std::size_t skip) {
  double sum = 0;
  for (std::size_t i = skip; i + skip < v.size(); ++i)
    sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(v.size() - 2 * skip));
}

TEST(ReadWav, AToneKeepsItsFrequencyAndLevelAcrossTheRateConversion) {
  lumora::testing::TempDir dir;
  // Both channels carry the same tone, so mixing to mono must leave the level at 0.5.
  WavLayout s = pcm(16, lumora::testing::pcm16_sine(1000, 0.5, 44100, 44100, 2), 2);
  s.rate = 44100;
  const WavAudio audio = read_wav_mono_16k(write_wav(dir, s));
  ASSERT_EQ(audio.samples.size(), 16000u);
  const auto [hertz, amplitude] = spectral_peak(audio.samples);
  // Can be exact because 16000 samples at 16 kHz make the bins 1 Hz wide, and 1000 Hz falls right
  // on one.
  EXPECT_DOUBLE_EQ(hertz, 1000.0);
  EXPECT_NEAR(amplitude, 0.5, 0.01);
}

TEST(ReadWav, ToneAboveTheNewNyquistIsFilteredOutNotFoldedDown) {
  // 12 kHz would fold to 4 kHz at full level without the low-pass cut-off.
  lumora::testing::TempDir dir;
  WavLayout s = pcm(16, lumora::testing::pcm16_sine(12000, 0.5, 44100, 22050));
  s.rate = 44100;
  const WavAudio audio = read_wav_mono_16k(write_wav(dir, s));
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354; at most 1 % of that may
  // remain. The 22050 frames become 8000 samples, of which the middle 7600 are measured.
  EXPECT_LT(rms(audio.samples, 200), 0.01 * 0.5 / std::sqrt(2.0));
}

// Decodes 16-bit PCM apart from the reader, so the block test can feed the same samples straight
// to the resampler. The cast to a signed 16-bit value restores the sign: FF FF becomes -1, then -1
// / 32768.
std::vector<float> pcm16_floats(const std::string& bytes) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i]);
    const auto hi = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<float>(static_cast<std::int16_t>(lo | hi << 8)) / 32768.0f);
  }
  return out;
}

TEST(ReadWav, ReadingInBlocksGivesTheSamplesOfOneWholeConversionAndItsStartWhenCut) {
  // 50,000 frames span four read blocks; every output near a block's edge
  // needs taps from both sides of it.
  lumora::testing::TempDir dir;
  for (const std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const std::string bytes = lumora::testing::pcm16_sine(997, 0.6, rate, 50000);
    WavLayout s = pcm(16, bytes);
    s.rate = rate;
    const fs::path path = write_wav(dir, s);
    // The reference converts all frames in one call. The comparison below is exact, so block-wise
    // reading has to use the same taps and add them up in the same way.
    const std::vector<float> whole = resample_to_16k(pcm16_floats(bytes), rate);
    const WavAudio read = read_wav_mono_16k(path);
    EXPECT_EQ(read.samples, whole);
    EXPECT_FALSE(read.cut);
    // 7001 is below the output length at each of these rates; the shortest, at 96 kHz, is 50000 *
    // 16000 / 96000 = 8333 samples. So the limit takes effect every time.
    const WavAudio start = read_wav_mono_16k(path, 7001);
    ASSERT_EQ(start.samples.size(), 7001u);
    EXPECT_TRUE(std::equal(start.samples.begin(), start.samples.end(), whole.begin()));
    EXPECT_TRUE(start.cut);
    // The duration belongs to the whole file, even when only its start is converted.
    EXPECT_EQ(start.duration_ms, read.duration_ms);
  }
}

TEST(ReadWav, AMemoOfHoursIsReadOnlyAsFarAsAskedAndKeepsItsWholeLength) {
  // 2 h 30 min of 48 kHz stereo: 1.7 GB, sparse on disk. Read whole, its
  // frames alone would take 1.7 GB of floats and minutes of resampling.
  lumora::testing::TempDir dir;
  // 432 million frames of 4 bytes make 1,728,000,000 bytes, which still fits the 32-bit length
  // field of the data chunk.
  const std::uint64_t frames = 150ull * 60 * 48000;
  WavLayout s = pcm(16, lumora::testing::pcm16_sine(440, 0.5, 48000, 48000, 2), 2);
  s.rate = 48000;
  // Must be set before the file is written: the header declares the full length while only one
  // second of tone is really stored.
  s.data_length = static_cast<std::uint32_t>(frames * 4);
  const fs::path path = write_wav(dir, s);
  // What precedes the samples. It is taken before the resize, while the file still ends with the
  // stored second.
  const std::uint64_t header = fs::file_size(path) - s.data.size();
  // Grows the file to the declared length with zeros that take up no disk blocks where the file
  // system supports holes. Without it, the header would promise more than the file holds.
  fs::resize_file(path, header + frames * 4);
  const std::size_t two_minutes = 120 * 16000;
  const WavAudio audio = read_wav_mono_16k(path, two_minutes);
  EXPECT_EQ(audio.samples.size(), two_minutes);
  EXPECT_TRUE(audio.cut);
  EXPECT_EQ(audio.duration_ms, 150ull * 60 * 1000);
}

TEST(Resample, FollowsTheWindowedSincAtOneOutputSample) {
  // Output 1 of a 32 kHz ramp: t = 2, taps j = 0..18, x = 2 - j, cut-off 1/2.
  const double pi = std::numbers::pi;
  std::vector<float> frames(40);
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i] = float(i) * 0.01f;
  // a sums the weighted frames and b the weights alone. Dividing by b keeps the level right where
  // the window is cut off, as here, where the taps before frame 0 are missing.
  double a = 0, b = 0;
  for (int j = 0; j <= 18; ++j) {
    const double x = 2.0 - j;
    // A Hann window that falls to zero 16 frames from the output's position.
    const double h = std::abs(x / 16) < 1 ? 0.5 * (1 + std::cos(pi * x / 16)) : 0.0;
    const double cx = 0.5 * x;
    // sin(x) / x has the limit 1 at zero, where the division itself would be 0 / 0.
    const double s = std::abs(cx) < 1e-9 ? 1.0 : std::sin(pi * cx) / (pi * cx);
    a += 0.5 * h * s * double(frames[j]);
    b += 0.5 * h * s;
  }
  const std::vector<float> out = resample_to_16k(frames, 32000);
  ASSERT_EQ(out.size(), 20u);
  // Exact equality: the sums in double have to round to the very float the resampler returns.
  // Output 1 is used because its window is cut off at the start.
  EXPECT_EQ(out[1], static_cast<float>(a / b));
}

TEST(Resample, EveryOutputFollowsTheWindowedSincAtEachRate) {
  // The direct formula, tap by tap, with the output's exact position n * rate / 16000:
  // the first and last outputs lose taps at the ends, and rates whose ratio to 16 kHz
  // has a large denominator (44101 Hz) use every phase.
  const double pi = std::numbers::pi;
  for (const std::uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 44101u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    // A twentieth of a second plus 7 frames, so the length is no round multiple of the rate: 8000
    // Hz gives 407 frames and 814 outputs.
    std::vector<float> frames(rate / 20 + 7);
    std::uint32_t seed = 12345;
    for (float& f : frames) {
      // A generator with a fixed seed, relying on unsigned wrap-around, gives the same noise on
      // every run. Its top 24 bits fit a float exactly and land in -0.5 up to but not including
      // 0.5.
      seed = seed * 1103515245u + 12345u;
      f = float(seed >> 8) / float(1u << 24) - 0.5f;
    }
    const std::vector<float> out = resample_to_16k(frames, rate);
    ASSERT_EQ(out.size(), frames.size() * 16000 / rate);
    // Going down, the filter cuts at the new Nyquist frequency, as with 16000 / 32000 = 0.5. Going
    // up from 8000 or 11025 Hz there is nothing to remove, so it stays at 1.
    const double cutoff = std::min(16000.0 / rate, 1.0);
    const auto last = static_cast<std::int64_t>(frames.size()) - 1;
    for (std::size_t n = 0; n < out.size(); ++n) {
      // The frame at or just before the output's position: at 44100 Hz, output 1 lies at t =
      // 2.75625, so k is 2. Whole-number arithmetic keeps k from slipping to a neighbour through
      // rounding.
      const auto k = static_cast<std::int64_t>(n * rate / 16000);
      const double t = double(n * rate) / 16000.0;
      double a = 0, b = 0;
      // Limited to frames that exist, so outputs near either end use fewer than the 33 taps and
      // depend on the division by b.
      for (std::int64_t j = std::max<std::int64_t>(k - 16, 0); j <= std::min(k + 16, last); ++j) {
        const double x = t - double(j);
        const double h = std::abs(x / 16) < 1 ? 0.5 * (1 + std::cos(pi * x / 16)) : 0.0;
        const double cx = cutoff * x;
        const double s = std::abs(cx) < 1e-9 ? 1.0 : std::sin(pi * cx) / (pi * cx);
        a += cutoff * h * s * double(frames[static_cast<std::size_t>(j)]);
        b += cutoff * h * s;
      }
      // A tolerance is used here, unlike in the single-output test, because t and the sums may be
      // rounded differently in the last digits.
      ASSERT_NEAR(out[n], a / b, 1e-6) << "output " << n;
    }
  }
}

TEST(Resample, AWholeSecondGivesExactlySixteenThousandSamples) {
  for (const std::uint32_t rate : {11025u, 22050u, 44100u, 48000u, 88200u}) {
    SCOPED_TRACE(rate);
    // The length must come from multiplying before dividing: 11025 * 16000 / 11025 is exactly
    // 16000, while a rounded ratio could end one sample short.
    EXPECT_EQ(resample_to_16k(std::vector<float>(rate, 0.25f), rate).size(), 16000u);
  }
}

struct RefusalCase {
  const char* name;
  std::string bytes;
  // Compared with the whole error text, so a changed word or an added outer message fails the
  // case.
  std::string text; // "{}" stands for the path
};

// Replaces the first placeholder only. Texts without one, such as those about unsupported formats
// or samples cut short, come back unchanged.
std::string expand(std::string text, const fs::path& path) {
  const auto at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, path.string());
  return text;
}

TEST(ReadWav, RefusesEachBrokenOrUnsupportedHeaderWithItsText) {
  using lumora::testing::wav_bytes;
  // Four samples, 8 bytes: a body that reads without complaint under a correct header, so only the
  // change made to the header can cause the refusal.
  const std::string ok16 = le16({1, 2, 3, 4});
  const std::string ill = "opening {}: Ill-formed WAVE file: ";
  // Errors met while opening carry the path; unsupported encodings and samples that run out do
  // not. The cut positions follow from the plain layout: the RIFF part ends at byte 12, the fmt
  // chunk spans 12 to 36, and the samples start at 44. Cutting at 30 thus lands inside fmt, 36
  // leaves no data chunk, and 50 leaves one and a half floats.
  const RefusalCase cases[] = {
      {"AIFF",
       "FORM\x04\x00\x00\x00"
       "AIFF"s,
       ill + "no RIFF tag found"},
      {"RIFF of another kind",
       wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.wave = "AVI "; })),
       ill + "no WAVE tag found"},
      {"data before any fmt chunk",
       wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.with_fmt = false; })),
       ill + "missing fmt chunk"},
      {"zero channels", wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.channels = 0; })),
       ill + "file contains zero channels"},
      {"zero bits",
       wav_bytes(with(pcm(16, ok16),
                      [](WavLayout& s) {
                        s.bits = 0;
                        // Set by hand because a block size derived from 0 bits would be 0 too;
                        // this way the bit count is the only odd field.
                        s.block_align = 2;
                      })),
       ill + "bits per sample is 0"},
      {"12 bits",
       wav_bytes(with(pcm(16, ok16),
                      [](WavLayout& s) {
                        s.bits = 12;
                        // 12 * 1 / 8 would round down to 1 byte, while a 12-bit sample needs 2.
                        s.block_align = 2;
                      })),
       ill + "bits per sample is not a multiple of 8"},
      {"block size of another width",
       wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.block_align = 4; })),
       ill + "inconsistent fmt chunk"},
      {"valid bits beyond the container",
       wav_bytes(with(extensible(1, 16, ok16), [](WavLayout& s) { s.valid_bits = 24; })),
       ill + "sample bits exceeds size of sample"},
      {"fmt chunk of 14 bytes",
       wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.fmt_length = 14; })),
       ill + "invalid fmt chunk size"},
      {"24-bit PCM in the 18-byte form",
       wav_bytes(with(pcm(24, le24({1, 2})), [](WavLayout& s) { s.fmt_length = 18; })),
       ill + "bits per sample is not 8 or 16"},
      {"PCM fmt chunk of 20 bytes",
       wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.fmt_length = 20; })),
       ill + "unexpected fmt chunk size"},
      {"extensible fmt chunk of 18 bytes",
       wav_bytes(with(extensible(1, 16, ok16), [](WavLayout& s) { s.fmt_length = 18; })),
       ill + "unexpected fmt chunk size"},
      {"extensible size field of 20",
       wav_bytes(with(extensible(1, 16, ok16), [](WavLayout& s) { s.extra_size = 20; })),
       ill + "unexpected WAVEFORMATEXTENSIBLE size"},
      {"18-byte form announcing more",
       wav_bytes(with(pcm(16, ok16),
                      [](WavLayout& s) {
                        s.fmt_length = 18;
                        // Announces 2 further bytes, although an 18-byte chunk ends right after
                        // this field.
                        s.extra_size = 2;
                      })),
       ill + "unexpected WAVEFORMATEX size"},
      {"16-bit float", wav_bytes(with(ieee_float(ok16), [](WavLayout& s) { s.bits = 16; })),
       ill + "bits per sample is not 32"},
      {"data length never filled in",
       wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.data_length = 0xFFFFFFFFu; })),
       ill + "invalid data chunk length"},
      {"half a 16-bit sample", wav_bytes(pcm(16, "\x01\x02\x03"s)),
       ill + "data chunk length is not a multiple of sample size"},
      {"mu-law", wav_bytes(with(pcm(8, "\x01\x02"s), [](WavLayout& s) { s.tag = 7; })),
       "opening {}: The wave format of the file is not supported."},
      {"extensible ADPCM", wav_bytes(extensible(2, 16, ok16)),
       "opening {}: The wave format of the file is not supported."},
      {"cut off in the RIFF header", "RIFF\x10\x00\x00\x00WA"s,
       "opening {}: Failed to read enough bytes."},
      {"cut off in the fmt chunk", wav_bytes(pcm(16, ok16)).substr(0, 30),
       "opening {}: Failed to read enough bytes."},
      {"no data chunk at all", wav_bytes(pcm(16, ok16)).substr(0, 36),
       "opening {}: Failed to read enough bytes."},
      {"sample rate of 0", wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.rate = 0; })),
       "opening {}: the file gives a sample rate of 0 Hz"},
      // 1 Hz asked for 16,000 output samples a frame: gigabytes from a small file.
      {"sample rate of 1", wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.rate = 1; })),
       "opening {}: the file gives a sample rate of 1 Hz, outside the 4000 to 384000 Hz that "
       "recorders make"},
      {"sample rate above 384 kHz",
       wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.rate = 384001; })),
       "opening {}: the file gives a sample rate of 384001 Hz, outside the 4000 to 384000 Hz "
       "that recorders make"},
      {"64-bit float", wav_bytes(with(ieee_float(f64({0.5})), [](WavLayout& s) { s.bits = 64; })),
       "unsupported WAV: 64-bit Float"},
      {"extensible 64-bit float", wav_bytes(extensible(3, 64, f64({0.5}))),
       "unsupported WAV: 64-bit Float"},
      {"40-bit integers", wav_bytes(pcm(40, std::string(10, '\x01'))),
       "unsupported WAV: 40-bit Int"},
      {"8-bit samples cut short",
       wav_bytes(with(pcm(8, "\x01\x02"s), [](WavLayout& s) { s.data_length = 8; })),
       "reading 8-bit samples: Failed to read enough bytes."},
      {"16-bit samples cut short",
       wav_bytes(with(pcm(16, ok16), [](WavLayout& s) { s.data_length = 800; })),
       "reading 16-bit samples: Failed to read enough bytes."},
      {"24-bit samples cut short",
       wav_bytes(with(pcm(24, le24({1, 2})), [](WavLayout& s) { s.data_length = 9; })),
       "reading 24-bit samples: Failed to read enough bytes."},
      {"32-bit samples cut short",
       wav_bytes(with(pcm(32, le32({1, 2})), [](WavLayout& s) { s.data_length = 12; })),
       "reading 32-bit samples: Failed to read enough bytes."},
      {"float samples cut short mid-sample", wav_bytes(ieee_float(f32({0.5f, 0.5f}))).substr(0, 50),
       "reading f32 samples: Failed to read enough bytes."},
  };
  lumora::testing::TempDir dir;
  for (const RefusalCase& c : cases) {
    // Names the case in each failure message, since every case writes to the same path.
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "memo.wav";
    lumora::testing::write_file(path, c.bytes);
    EXPECT_EQ(failure_text(path), expand(c.text, path));
  }
}

TEST(ReadWav, RefusesWhatIsNoRegularFileWithTheSystemsWord) {
  lumora::testing::TempDir dir;
  fs::create_directory(dir / "folder.wav");
  // The texts are the system's own wording for the error, appended to the path.
  EXPECT_EQ(failure_text(dir / "folder.wav"),
            "opening " + (dir / "folder.wav").string() + ": Is a directory");
  EXPECT_EQ(failure_text(dir / "gone.wav"),
            "opening " + (dir / "gone.wav").string() + ": No such file or directory");
}

TEST(ReadWav, RefusesAFifoAtOnceInsteadOfWaitingForAWriter) {
  lumora::testing::TempDir dir;
  const fs::path fifo = dir / "memo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on its own thread because opening a FIFO for reading normally waits until someone opens
  // it for writing; on the test's thread, such a wait would hang the whole run.
  auto text = std::async(std::launch::async, [&] { return failure_text(fifo); });
  if (text.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked open go, so the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    // The future from std::async waits for its task when destroyed, so leaving the test is
    // possible only once the reader is released. Opening the write end ends its wait in open, and
    // closing it gives the reader end of file.
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(text.get(), "opening " + fifo.string() + ": not a regular file");
}

} // namespace
} // namespace lumora::audio
