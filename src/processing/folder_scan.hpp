#pragma once
// The one folder walker of the app: the media files below a folder (or a
// drive), each with its kind and the facts the browse grid needs before any
// thumbnail exists. The walk reads only metadata; file facts come through the
// facts cache, on worker threads for larger folders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "processing/file_facts.hpp"

namespace lumora::browse {

enum class MediaKind { Video, Audio, Other };
// By the lower-cased text after the last "." of the path.
MediaKind media_kind_of_path(std::string_view path);
bool is_view_only_format(std::string_view path);
// The listed kind of a path, or none for files the listing leaves out.
std::optional<ScanKind> scan_kind_of_path(std::string_view path);

struct ScannedFile {
  std::filesystem::path file_path; // root joined with the path below it, not canonicalised
  std::string file_name;
  std::uint64_t file_size = 0;
  std::optional<std::int64_t> modified_at;
  std::optional<std::int64_t> capture_at;
  std::optional<std::uint32_t> capture_subsec_ms;
  ScanKind kind = ScanKind::Direct;
  std::string extension; // lower-cased, without the dot
  bool is_protected = false;
  std::optional<std::filesystem::path> voice_memo;
};
json to_json(const ScannedFile& file);

struct ScanProgress {
  std::string_view phase; // "walk" or "read"
  std::uint64_t done = 0;
  std::uint64_t total = 0; // 0 while the walk is still counting
};
// Called from the walking thread and, concurrently, from the facts workers.
using ScanProgressFn = std::function<void(const ScanProgress&)>;

// Reads the facts of one listed file; read_rating_cached unless a caller
// brings its own.
using FactsReader =
    std::function<FileFacts(const std::filesystem::path&, ScanKind, std::string_view ext,
                            std::uint64_t size, std::optional<std::int64_t> modified_at)>;

// Never fails on the file system: unreadable folders and vanished files are
// skipped. A facts reader that throws fails the whole call with its exception,
// after every worker has stopped. Media files and folders whose names are not
// valid UTF-8 are left out, since no text path names them, and counted in
// *unnamed when given.
std::vector<ScannedFile> scan_folder(const std::filesystem::path& root, bool recursive,
                                     const ScanProgressFn& progress = {},
                                     const FactsReader& reader = {},
                                     std::size_t* unnamed = nullptr);

// The notice for a listing that left out `count` files or folders whose names
// are not valid text.
std::string unnamed_entries_text(std::size_t count);

// Facts workers for a folder of file_count files: on a removable drive 2n
// clamped to 8..16 (their latency bounds the rate), else n clamped to 2..6;
// never more than the files.
unsigned scan_worker_count(const std::filesystem::path& root, std::size_t file_count,
                           unsigned processors);

// Files from which the facts are read on workers rather than one by one.
inline constexpr std::size_t kParallelFactsFrom = 32;

} // namespace lumora::browse
