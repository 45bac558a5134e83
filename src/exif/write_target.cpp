/*
 * Chooses the file that a photo's metadata goes to and makes writers of the same file within this
 * process take turns. Paths become canonical keys, and a lock object keeps its keys in one shared
 * set for as long as it lives; a writer that finds its key there waits until it is released.
 */
#include "exif/write_target.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/xmp_sidecar.hpp"

namespace lumora::exif {
namespace {

std::mutex held_mutex;
std::condition_variable held_changed;
std::set<std::string> held;

} // namespace

std::filesystem::path write_target_path(const std::filesystem::path& photo) {
  if (db::photo_file_class(photo.native()) == db::PhotoFileClass::Raw) {
    if (auto sidecar = xmp_sidecar_find(photo)) return *sidecar;
  }
  return photo;
}

std::optional<std::filesystem::path> xmp_sidecar_path(const std::filesystem::path& photo) {
  const std::string name = photo.filename().native();
  if (name.empty() || name == ".." || name == "." || !photo.has_parent_path()) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::nullopt;
  return photo.parent_path() / (stem + ".xmp");
}

std::filesystem::path write_lock_key(const std::filesystem::path& photo) {
  std::filesystem::path target = photo;
  if (db::photo_file_class(photo.native()) == db::PhotoFileClass::Raw) {
    if (auto sidecar = xmp_sidecar_find(photo))
      target = *sidecar;
    else if (auto fresh = xmp_sidecar_path(photo))
      target = *fresh;
  }
  std::error_code ec;
  // weakly_canonical also takes a path whose last part does not exist yet, as is the case for a
  // new sidecar.
  std::filesystem::path key = std::filesystem::weakly_canonical(target, ec);
  if (ec) key = std::filesystem::absolute(target, ec);
  return ec ? target : key;
}

WriteTargetLock::WriteTargetLock(const std::vector<std::filesystem::path>& photos) {
  for (const auto& p : photos)
    keys_.push_back(write_lock_key(p).native());
  std::sort(keys_.begin(), keys_.end());
  // A key left in twice would make the constructor wait for itself without end.
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  std::unique_lock lock(held_mutex);
  for (const std::string& key : keys_) {
    // The wait lets go of held_mutex but not of the keys already inserted, which is why the sorted
    // order matters.
    held_changed.wait(lock, [&] { return !held.contains(key); });
    held.insert(key);
  }
}

WriteTargetLock::~WriteTargetLock() {
  {
    std::lock_guard lock(held_mutex);
    for (const std::string& key : keys_)
      held.erase(key);
  }
  // Waiters may want different keys, so waking just one could wake one that still cannot go on.
  held_changed.notify_all();
}

} // namespace lumora::exif
