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

} // namespace

void grant_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return;
  std::filesystem::path clean = folder.lexically_normal();
  if (!clean.has_filename() && clean != clean.root_path()) clean = clean.parent_path();
  std::lock_guard lock(grants_mutex());
  auto& folders = grants();
  if (std::find(folders.begin(), folders.end(), clean) == folders.end()) folders.push_back(clean);
}

std::vector<std::filesystem::path> granted_folders() {
  std::lock_guard lock(grants_mutex());
  return grants();
}

void clear_granted_folders() {
  std::lock_guard lock(grants_mutex());
  grants().clear();
}

} // namespace lumora
