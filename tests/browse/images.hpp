#pragma once
// Photo fixtures of the browse tests, made with the codec libraries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "../imaging/fixtures.hpp"

namespace lumora::browse_test {

using imaging::fixtures::Bytes;

// RGB pixels with detail in them (a checker of 8-pixel squares over a ramp).
Bytes textured_rgb(std::uint32_t w, std::uint32_t h);
Bytes flat_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct JpegShape {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::optional<std::uint32_t> orientation{};
  std::optional<std::string> interop_index{};
};
void write_jpeg(const std::filesystem::path& path, const JpegShape& shape);

} // namespace lumora::browse_test
