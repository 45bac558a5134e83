#pragma once
// Files for the preview tests that the imaging fixtures do not make: a camera
// DNG, a DOS EPS with a TIFF preview, ICC profiles and JPEGs carrying them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace lumora::imaging::preview_fixtures {

using fixtures::Bytes;

// An uncompressed RGB TIFF of one colour, padded with zeros to exactly size
// bytes when size is larger than the file.
Bytes solid_tiff(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::size_t size = 0);

// A DOS EPS: the binary header, the PostScript text, then the TIFF preview.
Bytes dos_eps(const std::string& postscript, const Bytes& tiff);

// An EPS that draws one filled rectangle in the colour of its bounding box.
std::string eps_rectangle(int width_pt, int height_pt, double r, double g, double b);

// A structurally valid profile header of the given size and colour space
// ("RGB ", "GRAY", "CMYK"); the rest is a byte pattern.
Bytes fake_profile(std::size_t size, const char* space);

// APP2 ICC segments with the given sequence numbers, inserted after SOI.
Bytes jpeg_with_icc_chunks(const Bytes& jpeg, const std::vector<std::pair<int, Bytes>>& chunks,
                           int count);

Bytes solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b);

} // namespace lumora::imaging::preview_fixtures
