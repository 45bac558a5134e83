#pragma once
// The facts of one catalogued file: the SHA-256 of its content (the identity
// of an asset) and its modification time. Safe on any number of threads.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumora::processing::catalog {

// 64 lower-case hex digits, read in 1 MiB pieces through the shared open, so a
// FIFO or device fails at once instead of blocking. Throws ChainedError
// "open {path}" (cause: the system's reason, or "not a regular file") or "read".
std::string file_sha256_hex(const std::filesystem::path& path);

// Whole seconds since 1970 (the fraction dropped); none when the file cannot
// be read or its time lies before 1970.
std::optional<std::int64_t> file_mtime_secs(const std::filesystem::path& path);

// Nanoseconds since 1970, as fine as the file system keeps them: two writes
// within one second tell apart. None as for file_mtime_secs.
std::optional<std::int64_t> file_mtime_ns(const std::filesystem::path& path);

} // namespace lumora::processing::catalog
