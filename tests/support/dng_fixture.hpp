#pragma once
// A camera RAW file for tests, written with libtiff: LibRaw and ExifTool both
// read it as a DNG.
#include <cstdint>
#include <filesystem>

namespace lumora::testing {

// A linear (demosaiced) DNG of w × h, left half red and right half blue, with
// the given IFD0 Orientation. Throws std::runtime_error when it cannot be written.
void write_dng(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
               std::uint16_t orientation = 1);

} // namespace lumora::testing
