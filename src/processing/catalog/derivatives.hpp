#pragma once
// The catalog's two renditions of every asset, a preview and a thumbnail, kept
// in the derivative store (db::derivative_store_dir) so a drive's photos stay
// browsable while it is unplugged: one shard folder per first two hex digits
// of the content hash, "{hash}-p.jpg" and "{hash}-t.jpg" inside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace lumora::processing::catalog {

inline constexpr std::uint32_t kDefaultPreviewDim = 2048;
inline constexpr std::uint8_t kDefaultPreviewQuality = 80;
inline constexpr std::uint32_t kThumbDim = 512;
inline constexpr std::uint8_t kThumbQuality = 80;
inline constexpr std::string_view kPreviewDimSetting = "catalog_preview_dim";
inline constexpr std::string_view kPreviewQualitySetting = "catalog_preview_quality";

struct PreviewSettings {
  std::uint32_t dim = kDefaultPreviewDim;        // 1024 … 4096
  std::uint8_t quality = kDefaultPreviewQuality; // 60 … 95
};

// Both settings on the writer; absent, unreadable or unparsable texts give the
// defaults, parsed values are clamped. Never fails.
PreviewSettings catalog_preview_settings(db::DbPool& pool);

// The whole text as an unsigned decimal of at most max (a leading "+" allowed,
// nothing else); none otherwise.
std::optional<std::uint64_t> parse_setting_unsigned(std::string_view text, std::uint64_t max);

// The shard of a hash (at least two characters), created with its parents.
// Throws ChainedError "creating {folder}" over the system error, or the
// store's own "resolving app data dir".
std::filesystem::path derivative_shard_dir(db::DbPool& pool, std::string_view content_hash);

std::string preview_file_name(std::string_view content_hash); // "{hash}-p.jpg"
std::string thumb_file_name(std::string_view content_hash);   // "{hash}-t.jpg"

// Whether a stored derivative path lies inside the store folder (both made
// absolute and free of "." and ".." and of links in the parts that exist).
// Only such files are ever deleted: a row can name anything.
bool path_inside_store(const std::filesystem::path& store, const std::filesystem::path& file);

struct DerivativeRequest {
  std::filesystem::path target;
  std::uint32_t long_side = 0;
  std::uint8_t quality = 0;
};

struct CatalogRender {
  // The upright size of the photo: its stored size, not that of a reduced
  // decode; for a RAW whose embedded preview is smaller than the sensor, the
  // sensor's size. When only a thumbnail was made from the rendered preview,
  // the preview's size (from_rendered_preview is then true).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool from_rendered_preview = false;
};

// Decodes the source once (or, when only the thumbnail is asked for and the
// rendered preview is a regular file, that preview, without ExifTool), turns
// it upright, and writes the preview and then the thumbnail scaled from it,
// each with the source's output profile, atomically. Throws the decoder's,
// encoder's or writer's error; a preview written before a failed thumbnail stays.
CatalogRender render_catalog_derivatives(
    const std::filesystem::path& source, const std::optional<std::filesystem::path>& exiftool,
    const std::optional<DerivativeRequest>& preview, const std::optional<DerivativeRequest>& thumb,
    const std::optional<std::filesystem::path>& rendered_preview);

} // namespace lumora::processing::catalog
