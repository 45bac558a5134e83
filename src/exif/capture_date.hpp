#pragma once
// After an ExifTool write of IPTC fields, the camera's capture date is copied
// into IPTC:DateCreated and XMP-photoshop:DateCreated of the photos that have
// neither (picture desks file photos by them); the native writer does the same
// while it writes.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn/write_field.hpp"

namespace lumora::exif {

// Whether a write of these fields calls for the pass: some field with an IIM
// twin has a non-blank value, and none is XMP-photoshop:DateCreated.
bool fields_need_capture_date(const std::vector<vyn::WriteField>& fields);

// jpg, jpeg, jpe or jfif after the last "." of the path, any ASCII case.
bool is_jpeg_path(std::string_view path);

struct HeadAndTail {
  std::string head; // up to the limit
  std::string tail; // the last 64 bytes
};
// None when the file cannot be read or is under 64 bytes.
std::optional<HeadAndTail> read_file_head_and_tail(const std::filesystem::path& path,
                                                   std::size_t limit);

// Keeps a path unless a quick look shows one well-formed IPTC DateCreated.
std::vector<std::filesystem::path>
needs_capture_date_pass(const std::vector<std::filesystem::path>& paths);

// The pass itself: one ExifTool process per run of at most 200 photos, which
// leaves alone every photo that already has either date. Failures are logged.
void carry_capture_date_exiftool(const std::filesystem::path& program,
                                 const std::vector<std::filesystem::path>& paths);

// The arguments of one run over these paths (after the program and -config).
std::vector<std::string> capture_date_args(const std::vector<std::filesystem::path>& paths);

} // namespace lumora::exif

namespace lumora::exif {
// The pass for one photo on a persistent ExifTool runner.
void carry_capture_date_one(const std::filesystem::path& program,
                            const std::filesystem::path& path);
} // namespace lumora::exif
