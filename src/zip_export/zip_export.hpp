#pragma once
// Packing chosen photos into one ZIP archive: each photo rendered with its
// saved edits and the export's settings, or archived byte for byte, with a
// RAW's sidecar beside it when asked. One file's failure never ends the export.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"
#include "processing/transfer/sharpen.hpp"
#include "watermark/watermark_check.hpp"

namespace lumora::zip_export {

struct ZipExportJob {
  std::vector<std::string> file_paths;
  std::string output_path;
  bool embed_metadata = false;
  std::int64_t max_long_edge = 0;
  bool dont_enlarge = true;
  std::int64_t jpeg_quality = 0; // of rendered entries; never a reason to render
  std::int64_t max_file_size_kb = 0;
  processing::transfer::SharpenLevel sharpen = 0;
  // The chosen preset, also when it is gone: its files then fail rather than
  // going out unmarked.
  std::optional<watermark::WatermarkChoice> watermark;
  std::optional<std::filesystem::path> exiftool;
  std::map<std::string, processing::crop::CropRecord> crops;
  std::map<std::string, processing::adjust::AdjustRecord> adjustments;
};

struct ZipFileOutcome {
  std::string source_path;
  std::uint64_t bytes = 0;
  bool ok = false;
  std::optional<std::string> error;
};

struct ZipExportResult {
  std::string status;
  std::uint64_t success_count = 0;
  std::uint64_t failure_count = 0;
  std::uint64_t total_bytes = 0;
  std::vector<ZipFileOutcome> outcomes;
  std::string output_path;
};

// The archive is written under a temporary name beside the output and renamed
// over it once complete. Throws ChainedError for the export as a whole: "no
// files selected", "creating output directory {}", "creating zip {}",
// "finalizing zip archive", or the refusal of an output that is one of the
// photos.
ZipExportResult zip_export_worker(const ZipExportJob& job);

// The entry name: name itself when free, else stem_1.ext … stem_9999.ext,
// else stem_dup.ext. The caller adds it to used.
std::string zip_unique_entry_name(const std::string& name, const std::set<std::string>& used);

// "… — {EXT} can only be archived at its original size" for a file the export
// would have to render but cannot.
std::string zip_unrenderable_message(const std::string& file_name, bool resizing,
                                     bool watermarking);

json to_json(const ZipExportResult& result);

} // namespace lumora::zip_export
