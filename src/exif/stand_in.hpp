#pragma once
// ExifTool writes a photo through a stand-in: a hard link (or, where the file
// system has none, a copy) under a short private name beside it,
// ".vyn-et.{pid}.{n}{ext}". ExifTool's own temporary file is then named after
// the stand-in, so it stays within a file name's 255 bytes however long the
// photo's name is, and it carries the writer's pid, so the debris of a writer
// that was killed can be told from a running one's and swept. The photo itself
// stays whole until the written stand-in is renamed over it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "exif/exiftool.hpp"

namespace lumora::exif {

class StandIn {
public:
  // Throws std::runtime_error when the stand-in cannot be made.
  explicit StandIn(const std::filesystem::path& target);
  // An uncommitted stand-in, and ExifTool's temporary file of it, are removed.
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // The name to hand ExifTool.
  const std::filesystem::path& path() const { return path_; }
  // The file the stand-in replaces (a link's target).
  const std::filesystem::path& target() const { return target_; }

  // Puts the written stand-in in place of the target: synced, renamed over it,
  // folder synced. Nothing to do when ExifTool left it unwritten. Throws
  // std::runtime_error.
  void commit();

  // ExifTool's text with the stand-in named as the photo it stands in for.
  std::string own_text(std::string text) const;

private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  std::string shown_;
  bool done_ = false;
};

// One ExifTool write of target on a leased runner, through a stand-in:
// args_for gets whether minor errors are ignored and the file name to write.
// On status 0 the stand-in replaces the target; the texts name the target.
// Throws ExifToolError, or std::runtime_error when the stand-in cannot be made
// or put in place.
ExifToolOutput run_exiftool_write(
    const std::filesystem::path& program, const std::filesystem::path& target,
    const std::function<std::vector<std::string>(bool minor_errors, const std::string& file)>&
        args_for);

// The pid of a writer's temporary file: a stand-in (".vyn-et.{pid}.{n}{ext}"),
// ExifTool's temporary file of one ("…_exiftool_tmp") or a native writer's
// ".{name}.{pid}.{n}.vyn-tmp". None for any other name.
std::optional<pid_t> writer_temp_pid(std::string_view name);

// Removes the writers' temporary files in the folder that were left by
// processes that no longer run; those of running ones (this one included)
// stay. Each folder is looked at once per process, when a writer first
// touches it. Never fails.
void sweep_writer_debris(const std::filesystem::path& folder);

// Tests only: the folder is looked at again on its next touch.
void forget_swept_folders_for_tests();

// Tests only: stand-ins are copies, as on a file system without hard links.
void set_stand_in_copies_for_tests(bool copies);

} // namespace lumora::exif
