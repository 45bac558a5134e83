#pragma once
// With an ExifTool write of IPTC fields, the camera's capture date is copied
// into IPTC:DateCreated and XMP-photoshop:DateCreated of the photos that have
// neither (picture desks file photos by them), in the same command; the native
// writer does the same while it writes.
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

// The copies that carry the capture date within the write itself, from the
// photo into itself: DateTimeOriginal (else CreateDate) into IPTC:DateCreated
// and, with its time, into XMP-photoshop:DateCreated, only when the photo held
// neither date before. They go before the fields, so a date the fields set wins.
std::vector<std::string> capture_date_copy_args();

} // namespace lumora::exif
