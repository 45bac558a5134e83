#pragma once
// Temporary files live in a private per-user folder under the cache folder
// (mode 0700) and are created exclusively with mode 0600, so no other user
// can read them or plant a file under a name we are about to use.
#include <filesystem>
#include <string_view>

namespace lumora::platform {

// <cache folder>/tmp, created on first use and checked to be ours and private.
// Throws std::system_error, or std::runtime_error when there is no cache folder.
std::filesystem::path private_temp_dir();

// An empty file "{prefix}-{pid}-{counter}{suffix}" created exclusively in the
// private folder; it is deleted when the object goes away.
class TempFile {
public:
  TempFile(std::string_view prefix, std::string_view suffix);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace lumora::platform
