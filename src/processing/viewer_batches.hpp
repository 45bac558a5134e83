#pragma once
// What the viewers ask of many photos at once, read through the shared
// ExifTool runner in chunks of 200 and kept for the life of the process: the
// camera's AF points and the pixel size of the original file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "processing/af_points.hpp"

namespace lumora::viewers {

inline constexpr std::size_t kChunkSize = 200;
// Either cache is emptied whole when a store finds it this full.
inline constexpr std::size_t kCacheLimit = 250'000;

// One AfReading per path, in order; a file ExifTool did not report, under
// exactly that text, reads as none. Throws exif::ExifToolError when the
// runner cannot be started (chunks read before stay cached).
std::vector<focus::AfReading> af_points_batch(const std::filesystem::path& exiftool,
                                              const std::vector<std::string>& paths);

// The reading of one record ExifTool printed for path: a RAW takes the
// orientation its XMP sidecar records over the one in the file.
focus::AfReading af_reading_of_record(const std::string& path, json record);

// Drops these paths' AF answers: turning a RAW through its sidecar leaves its
// size and time as they were.
void forget_af_points(const std::vector<std::string>& paths);

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The stored (not upright) pixel size per path, in order; none for a file
// without one. Throws exif::ExifToolError as af_points_batch does.
std::vector<std::optional<PixelSize>> photo_dimensions_batch(const std::filesystem::path& exiftool,
                                                             const std::vector<std::string>& paths);

// One file's stored pixel size, through the same cache.
std::optional<PixelSize> photo_dimensions_of(const std::filesystem::path& exiftool,
                                             const std::string& path);

// The size from one ExifTool record (-j, without -n): ImageSize "W x H", else
// ImageWidth and ImageHeight.
std::optional<PixelSize> dimensions_of_record(const json& record);

// Both caches' entry counts, and emptying them (for tests).
std::size_t af_points_cache_size();
std::size_t dimensions_cache_size();
void clear_viewer_caches();

} // namespace lumora::viewers
