#pragma once
// The file work under an ingest: a copy is written whole to a hidden pending file
// beside its destination, synced, and only then given its name, so a killed run
// leaves pending files (removed by a later run) and never a torn photo.
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <sys/types.h>

#include "core/fd.hpp"
#include "processing/rename_place.hpp"

namespace lumora::processing {

// ".{name}.{pid}.{n}.part" beside the destination (n from a process-wide
// counter), created exclusively with mode 0600. Throws std::system_error.
struct PendingFile {
  std::filesystem::path path;
  UniqueFd fd;
};
PendingFile create_pending_file(const std::filesystem::path& destination);

struct Placed {
  std::filesystem::path path;
  // The file is in place, but the folder sync failed: its name may not
  // survive a power cut.
  std::error_code folder_sync;
};

// Who syncs the folder after a placement: each placement its own, or the
// caller once for a batch, before it reports the batch done.
enum class FolderSync { Each, Caller };

// A card file's mode without execute bits: FAT cards show 0755 or 0777 on all.
mode_t copy_mode(mode_t card_mode);

// Copies the source whole into a pending file with copy_mode of the source's
// mode and the source's access and modification times, synced, then placed
// under the first free name of the rule. No pending file stays on a failure.
// Throws std::system_error (ENOSPC, EDQUOT included).
Placed copy_into_place(const std::filesystem::path& source, const NameRule& names,
                       FolderSync folder = FolderSync::Each);

// copy_into_place in two halves, for a caller that syncs many copies at once
// (SyncBatch) between them. The first copies the source whole, with its mode
// and times, into a pending file beside the rule's first name; nothing is
// synced and no pending file stays on a failure. The second names a synced
// pending file under the first free name of the rule, or removes it when
// that fails. Both throw std::system_error.
PendingFile copy_to_pending(const std::filesystem::path& source, const NameRule& names);
std::filesystem::path place_pending(const std::filesystem::path& pending, const NameRule& names);

// The same for bytes held in memory; the times of `times` when given, else now.
Placed write_into_place(std::string_view bytes, mode_t mode,
                        const std::filesystem::path& destination, const NameRule& names,
                        const struct stat* times = nullptr, FolderSync folder = FolderSync::Each);

// Copies the source over the target (a sidecar or voice memo that goes with a
// copy) with the source's times, synced with its folder. Throws std::system_error.
void copy_replacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Gives the file the access and modification times of `times`. Throws std::system_error.
void set_file_times(const std::filesystem::path& file, const struct stat& times);

// Asks the kernel to start reading the head of a file that is copied next,
// so its read overlaps the sync of the one before. Only a hint; never fails.
void prefetch_file(const std::filesystem::path& source);

// Everything from one open file into another, from their current offsets.
// Throws std::system_error naming the source (read) or the target (write).
void copy_file_contents(int from, int to, const std::filesystem::path& source,
                        const std::filesystem::path& target);

// The whole file. Throws std::system_error.
std::string read_whole_file(const std::filesystem::path& path);

// Removes the pending files in the folder left by processes that no longer run;
// those of running ones (this one included) stay. Never fails.
void remove_dead_run_debris(const std::filesystem::path& folder);

} // namespace lumora::processing
