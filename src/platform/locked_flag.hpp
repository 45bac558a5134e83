#pragma once
// The Locked flag of a protected photo, as Linux shows it: the owner may not
// write the file (a protected frame on a FAT card mounts that way). Every
// writer of metadata, ingest, rename and transfer takes it off and puts it
// back here, so a protected photo never stays writable after a write.
#include <filesystem>
#include <functional>
#include <system_error>

#include <sys/types.h>

namespace lumora::platform {

// What a write changed and must undo. Move-only; relock_after_write undoes it.
struct WriteLockGuard {
  std::filesystem::path path;
  bool restore_mode = false; // the mode was changed and goes back to `mode`
  mode_t mode = 0;
};

// Whether the owner's write permission is cleared (the stand-in for Locked).
bool mode_is_locked(mode_t mode);

// Makes an existing locked file writable for one write, following links. A
// file that does not exist yet gives a guard that does nothing; a failure to
// change the mode is logged and the write goes ahead (and fails on its own).
WriteLockGuard unlock_for_write(const std::filesystem::path& path);

// Puts back the exact mode the file had; failures are logged at error level.
void relock_after_write(WriteLockGuard& guard);

// Unlocks the file for good: the owner's write bit is added. Answers whether it
// was locked; throws std::system_error.
bool set_file_unlocked(const std::filesystem::path& path);

// Tests only: replaces chmod for the helpers above (root ignores permission bits,
// so a refused change can only be injected). An empty function restores chmod.
using ChmodHook = std::function<int(const char* path, mode_t mode)>;
void set_chmod_hook_for_tests(ChmodHook hook);

} // namespace lumora::platform
