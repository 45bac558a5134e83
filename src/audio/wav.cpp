#include "audio/wav.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"

namespace lumora::audio {
namespace {

// libsndfile decodes the samples, but it reads a cut-off file without a word
// and opens encodings a memo must not have (64-bit floats, µ-law, AIFF), so the
// header is checked here first, with the refusals a memo's error shows.
class WavError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

const char* const kShortFile = "Failed to read enough bytes.";
const char* const kUnsupportedFormat = "The wave format of the file is not supported.";

[[noreturn]] void ill_formed(std::string_view what) {
  throw WavError(fmt::format("Ill-formed WAVE file: {}", what));
}

std::string system_text(int error) { return std::generic_category().message(error); }

enum class SampleFormat { Int, Float };

struct WavFormat {
  SampleFormat format = SampleFormat::Int;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0; // of the container: what each sample occupies
};

struct DataChunk {
  WavFormat format;
  std::uint64_t offset = 0; // of the first sample byte
  std::uint32_t length = 0;
};

void read_exact(int fd, void* into, std::size_t size) {
  auto* out = static_cast<unsigned char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WavError(system_text(errno));
    }
    if (n == 0) throw WavError(kShortFile);
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE is a format tag followed by
// these fixed 14 bytes.
constexpr std::array<unsigned char, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

WavFormat read_fmt_chunk(int fd, std::uint32_t length) {
  if (length < 16) ill_formed("invalid fmt chunk size");
  unsigned char base[16];
  read_exact(fd, base, sizeof base);
  const std::uint16_t tag = le16(base);
  WavFormat f;
  f.channels = le16(base + 2);
  f.sample_rate = le32(base + 4);
  const std::uint16_t block_align = le16(base + 12);
  f.bits = le16(base + 14);

  if (f.channels == 0) ill_formed("file contains zero channels");
  if (tag != kTagPcm && tag != kTagFloat && tag != kTagExtensible)
    throw WavError(kUnsupportedFormat);
  if (f.bits == 0) ill_formed("bits per sample is 0");

  if (tag == kTagPcm || tag == kTagFloat) {
    // The 16-byte form, or WAVEFORMATEX with nothing after its size field.
    bool extended = false;
    if (length == 18) {
      unsigned char size[2];
      read_exact(fd, size, sizeof size);
      if (le16(size) != 0) ill_formed("unexpected WAVEFORMATEX size");
      extended = true;
    } else if (length != 16) {
      ill_formed("unexpected fmt chunk size");
    }
    if (f.bits % 8 != 0) ill_formed("bits per sample is not a multiple of 8");
    if (tag == kTagFloat) {
      // 64-bit floats pass, so that the memo's error names their encoding.
      if (f.bits != 32 && f.bits != 64) ill_formed("bits per sample is not 32");
      f.format = SampleFormat::Float;
    } else if (extended && f.bits != 8 && f.bits != 16) {
      // WAVEFORMATEX defines integer PCM for 8 and 16 bits; wider samples
      // come in the 16-byte form or the extensible one.
      ill_formed("bits per sample is not 8 or 16");
    }
  } else {
    if (length != 40) ill_formed("unexpected fmt chunk size");
    unsigned char ext[24];
    read_exact(fd, ext, sizeof ext);
    if (le16(ext) != 22) ill_formed("unexpected WAVEFORMATEXTENSIBLE size");
    const std::uint16_t valid_bits = le16(ext + 2);
    const std::uint16_t sub_tag = le16(ext + 8);
    if (f.bits % 8 != 0) ill_formed("bits per sample is not a multiple of 8");
    if (valid_bits > f.bits) ill_formed("sample bits exceeds size of sample");
    if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), ext + 10) ||
        (sub_tag != kTagPcm && sub_tag != kTagFloat))
      throw WavError(kUnsupportedFormat);
    f.format = sub_tag == kTagFloat ? SampleFormat::Float : SampleFormat::Int;
  }
  if (block_align != static_cast<std::uint32_t>(f.channels) * (f.bits / 8))
    ill_formed("inconsistent fmt chunk");
  return f;
}

// Walks the chunks up to the data chunk, which must come after a fmt chunk.
DataChunk read_header(int fd) {
  unsigned char riff[12];
  read_exact(fd, riff, 4);
  if (std::memcmp(riff, "RIFF", 4) != 0) ill_formed("no RIFF tag found");
  read_exact(fd, riff + 4, 8);
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) ill_formed("no WAVE tag found");

  std::uint64_t at = 12;
  std::optional<WavFormat> format;
  for (;;) {
    unsigned char head[8];
    read_exact(fd, head, sizeof head);
    at += 8;
    const std::uint32_t length = le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      format = read_fmt_chunk(fd, length);
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!format) ill_formed("missing fmt chunk");
      // What a writer leaves when it never came back to fill in the length.
      if (length == 0xFFFFFFFFu) ill_formed("invalid data chunk length");
      if (length % (format->bits / 8) != 0)
        ill_formed("data chunk length is not a multiple of sample size");
      return {*format, at, length};
    }
    // Chunks are padded to an even length.
    at += length + (length & 1u);
    if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) throw WavError(system_text(errno));
  }
}

// libsndfile reads through the descriptor open_user_file gave, and keeps the
// system's error of a failed read for the error text.
struct FdSource {
  int fd;
  int read_error = 0;
};

sf_count_t source_length(void* user) {
  struct stat st {};
  if (::fstat(static_cast<FdSource*>(user)->fd, &st) != 0) return -1;
  return st.st_size;
}

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
  return ::lseek(static_cast<FdSource*>(user)->fd, offset, whence);
}

sf_count_t source_read(void* into, sf_count_t count, void* user) {
  auto* source = static_cast<FdSource*>(user);
  auto* out = static_cast<unsigned char*>(into);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(source->fd, out + done, static_cast<std::size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      source->read_error = errno;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) {
  return ::lseek(static_cast<FdSource*>(user)->fd, 0, SEEK_CUR);
}

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

std::string encoding_name(const WavFormat& f) {
  return f.format == SampleFormat::Float ? "f32" : fmt::format("{}-bit", f.bits);
}

bool supported(const WavFormat& f) {
  if (f.format == SampleFormat::Float) return f.bits == 32;
  return f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
}

int expected_subtype(const WavFormat& f) {
  if (f.format == SampleFormat::Float) return SF_FORMAT_FLOAT;
  switch (f.bits) {
  case 8: return SF_FORMAT_PCM_U8;
  case 16: return SF_FORMAT_PCM_16;
  case 24: return SF_FORMAT_PCM_24;
  default: return SF_FORMAT_PCM_32;
  }
}

// Turns frames at a source rate into 16 kHz samples as they arrive: a
// Hann-windowed sinc over 16 input frames each side, in 64-bit floats. Only the
// frames the next outputs still need are kept, so memory stays a block's worth
// whatever the memo's length. `total` is the input's whole frame count, which
// fixes the output count and where the last taps are cut off.
//
// Output n sits at n * source / 16000 input frames. With source / 16000 reduced to
// down / up, that position's fraction is one of `up` phases, so the taps' weights
// are worked out once per phase (160 phases for 44.1 kHz, one for 48 kHz) rather
// than a sine and a cosine per tap; the position is kept in integers, so a whole
// frame never comes out a hair short of itself.
class Resampler {
public:
  Resampler(std::uint32_t source_rate, std::uint64_t total, std::size_t max_out)
      : last_(static_cast<std::int64_t>(total) - 1),
        pass_through_(source_rate == kSpeechSampleRate) {
    const std::uint32_t common = std::gcd(source_rate, kSpeechSampleRate);
    up_ = kSpeechSampleRate / common;
    down_ = source_rate / common;
    // floor(total * 16000 / source), exactly.
    const std::uint64_t whole = pass_through_ ? total : total * up_ / down_;
    count_ = static_cast<std::size_t>(std::min<std::uint64_t>(whole, max_out));
    cut_ = whole > count_;
    out_.reserve(count_);
    if (!pass_through_)
      weigh_phases(std::min(static_cast<double>(kSpeechSampleRate) / source_rate, 1.0));
  }

  bool done() const { return out_.size() >= count_; }
  bool cut() const { return cut_; }

  void push(std::span<const float> frames) {
    if (pass_through_) {
      const std::size_t take = std::min(frames.size(), count_ - out_.size());
      out_.insert(out_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(take));
      return;
    }
    held_.insert(held_.end(), frames.begin(), frames.end());
    const auto held_end = base_ + static_cast<std::int64_t>(held_.size());
    while (!done()) {
      const std::int64_t step = static_cast<std::int64_t>(out_.size()) * down_;
      const std::int64_t k = step / up_;
      const std::int64_t lo = std::max<std::int64_t>(k - kHalfWidth, 0);
      const std::int64_t hi = std::min<std::int64_t>(k + kHalfWidth, last_);
      if (hi >= held_end) break;
      // weights_[phase][d] is the weight of frame k - kHalfWidth + d.
      const double* w =
          &weights_[static_cast<std::size_t>(step % up_) * kTaps] + (lo - (k - kHalfWidth));
      const float* x = &held_[static_cast<std::size_t>(lo - base_)];
      double a = 0.0, b = 0.0;
      for (std::int64_t j = 0, n = hi - lo; j <= n; ++j) {
        a += w[j] * static_cast<double>(x[j]);
        b += w[j];
      }
      out_.push_back(std::abs(b) > kTiny ? static_cast<float>(a / b) : 0.0f);
    }
    // Frames before the next output's first tap are never read again.
    const std::int64_t next_k = static_cast<std::int64_t>(out_.size()) * down_ / up_;
    const std::int64_t keep_from = std::max<std::int64_t>(next_k - kHalfWidth, 0);
    if (keep_from > base_) {
      const auto drop = static_cast<std::size_t>(std::min(keep_from, held_end) - base_);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
      base_ += static_cast<std::int64_t>(drop);
    }
  }

  std::vector<float> take() { return std::move(out_); }

private:
  static constexpr int kHalfWidth = 16;
  static constexpr std::size_t kTaps = 2 * kHalfWidth + 1;
  static constexpr double kTiny = 1e-9;
  static constexpr double kPi = std::numbers::pi;

  void weigh_phases(double cutoff) {
    weights_.resize(static_cast<std::size_t>(up_) * kTaps);
    for (std::int64_t phase = 0; phase < up_; ++phase) {
      const double fraction = static_cast<double>(phase) / static_cast<double>(up_);
      for (std::size_t d = 0; d < kTaps; ++d) {
        // The output's distance from frame k - kHalfWidth + d.
        const double x = fraction + kHalfWidth - static_cast<double>(d);
        const double h =
            std::abs(x / kHalfWidth) < 1.0 ? 0.5 * (1.0 + std::cos(kPi * x / kHalfWidth)) : 0.0;
        const double cx = cutoff * x;
        const double s = std::abs(cx) < kTiny ? 1.0 : std::sin(kPi * cx) / (kPi * cx);
        weights_[static_cast<std::size_t>(phase) * kTaps + d] = cutoff * h * s;
      }
    }
  }

  std::int64_t up_ = 1;   // 16000 / gcd(source, 16000)
  std::int64_t down_ = 1; // source / gcd(source, 16000)
  std::int64_t last_;
  bool pass_through_;
  std::size_t count_ = 0;
  bool cut_ = false;
  std::vector<double> weights_; // up_ rows of kTaps
  std::vector<float> held_;     // input frames from base_ on
  std::int64_t base_ = 0;
  std::vector<float> out_;
};

// Every frame's samples summed in channel order in 32-bit floats, then divided
// by the channel count, fed to the resampler a block at a time until it has
// the samples it was asked for; a last incomplete frame is never read.
void read_mono_frames(int fd, const DataChunk& data, Resampler& resampler) {
  const WavFormat& f = data.format;
  const std::string context = fmt::format("reading {} samples", encoding_name(f));
  const std::uint64_t frames = data.length / (f.bits / 8) / f.channels;

  // A file cut short is refused before libsndfile, which would read what is there.
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw ChainedError(context, WavError(system_text(errno)));
  if (static_cast<std::uint64_t>(st.st_size) < data.offset + data.length)
    throw ChainedError(context, WavError(kShortFile));

  if (::lseek(fd, 0, SEEK_SET) < 0) throw ChainedError(context, WavError(system_text(errno)));
  FdSource source{fd};
  SF_VIRTUAL_IO io{source_length, source_seek, source_read, source_write, source_tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &source));
  if (!file) {
    const std::string why =
        source.read_error ? system_text(source.read_error) : std::string(sf_strerror(nullptr));
    throw ChainedError(context, WavError(why));
  }
  if (info.channels != f.channels || (info.format & SF_FORMAT_SUBMASK) != expected_subtype(f))
    throw ChainedError(context, WavError(kUnsupportedFormat));
  // libsndfile counts the frames the file really holds.
  if (static_cast<std::uint64_t>(info.frames) < frames)
    throw ChainedError(context, WavError(kShortFile));

  constexpr std::size_t kBlockFrames = 1 << 14;
  std::vector<float> block(kBlockFrames * f.channels);
  std::vector<float> mono(kBlockFrames);
  const float channels = static_cast<float>(f.channels);
  for (std::uint64_t left = frames; left > 0 && !resampler.done();) {
    const sf_count_t want = static_cast<sf_count_t>(std::min<std::uint64_t>(left, kBlockFrames));
    const sf_count_t got = sf_readf_float(file.get(), block.data(), want);
    if (got != want) {
      const std::string why = source.read_error ? system_text(source.read_error)
                              : sf_error(file.get()) != SF_ERR_NO_ERROR
                                  ? std::string(sf_strerror(file.get()))
                                  : std::string(kShortFile);
      throw ChainedError(context, WavError(why));
    }
    for (sf_count_t i = 0; i < got; ++i) {
      const float* frame = block.data() + static_cast<std::size_t>(i) * f.channels;
      float sum = 0.0f;
      for (std::uint16_t c = 0; c < f.channels; ++c)
        sum += frame[c];
      mono[static_cast<std::size_t>(i)] = sum / channels;
    }
    resampler.push(std::span<const float>(mono.data(), static_cast<std::size_t>(got)));
    left -= static_cast<std::uint64_t>(got);
  }
}

} // namespace

std::vector<float> resample_to_16k(std::span<const float> frames, std::uint32_t source_rate) {
  Resampler resampler(source_rate, frames.size(), frames.size() * 2 + 1);
  resampler.push(frames);
  return resampler.take();
}

WavAudio read_wav_mono_16k(const std::filesystem::path& path, std::size_t max_samples) {
  const std::string opening = fmt::format("opening {}", path_text(path));
  UniqueFd fd;
  DataChunk data;
  try {
    fd = open_user_file(path);
    data = read_header(fd.get());
  } catch (const WavError& e) {
    throw ChainedError(opening, e);
  } catch (const std::exception& e) {
    throw ChainedError(opening, std::runtime_error(file_failure_cause(e)));
  }
  const WavFormat& f = data.format;
  if (!supported(f))
    throw ChainedError(fmt::format("unsupported WAV: {}-bit {}", f.bits,
                                   f.format == SampleFormat::Float ? "Float" : "Int"));
  // The header parses, but no rate conversion can start from nothing.
  if (f.sample_rate == 0)
    throw ChainedError(opening, WavError("the file gives a sample rate of 0 Hz"));
  if (f.sample_rate < kLowestSampleRate || f.sample_rate > kHighestSampleRate)
    throw ChainedError(opening,
                       WavError(fmt::format("the file gives a sample rate of {} Hz, outside the "
                                            "{} to {} Hz that recorders make",
                                            f.sample_rate, kLowestSampleRate, kHighestSampleRate)));

  const std::uint64_t frames = data.length / (f.bits / 8) / f.channels;
  Resampler resampler(f.sample_rate, frames, max_samples);
  read_mono_frames(fd.get(), data, resampler);
  WavAudio audio;
  audio.samples = resampler.take();
  audio.cut = resampler.cut();
  // floor(floor(16 * x) / 16) is floor(x): the same figure the whole memo's
  // resampled length gave, without resampling it.
  audio.duration_ms = frames * 1000ull / f.sample_rate;
  return audio;
}

} // namespace lumora::audio
