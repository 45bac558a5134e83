#pragma once
// The one classifier of photo files by extension, used by every folder walk,
// and the quick content hash stored with each job photo.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace lumora::db {

// The numbers are what callers compare.
enum class PhotoFileClass : int { Standard = 0, Raw = 1, Other = 2 };

// Looks only at the text after the last "." of the name or path, ASCII case
// folded; never fails.
PhotoFileClass photo_file_class(std::string_view name);

// A failed step of file_quick_hash: what() is the step ("stat", "open" or
// "read"), cause() the operating system's error.
class FileHashError : public std::runtime_error {
public:
  FileHashError(const char *step, std::error_code cause)
      : std::runtime_error(step), cause_(cause) {}
  const std::error_code &cause() const { return cause_; }

private:
  std::error_code cause_;
};

// Bytes of the file that the quick hash samples.
inline constexpr std::size_t kQuickHashSample = 65'536;

// FNV-1a 64 of the first 64 KiB folded with the size: 16 hex digits, "-",
// the size in hex. Throws FileHashError.
std::string file_quick_hash(const std::filesystem::path &path);

} // namespace lumora::db
