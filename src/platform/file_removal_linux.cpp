#include "platform/file_removal.hpp"

#include <cerrno>
#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lumora::platform {
namespace {

std::mutex hook_mutex;
RemovalCheckHook removal_hook;

} // namespace

bool folder_allows_removal(const std::filesystem::path& folder) {
  {
    std::lock_guard lock(hook_mutex);
    if (removal_hook) return removal_hook(folder);
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  // The mount flag holds for root too, who passes every permission check.
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return false;
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
  return errno != EROFS && errno != EACCES && errno != EPERM;
}

void set_removal_check_hook_for_tests(RemovalCheckHook hook) {
  std::lock_guard lock(hook_mutex);
  removal_hook = std::move(hook);
}

} // namespace lumora::platform
