#pragma once
// The render path of delivery copies: a photo and its stored edits baked into
// one JPEG, always in the same order — decode upright, crop and straighten,
// adjustments, resize, output sharpening, watermark, JPEG under an optional
// size cap with the source's metadata copied in. The source is never touched.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/decode_gate.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"
#include "processing/transfer/sharpen.hpp"
#include "watermark/watermark.hpp"

namespace lumora::processing::transfer {

struct RenderOptions {
  std::optional<crop::CropRecord> crop;       // none or the identity: no crop
  std::optional<adjust::AdjustRecord> adjust; // none or inactive: no adjustments
  std::int64_t max_long_edge = 0;             // 0 or less keeps the size
  bool dont_enlarge = false;
  std::int64_t jpeg_quality = 0;     // 0 means 92; anything else clamped to 50..100
  std::int64_t max_file_size_kb = 0; // KiB; 0 or less: no cap
  std::optional<std::filesystem::path> exiftool;
  bool embed_metadata = false;
  std::optional<watermark::WatermarkSpec> watermark;
  SharpenLevel sharpen = 0;
};

struct RenderSource {
  imaging::DecodedImage image;
  std::uint32_t orientation = 1; // still to apply unless upright
  bool upright = false;
  // Full-size pixels hold their place in the decode gate while they live.
  imaging::DecodeGate::Pass gate{};
};

struct MetadataSource {
  bool turned_upright = false; // the copy must then record orientation 1
  std::uint32_t orientation = 1;
  std::filesystem::path source;
  std::optional<std::filesystem::path> sidecar; // RAW sources only
};

struct EncodedJpeg {
  std::vector<std::uint8_t> bytes;
  bool metadata_copied = false; // false when asked but lost (logged as a warning)
  int quality = 0;              // of the encode delivered
  unsigned encodes = 0;         // JPEG encodes this took
};

// Steps 1–6 done: the upright, edited, sized and marked pixels.
struct RenderedPixels {
  imaging::DecodedImage image;
  MetadataSource metadata;
  imaging::DecodeGate::Pass gate{};
};

struct DerivativeOutcome {
  bool metadata_copied = false;
};

// Throws ChainedError: "{} is RAW — rendering it needs the bundled exiftool,
// which could not be resolved", the preview loader's error, or "decoding {}"
// over the decoder's text.
RenderSource render_decode_source(const std::filesystem::path& source,
                                  const std::optional<std::filesystem::path>& exiftool,
                                  std::int64_t wanted_long_side);

imaging::DecodedImage resize_to_long_edge(imaging::DecodedImage image, std::int64_t long_edge,
                                          bool dont_enlarge);

// Baseline JFIF, 4:4:4, no metadata; alpha composited over white. Throws
// ChainedError "encoding JPEG" over the cause.
std::vector<std::uint8_t> jpeg_encode(const imaging::DecodedImage& image, int quality);

EncodedJpeg jpeg_encode_size_capped(const imaging::DecodedImage& image,
                                    const MetadataSource& metadata, int quality,
                                    std::int64_t cap_kb,
                                    const std::optional<std::filesystem::path>& exiftool,
                                    bool embed);

// The source's modification time on the output; problems are logged, never thrown.
void stamp_source_mtime(const std::filesystem::path& source, const std::filesystem::path& output);

// 0 → 92, else 50..100.
int render_quality(std::int64_t jpeg_quality);

// Steps 1 to 6; the PNG and TIFF outputs of a transfer share them.
RenderedPixels render_pixels(const std::filesystem::path& source, const RenderOptions& options);

// Steps 1 to 7: the JPEG bytes.
EncodedJpeg render_derivative_bytes(const std::filesystem::path& source,
                                    const RenderOptions& options);

// Renders and writes the copy whole (temporary file, sync, rename), then gives
// it the source's modification time. Throws ChainedError; a write failure is
// "writing {}" over the system's error.
DerivativeOutcome render_derivative(const std::filesystem::path& source,
                                    const std::filesystem::path& output,
                                    const RenderOptions& options);

} // namespace lumora::processing::transfer
