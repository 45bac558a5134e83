#pragma once
// The few facts the browse grid needs of a photo before any thumbnail exists,
// read without ExifTool: capture time from EXIF, and rating, colour label and
// the tagged flag from the XMP (embedded in a JPEG, or a RAW's sidecar).
// Results sit in a process-wide cache checked against size and modification
// time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "exif/xmp_rating.hpp"

namespace lumora::browse {

// The media kind of a listed file, decided by its lower-cased extension.
enum class ScanKind { Direct, Raw, View, Video, Audio };
std::string_view scan_kind_name(ScanKind kind); // "direct", "raw", "view", "video", "audio"

struct FileFacts {
  std::optional<std::int64_t> capture_at;         // camera clock as UTC seconds
  std::optional<std::uint32_t> capture_subsec_ms; // only with capture_at
  std::uint32_t rating = 0;                       // 0..5
  std::optional<std::uint8_t> label;              // colour label code 1..8
  std::optional<bool> tagged;                     // none when no XMP was looked for

  bool operator==(const FileFacts&) const = default;
};

// Through the cache: a hit needs the same size and modification time. A RAW's
// rating, label and tagged flag are read again on every hit, since its sidecar
// can change while the RAW stays the same. View, video and audio files have
// no facts and are neither read nor cached.
FileFacts read_rating_cached(const std::filesystem::path& path, ScanKind kind, std::string_view ext,
                             std::uint64_t size, std::optional<std::int64_t> modified_at);

// Without the cache: a camera JPEG costs one read of its first 64 KiB (192 KiB
// or the whole file only when its metadata runs past that).
FileFacts read_file_facts(const std::filesystem::path& path, ScanKind kind, std::string_view ext);

bool is_raw_or_jpeg(ScanKind kind, std::string_view ext);

// A JPEG's embedded XMP or a RAW's sidecar ("A.xmp" before "A.CR3.xmp"; an
// empty one is passed over); tagged none for other files.
exif::RatingLabel read_xmp_rating_label(const std::filesystem::path& path, ScanKind kind,
                                        std::string_view ext);

inline constexpr std::size_t kFactsCacheLimit = 250'000;
// For tests: the entries held, and emptying the cache.
std::size_t facts_cache_entries();
void clear_facts_cache();

} // namespace lumora::browse
