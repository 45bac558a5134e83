#pragma once
// The one step of a transfer that turns a photo into a delivery file (crop and
// adjustments baked in, resized, sharpened, watermarked, re-encoded). The
// engine hands it everything the file asks for and writes what comes back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"
#include "processing/transfer/sharpen.hpp"
#include "watermark/watermark.hpp"

namespace lumora::processing {

enum class RenderedType { Jpeg, Png, Tiff };

struct TransferRender {
  std::filesystem::path source;
  RenderedType output = RenderedType::Jpeg;
  std::optional<crop::CropRecord> crop;
  std::optional<adjust::AdjustRecord> adjust;
  std::int64_t max_long_edge = 0; // 0 or less: no resize
  bool dont_enlarge = true;
  std::int64_t jpeg_quality = 0; // 0: the default
  std::int64_t max_file_size_kb = 0;
  bool embed_metadata = true;
  std::optional<watermark::WatermarkSpec> watermark;
  transfer::SharpenLevel sharpen = 0;
  std::optional<std::filesystem::path> exiftool;
};

struct TransferOutput {
  std::string bytes;
  bool metadata_lost = false; // asked for, but the copy carries none
};

// The encoded bytes of the delivery file: JPEG through the render path, PNG
// and TIFF through the same steps and a lossless encoder. Throws ChainedError
// with the reason, which the engine reports as "transform failed: {}".
TransferOutput render_transfer_output(const TransferRender& render);

} // namespace lumora::processing
