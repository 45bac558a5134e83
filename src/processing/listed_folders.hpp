#pragma once
// The file-system identity each folder had when the photo listing last opened
// it, so that a folder renamed outside the app can be found again by its
// device and inode. In memory only, for the life of the process.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumora::browse {

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// Keys are folder paths exactly as the listing received them.
using ListedFolderMap = std::map<std::string, FolderIdentity>;

// The process-wide map and the lock that guards it; callers hold the lock
// around every use of the map.
std::mutex& listed_folders_mutex();
ListedFolderMap& listed_folder_identities();

// Inserts or replaces the entry of path; the caller holds the lock.
void remember_listed_folder(const std::string& path, FolderIdentity identity);

// Every key equal to old_folder or below it ("/" after it; "\" is a name
// character), rebased onto new_folder, with its identity; the caller holds the lock.
std::vector<std::pair<std::string, FolderIdentity>>
folder_identities_under(const std::string& old_folder, const std::string& new_folder);

} // namespace lumora::browse
