/*
 * Holds the process-wide folder identities and their mutex in function-local statics, built on
 * first use; no function here takes the lock itself.
 */
#include "processing/listed_folders.hpp"

namespace lumora::browse {

std::mutex& listed_folders_mutex() {
  static std::mutex mutex;
  return mutex;
}

ListedFolderMap& listed_folder_identities() {
  static ListedFolderMap map;
  return map;
}

void remember_listed_folder(const std::string& path, FolderIdentity identity) {
  listed_folder_identities()[path] = identity;
}

std::vector<std::pair<std::string, FolderIdentity>>
folder_identities_under(const std::string& old_folder, const std::string& new_folder) {
  std::vector<std::pair<std::string, FolderIdentity>> out;
  for (const auto& [key, identity] : listed_folder_identities()) {
    const bool same = key == old_folder;
    // The slash test keeps siblings out: for "/a/b", the key "/a/bc" has 'c' at index 4 and is
    // skipped.
    const bool below = key.size() > old_folder.size() && key.starts_with(old_folder) &&
                       key[old_folder.size()] == '/';
    if (same || below) out.emplace_back(new_folder + key.substr(old_folder.size()), identity);
  }
  return out;
}

} // namespace lumora::browse
