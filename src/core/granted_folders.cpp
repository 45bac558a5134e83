/*
 * Keeps two process-wide lists of paths, one for folders and one for files, behind a single mutex.
 * A grant must be absolute and is normalised before the lock is taken, then appended unless an
 * equal path is already listed. Readers get a copy made under the lock, so they can walk it while
 * other threads add grants.
 */
#include "core/granted_folders.hpp"

#include <algorithm>
#include <mutex>

namespace lumora {
namespace {

std::mutex& grants_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::filesystem::path>& grants() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

std::vector<std::filesystem::path>& file_grants() {
  static std::vector<std::filesystem::path> files;
  return files;
}

std::filesystem::path clean_path(const std::filesystem::path& path) {
  std::filesystem::path clean = path.lexically_normal();
  // A trailing slash leaves an empty last name: "/srv/media/" becomes "/srv/media", so both
  // spellings count as one grant. The work is purely textual, so symlinks are not resolved.
  if (!clean.has_filename() && clean != clean.root_path()) clean = clean.parent_path();
  return clean;
}

void add_once(std::vector<std::filesystem::path>& list, std::filesystem::path path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

} // namespace

void grant_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return;
  std::filesystem::path clean = clean_path(folder);
  std::lock_guard lock(grants_mutex());
  add_once(grants(), std::move(clean));
}

std::vector<std::filesystem::path> granted_folders() {
  std::lock_guard lock(grants_mutex());
  return grants();
}

void grant_file(const std::filesystem::path& file) {
  if (!file.is_absolute()) return;
  std::filesystem::path clean = clean_path(file);
  std::lock_guard lock(grants_mutex());
  add_once(file_grants(), std::move(clean));
}

std::vector<std::filesystem::path> granted_files() {
  std::lock_guard lock(grants_mutex());
  return file_grants();
}

void clear_granted_folders() {
  std::lock_guard lock(grants_mutex());
  grants().clear();
  file_grants().clear();
}

} // namespace lumora
