/*
 * Turns one photo into the bytes of its delivery file along one of two routes. JPEG comes back
 * from a single render call already encoded, while PNG and TIFF are rendered to pixels, encoded
 * without loss and only then given the source's metadata. Nothing is written to the destination
 * here: the caller gets the bytes and a flag.
 */
#include "processing/transfer_render.hpp"

#include <exception>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "exif/metadata_write.hpp"
#include "imaging/image_encode.hpp"
#include "processing/transfer/render.hpp"

namespace lumora::processing {

TransferOutput render_transfer_output(const TransferRender& r) {
  transfer::RenderOptions o;
  o.crop = r.crop;
  o.adjust = r.adjust;
  o.max_long_edge = r.max_long_edge;
  o.dont_enlarge = r.dont_enlarge;
  o.jpeg_quality = r.jpeg_quality;
  o.max_file_size_kb = r.max_file_size_kb;
  o.exiftool = r.exiftool;
  o.embed_metadata = r.embed_metadata;
  o.watermark = r.watermark;
  o.sharpen = r.sharpen;
  if (r.output == RenderedType::Jpeg) {
    transfer::EncodedJpeg jpeg = transfer::render_derivative_bytes(r.source, o);
    // The flag needs both halves: with embed_metadata off it stays false, whatever metadata_copied
    // says.
    return {std::string(jpeg.bytes.begin(), jpeg.bytes.end()),
            r.embed_metadata && !jpeg.metadata_copied};
  }
  transfer::RenderedPixels pixels = transfer::render_pixels(r.source, o);
  const char* ext = r.output == RenderedType::Png ? "png" : "tif";
  std::vector<std::uint8_t> bytes;
  try {
    bytes = r.output == RenderedType::Png ? imaging::encode_png(pixels.image)
                                          : imaging::encode_tiff(pixels.image);
  } catch (const std::exception& e) {
    // Only the encoder's errors get this wrapping; what render_pixels throws passes through as it
    // is.
    throw ChainedError(fmt::format("encoding {} as {}", path_text(r.source), ext), e);
  }
  bool lost = false;
  if (r.embed_metadata) {
    exif::DerivativeSource meta;
    // Set only when the renderer turned the pixels; otherwise meta keeps its default.
    if (pixels.metadata.turned_upright) meta.orientation = pixels.metadata.orientation;
    meta.source_path = path_text(r.source);
    if (pixels.metadata.sidecar) meta.sidecar_path = path_text(*pixels.metadata.sidecar);
    exif::DerivativeBytes copied = exif::copy_metadata_to_derivative(
        r.exiftool, meta, bytes, pixels.image.width, pixels.image.height, ext);
    bytes = std::move(copied.bytes);
    lost = !copied.metadata_copied;
  }
  return {std::string(bytes.begin(), bytes.end()), lost};
}

} // namespace lumora::processing
