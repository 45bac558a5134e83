#pragma once
// Reader of layered Photoshop documents (psd, psb): only the merged composite
// that the document stores after its layers, as 8-bit RGB over white.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "imaging/decode.hpp"

namespace lumora::imaging {

// Throws DecodeError with a text that starts with "psd: ".
Rgb8Image read_layered_composite(const std::filesystem::path& path);
// The same over a document already read whole.
Rgb8Image read_layered_composite(std::span<const std::uint8_t> bytes);

// The data of the first block with the id in an image-resources section.
std::optional<std::vector<std::uint8_t>> find_image_resource(std::span<const std::uint8_t> section,
                                                             std::uint16_t id);

inline constexpr std::uint16_t kResourceIccProfile = 1039;

// The image-resources section of a document whose header passes the reader's
// checks and whose colour mode is required_mode, when the section is at most
// max_bytes and lies inside the file; none otherwise. Never fails.
std::optional<std::vector<std::uint8_t>> read_layered_resources(const std::filesystem::path& path,
                                                                std::uint16_t required_mode,
                                                                std::uint64_t max_bytes);

} // namespace lumora::imaging
