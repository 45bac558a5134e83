#pragma once
// The tags a batch read asks for, answered from the file itself where it holds
// nothing but EXIF (JPEG, TIFF and the TIFF-based RAWs without XMP, IPTC or a
// sidecar), with ExifTool's spelling of each value; every other file, and every
// value whose spelling is not plain, is left to ExifTool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exif/batch_read.hpp"

namespace lumora::exif {

// The record ExifTool would answer for path, or none when only ExifTool can tell.
std::optional<TagRecord> native_read_tags(const std::string& path,
                                          const std::vector<std::string>& tags,
                                          const ReadOptions& options);

// What ExifTool answers as "Orientation" (with -n) for a TIFF-based file whose
// metadata is EXIF alone and whose IFD0 holds a value from 1 to 8: IFD0 takes
// precedence over every other directory that holds one. None otherwise.
std::optional<std::uint32_t> native_tiff_orientation(const std::string& path);

// run_chunks_parallel, with the files native_read_tags answers kept from ExifTool.
std::vector<TagRecord> read_tags_native_first(const std::filesystem::path& program,
                                              const std::vector<std::string>& paths,
                                              const std::vector<std::string>& tags,
                                              const ReadOptions& options = {});

} // namespace lumora::exif
