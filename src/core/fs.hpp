#pragma once
// Whole-file writes that no reader ever sees half done.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

namespace lumora {

class FileWriteError : public std::runtime_error {
public:
  explicit FileWriteError(const std::string& text) : std::runtime_error(text) {}
};

// Writes bytes to ".{name}.{pid}.{n}.tmp" beside the target (n from a
// process-wide counter) and renames it over the target. Not synced: for
// caches and renders, which can be made again. Throws FileWriteError with
// "write {}: {}" or "rename {} -> {}: {}"; no temporary file is left behind.
void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

} // namespace lumora
