#pragma once
// Photoshop image resource blocks and the IPTC-IIM datasets inside them.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vyn/write_field.hpp"

namespace vyn {

inline constexpr std::uint16_t kIptcResourceId = 0x0404;
inline constexpr std::uint16_t kIptcDigestResourceId = 0x0425;
inline constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
// ESC % G: the IIM text is UTF-8.
inline constexpr std::string_view kIimUtf8{"\x1B%G", 3};

struct ImageResource {
  std::uint16_t id = 0;
  Bytes name;
  Bytes data;
  bool operator==(const ImageResource&) const = default;
};

struct IimDataset {
  std::uint8_t record = 0;
  std::uint8_t dataset = 0;
  Bytes data;
  bool operator==(const IimDataset&) const = default;
};

Expected<std::vector<ImageResource>> parse_photoshop_irb(std::string_view bytes);
Expected<std::vector<IimDataset>> parse_iim_datasets(std::string_view bytes);
Bytes write_photoshop_irb(const std::vector<ImageResource>& resources);
Bytes write_iim_datasets(const std::vector<IimDataset>& datasets);
// Record order, 1:90 first within its record, then dataset number; stable.
void sort_iim_datasets(std::vector<IimDataset>& datasets);
Bytes md5_digest(std::string_view bytes);

// The record-2 datasets the fields with an IIM twin write, in field order:
// dates converted, lists split, items cut to their byte limit on a UTF-8
// character boundary, empty items dropped.
std::vector<IimDataset> iim_field_datasets(const std::vector<WriteField>& fields);

inline std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

} // namespace vyn
