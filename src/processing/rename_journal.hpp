#pragma once
// What a rename in place is about to do to a photo's companions, written down
// before the photo moves and cleared once the companions and the stored rows
// have followed it. A rename cut short (a crash, a kill) leaves its entry, from
// which the next rename or listing of the folder finishes the job: the photo is
// found again by its file identity, which a rename keeps.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora::processing {

struct CompanionMove {
  std::string path;     // where the companion is before the rename
  bool by_name = false; // named after the photo's whole name ("A.JPG.xmp"), else its stem
  std::string tail;     // what follows that name or stem: ".xmp", ".WAV"
  bool memo = false;    // a voice memo, whose own rows follow it
};

struct PendingRename {
  std::string id;    // unique in the journal
  long pid = 0;      // the process that wrote it
  std::string photo; // the photo's path before the rename
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool sent = false; // the photo has a send history (its rename is recorded)
  std::vector<CompanionMove> companions;
};

// The journal of the database at db_path: a file beside it.
std::filesystem::path rename_journal_path(const std::filesystem::path& db_path);

// Adds the entry (its id and pid filled in here) and marks it as running in
// this process; answers the id. Throws std::exception when it cannot be written.
std::string journal_rename(const std::filesystem::path& journal, PendingRename entry);

// Removes the entry; a failure is logged.
void clear_journal_entry(const std::filesystem::path& journal, const std::string& id);

// The rename stopped without finishing (it threw): the entry stays in the
// journal but no longer counts as running, so a later rename finishes it.
void release_journal_entry(const std::string& id);

// The entries no running rename owns (their process ended, or it is this one
// and the entry is not running) whose photo was in `folder`, or at or below it
// when `below`; every such entry when folder is none.
std::vector<PendingRename> interrupted_renames(const std::filesystem::path& journal,
                                               const std::optional<std::filesystem::path>& folder,
                                               bool below);

} // namespace lumora::processing
