#pragma once
// Photos for the writer tests, and ExifTool's own reading of what was written.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exif/exiftool_write.hpp"

namespace lumora::exif::testing {

std::filesystem::path exiftool();

// A small camera-like JPEG with DateTimeOriginal; optional bytes appended.
void write_camera_jpeg(const std::filesystem::path& path);
void write_small_tiff(const std::filesystem::path& path);

// ExifTool's -j -G1 answer for one file (an empty object when it fails).
nlohmann::json read_tags(const std::filesystem::path& path, const std::vector<std::string>& tags);

vyn::WriteField field(std::string tag, std::string value, bool list = false);

} // namespace lumora::exif::testing
