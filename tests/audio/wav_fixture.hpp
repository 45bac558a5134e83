#pragma once
// WAV files made byte by byte, so a test can write exactly the header it means,
// broken ones included.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::testing {

struct WavLayout {
  std::string riff = "RIFF";
  std::string wave = "WAVE";
  bool with_fmt = true;
  std::uint16_t tag = 1; // 1 integer PCM, 3 IEEE float, 0xFFFE extensible
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::optional<std::uint16_t> block_align; // channels * bits / 8 unless given
  std::uint32_t fmt_length = 16;            // 16, 18 (WAVEFORMATEX) or 40 (extensible)
  std::uint16_t extra_size = 0;             // the size field of 18- and 40-byte forms
  std::optional<std::uint16_t> valid_bits;  // extensible; bits unless given
  std::uint16_t sub_tag = 1;                // extensible sub-format: 1 PCM, 3 float
  std::string chunk_before_data;            // whole chunks between fmt and data
  std::string data;                         // the sample bytes
  std::optional<std::uint32_t> data_length; // declared; data.size() unless given
};

std::string wav_bytes(const WavLayout& layout);

// Little-endian sample bytes.
std::string le16(const std::vector<int>& values);
std::string le24(const std::vector<int>& values);
std::string le32(const std::vector<std::int64_t>& values);
std::string f32(const std::vector<float>& values);
std::string f64(const std::vector<double>& values);

// A sine of amplitude (full scale 1.0) as 16-bit PCM, the same in every channel.
std::string pcm16_sine(double frequency, double amplitude, std::uint32_t rate, std::size_t frames,
                       std::uint16_t channels = 1);

} // namespace lumora::testing
