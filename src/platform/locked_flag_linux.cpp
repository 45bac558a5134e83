/*
 * Clears and restores the owner's write bit with stat and chmod. unlock_for_write fills in its
 * guard only once the mode change has succeeded, and relock_after_write acts on that record, so
 * the same guard must come back after the write. set_file_unlocked makes the same change but keeps
 * no record. Mode changes go through change_mode, where a test hook can replace chmod.
 */
#include "platform/locked_flag.hpp"

#include <cerrno>
#include <mutex>

#include <sys/stat.h>

#include "core/text.hpp"
#include "logging/log.hpp"

namespace lumora::platform {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::processing::write_lock";

std::mutex hook_mutex;
ChmodHook chmod_hook;

int change_mode(const std::filesystem::path& path, mode_t mode) {
  {
    std::lock_guard lock(hook_mutex);
    // The hook runs with hook_mutex held, so it must not call set_chmod_hook_for_tests or these
    // helpers.
    if (chmod_hook) return chmod_hook(path.c_str(), mode);
  }
  return ::chmod(path.c_str(), mode);
}

std::string errno_text(int err) { return std::generic_category().message(err); }

} // namespace

bool mode_is_locked(mode_t mode) { return (mode & S_IWUSR) == 0; }

WriteLockGuard unlock_for_write(const std::filesystem::path& path) {
  WriteLockGuard guard{path};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return guard; // not there yet: nothing to guard
  // Drops the file type bits: 0100444 becomes 0444, which counts as locked and is changed to 0644.
  const mode_t mode = st.st_mode & 07777;
  if (!mode_is_locked(mode)) return guard;
  if (change_mode(path, mode | S_IWUSR) != 0) {
    log::warn(kTarget, "could not make {} writable for a write: {}", path_text(path),
              errno_text(errno));
    return guard;
  }
  guard.restore_mode = true;
  guard.mode = mode;
  return guard;
}

void relock_after_write(WriteLockGuard& guard) {
  if (!guard.restore_mode) return;
  // Cleared before the attempt, so a second call does nothing, even after a failure.
  guard.restore_mode = false;
  if (change_mode(guard.path, guard.mode) != 0) {
    log::error(kTarget, "could not put the lock back on {} after a write: {}",
               path_text(guard.path), errno_text(errno));
  }
}

bool set_file_unlocked(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), path_text(path));
  const mode_t mode = st.st_mode & 07777;
  if (!mode_is_locked(mode)) return false;
  if (change_mode(path, mode | S_IWUSR) != 0)
    throw std::system_error(errno, std::generic_category(), path_text(path));
  return true;
}

void set_chmod_hook_for_tests(ChmodHook hook) {
  std::lock_guard lock(hook_mutex);
  chmod_hook = std::move(hook);
}

} // namespace lumora::platform
