#pragma once
// The capture date carried from a JPEG's EXIF block into
// XMP-photoshop:DateCreated, and the EXIF test for embedded IPTC data.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn/write_field.hpp"

namespace vyn {

bool needs_date_created_carry(const std::vector<WriteField>& fields);

// The carried field {XMP-photoshop:DateCreated, YYYY:MM:DD, false}, or none.
std::optional<WriteField> carry_date_created(std::string_view jpeg,
                                             const std::vector<WriteField>& fields);

// DateTimeOriginal, else CreateDate, as YYYY:MM:DD.
std::optional<std::string> read_exif_date_time_original(std::string_view tiff);

enum class EmbeddedIptc { No = 0, Yes = 1, Unreadable = 2 };
EmbeddedIptc tiff_has_embedded_iptc(std::string_view tiff);

} // namespace vyn
