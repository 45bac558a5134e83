#include "imaging/jpeg_output.hpp"

#include <algorithm>
#include <memory>

#include <turbojpeg.h>

namespace lumora::imaging {

std::vector<std::uint8_t> icc_app2_segments(std::span<const std::uint8_t> profile) {
  const std::size_t n = (profile.size() + kIccChunkSize - 1) / kIccChunkSize;
  std::vector<std::uint8_t> out;
  if (n < 1 || n > 255) return out;
  out.reserve(profile.size() + n * 18);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = i * kIccChunkSize;
    const std::size_t len = std::min(kIccChunkSize, profile.size() - at);
    const std::size_t seg_len = 16 + len;
    const std::uint8_t head[] = {0xFF,
                                 0xE2,
                                 static_cast<std::uint8_t>(seg_len >> 8),
                                 static_cast<std::uint8_t>(seg_len & 0xFF),
                                 'I',
                                 'C',
                                 'C',
                                 '_',
                                 'P',
                                 'R',
                                 'O',
                                 'F',
                                 'I',
                                 'L',
                                 'E',
                                 0,
                                 static_cast<std::uint8_t>(i + 1),
                                 static_cast<std::uint8_t>(n)};
    out.insert(out.end(), std::begin(head), std::end(head));
    out.insert(out.end(), profile.begin() + at, profile.begin() + at + len);
  }
  return out;
}

namespace {

std::vector<std::uint8_t> encode_packed_rgb(const std::vector<std::uint8_t>& pixels,
                                            std::uint32_t width, std::uint32_t height, int quality,
                                            std::span<const std::uint8_t> profile,
                                            ChromaSampling sampling) {
  quality = std::clamp(quality, 1, 100);
  std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitCompress(), tjDestroy);
  if (!tj) throw JpegEncodeError("encode jpeg: cannot start the encoder");
  if (width == 0 || height == 0 || pixels.size() != std::size_t(width) * height * 3) {
    throw JpegEncodeError("encode jpeg: image has no pixels");
  }
  // TurboJPEG allocates and grows the buffer itself; handing it one of ours
  // leaks that one when it has to grow past it.
  unsigned long size = 0;
  unsigned char* raw = nullptr;
  int rc = tjCompress2(tj.get(), pixels.data(), static_cast<int>(width), 0,
                       static_cast<int>(height), TJPF_RGB, &raw, &size,
                       sampling == ChromaSampling::Full444 ? TJSAMP_444 : TJSAMP_420, quality, 0);
  std::unique_ptr<unsigned char, decltype(&tjFree)> buf(raw, tjFree);
  if (rc != 0) throw JpegEncodeError(std::string("encode jpeg: ") + tjGetErrorStr2(tj.get()));
  if (!buf) throw JpegEncodeError("encode jpeg: out of memory");
  const unsigned char* b = buf.get();
  std::vector<std::uint8_t> out;
  const std::vector<std::uint8_t> segments = size >= 2 && b[0] == 0xFF && b[1] == 0xD8
                                                 ? icc_app2_segments(profile)
                                                 : std::vector<std::uint8_t>();
  out.reserve(size + segments.size());
  out.insert(out.end(), b, b + std::min<unsigned long>(size, 2));
  out.insert(out.end(), segments.begin(), segments.end());
  if (size > 2) out.insert(out.end(), b + 2, b + size);
  return out;
}

} // namespace

std::vector<std::uint8_t> encode_jpeg_with_icc(const Rgb8Image& image, int quality,
                                               std::span<const std::uint8_t> profile,
                                               ChromaSampling sampling) {
  return encode_packed_rgb(image.pixels, image.width, image.height, quality, profile, sampling);
}

std::vector<std::uint8_t> encode_jpeg_with_icc(const DecodedImage& image, int quality,
                                               std::span<const std::uint8_t> profile,
                                               ChromaSampling sampling) {
  if (image.layout == PixelLayout::Rgb8) {
    return encode_packed_rgb(image.samples8, image.width, image.height, quality, profile, sampling);
  }
  return encode_jpeg_with_icc(to_rgb8_plain(image), quality, profile, sampling);
}

} // namespace lumora::imaging
