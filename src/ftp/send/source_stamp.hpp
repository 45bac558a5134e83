#pragma once
// Whether a photo on disk is still the one a send delivered. Metadata written
// into the file since (captions, ratings, keywords) does not count as a
// change; another picture does.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "exif/capture_time.hpp"

namespace lumora::ftp {

// The identity of a source file as a send saw it.
struct SourceStamp {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ms; // none before 1970
  std::optional<std::int64_t> taken;    // capture time, seconds since 1970, wall clock as UTC
  std::optional<std::int32_t> subsec_ms;
};

// The capture time of a photo: DateTimeDigitized with SubSecTimeDigitized,
// else DateTimeOriginal with SubSecTimeOriginal, through the one capture-time
// reader (straight from a TIFF structure, else the container walker).
using CaptureTime = exif::CaptureTime;
std::optional<CaptureTime> capture_time_for_stamp(const std::filesystem::path& path);

// Size and modification time of a regular file (links followed), none for
// anything else; no capture time.
std::optional<SourceStamp> source_stamp_now(const std::filesystem::path& path);

// A standard image, or a DNG: formats whose metadata lives inside the file.
bool keeps_metadata_inside(const std::filesystem::path& path);

// Whether the file at path is still the photo stamped as stored, now being
// its current stamp (source_stamp_now). Reads the capture time only when size
// or modification time differ.
bool source_unchanged(const std::filesystem::path& path, const SourceStamp& stored,
                      const SourceStamp& now);

} // namespace lumora::ftp
