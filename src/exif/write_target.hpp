#pragma once
// Which file receives a photo's metadata, and the one per-file write lock that
// every writer of metadata in the application holds while it writes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora::exif {

// A RAW file's existing XMP sidecar, else the photo itself. Readers use it too.
std::filesystem::path write_target_path(const std::filesystem::path& photo);

// "{stem}.xmp" beside the photo (stem: the name up to its last "."; a name whose
// only "." leads it is its own stem). None without a folder or name, for "..",
// or when the stem is not valid UTF-8.
std::optional<std::filesystem::path> xmp_sidecar_path(const std::filesystem::path& photo);

// The file a write of the photo's metadata changes or creates: the existing
// sidecar, the new "{stem}.xmp" of a RAW file without one, or the photo; made
// absolute and free of links, so two RAW files of one stem share one key.
std::filesystem::path write_lock_key(const std::filesystem::path& photo);

// Holds the write locks of a set of photos' write targets until destroyed. Keys
// are taken in sorted order, each once, so holders of many never deadlock; a
// holder must not take another lock while it holds one.
class WriteTargetLock {
public:
  explicit WriteTargetLock(const std::vector<std::filesystem::path>& photos);
  explicit WriteTargetLock(const std::filesystem::path& photo)
      : WriteTargetLock(std::vector<std::filesystem::path>{photo}) {}
  ~WriteTargetLock();
  WriteTargetLock(const WriteTargetLock&) = delete;
  WriteTargetLock& operator=(const WriteTargetLock&) = delete;

private:
  std::vector<std::string> keys_;
};

} // namespace lumora::exif
