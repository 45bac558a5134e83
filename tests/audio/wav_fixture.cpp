/*
 * Builds WAV files in memory from a layout, and the sample bytes that go into them. The sample
 * functions turn numbers into little-endian bytes, a test puts those into the layout, and
 * wav_bytes wraps them in RIFF, fmt and data headers. Fields are written as the layout gives them,
 * without checks, so contradictory headers come out just as asked.
 */
#include "wav_fixture.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

namespace lumora::testing {
namespace {

// Low byte first, and bits above 16 are dropped: 0x1234 becomes 34 12.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

} // namespace

std::string wav_bytes(const WavLayout& s) {
  std::string fmt;
  put16(fmt, s.tag);
  put16(fmt, s.channels);
  put32(fmt, s.rate);
  // Whole-number division: 2 channels of 16 bits give 4, but 12 bits in mono give 1.
  const std::uint16_t align =
      s.block_align.value_or(static_cast<std::uint16_t>(s.channels * s.bits / 8));
  put32(fmt, s.rate * align);
  put16(fmt, align);
  put16(fmt, s.bits);
  if (s.fmt_length >= 18) put16(fmt, s.extra_size);
  if (s.fmt_length >= 40) {
    put16(fmt, s.valid_bits.value_or(s.bits));
    put32(fmt, s.channels == 1 ? 0x4 : 0x3); // front centre, or front left and right
    put16(fmt, s.sub_tag);
    // With sub_tag in front these fill the 16-byte sub-format id and bring the chunk to 40 bytes.
    static const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(tail), sizeof tail);
  }
  // Cuts or zero-pads to the asked length: 14 loses the bits field, 20 gains zeros.
  fmt.resize(s.fmt_length, '\0');

  std::string body = s.wave;
  if (s.with_fmt) {
    body += "fmt ";
    put32(body, s.fmt_length);
    body += fmt;
  }
  body += s.chunk_before_data;
  body += "data";
  put32(body, s.data_length.value_or(static_cast<std::uint32_t>(s.data.size())));
  body += s.data;

  std::string out = s.riff;
  // Counts the bytes really present, also when data_length declares something else.
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

std::string le16(const std::vector<int>& values) {
  std::string out;
  for (int v : values)
    put16(out, static_cast<std::uint16_t>(v));
  return out;
}

std::string le24(const std::vector<int>& values) {
  std::string out;
  for (int v : values) {
    // Two's complement: -4194304 is 0xFFC00000, stored as 00 00 C0.
    const auto u = static_cast<std::uint32_t>(v);
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
    out += static_cast<char>((u >> 16) & 0xFF);
  }
  return out;
}

std::string le32(const std::vector<std::int64_t>& values) {
  std::string out;
  for (auto v : values)
    put32(out, static_cast<std::uint32_t>(v));
  return out;
}

std::string f32(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  // Copies the host's byte order, so this relies on a little-endian machine.
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

std::string f64(const std::vector<double>& values) {
  std::string out(values.size() * 8, '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

std::string pcm16_sine(double frequency, double amplitude, std::uint32_t rate, std::size_t frames,
                       std::uint16_t channels) {
  std::string out;
  out.reserve(frames * channels * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
    // Through int first, so negative values wrap to their 16-bit pattern.
    const auto sample = static_cast<std::uint16_t>(static_cast<int>(std::lround(v * 32767)));
    for (std::uint16_t c = 0; c < channels; ++c)
      put16(out, sample);
  }
  return out;
}

} // namespace lumora::testing
