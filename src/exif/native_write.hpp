#pragma once
// Metadata written with our own code, without ExifTool: JPEGs (patched in
// place or rewritten whole) and the XMP sidecars of RAW files. A file this
// writer declines is handed to ExifTool by the caller.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exif/exiftool_write.hpp"

namespace lumora::exif {

struct NativeResult {
  enum class Kind { Written, Failed, Declined };
  Kind kind = Kind::Declined;
  std::string text; // Written: "in-place", "rewrite", "sidecar" or "noop"; else the error or reason
};

// Bytes of a JPEG that the plan is made on; most files need no more.
inline constexpr std::size_t kJpegHeadLimit = 262'144;

NativeResult native_write_item(const WriteItem& item);

// Blocks until the photos that rewrites replaced are freed (they are freed
// after the writes answer). For benchmarks and tests that time the disk.
void wait_until_replaced_files_are_released();

// One optional outcome per item, in item order; none for a declined item.
std::vector<std::optional<WriteOutcome>> native_write_batch(const std::vector<WriteItem>& items);

} // namespace lumora::exif
