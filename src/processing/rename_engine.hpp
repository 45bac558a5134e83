#pragma once
// Renames photos in place under names the caller chose: the members of a
// RAW+JPEG pair keep one stem, no file already there is ever replaced, a change
// of letter case alone passes through a temporary name, the sidecar and voice
// memo follow, and the records keyed by the old path move to the new one.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "processing/transfer_result.hpp"

namespace lumora::processing {

// The error text when the name, read as a path, is unsafe ("unsafe path in
// target name: {}") or has no plain component ("empty target name: {}"); none when
// it is fine. "." split are ignored.
std::optional<std::string> check_target_name(const std::string& name);

struct FreeTarget {
  std::filesystem::path path;
  bool suffixed = false;
};
// The name in the folder when nothing is there, else the first free suffixed
// form; none when all 999 are taken.
std::optional<FreeTarget> free_target_path(const std::filesystem::path& folder,
                                           const std::string& name);

// Renames the source inside its folder to the target name (or the first free
// suffixed form of it, never replacing a file) with its Locked flag taken off
// for the rename and put back at the new path. Throws std::system_error.
std::filesystem::path rename_one(const std::filesystem::path& folder,
                                 const std::filesystem::path& source,
                                 const std::string& current_name, const std::string& target_name);

struct GroupMember {
  std::filesystem::path source;
  std::string target_name;
};
// Every member's target with the suffix after its stem is free in the folder:
// nothing is there, or it is the member's own source path.
bool group_targets_free(const std::vector<GroupMember>& members,
                        const std::filesystem::path& folder, const std::string& suffix);

// Throws std::runtime_error when the two lists differ in length; every
// other failure is reported per file. Finishes renames cut short first.
TransferResult rename_batch(db::DbPool& pool, const std::vector<std::string>& sources,
                            const std::vector<std::string>& target_names);

// Finishes the renames that a crash or kill cut short after the photo moved:
// its sidecar and voice memo are put beside it under its new name and its rows
// follow. Only those of photos in folder (or at or below it when below), or
// all when folder is none; renames still running are left alone.
void finish_interrupted_renames(db::DbPool& pool,
                                const std::optional<std::filesystem::path>& folder, bool below);

// Tests only: called at "photo-renamed" (before the companions move) and
// "companions-moved" (before the rows follow) of each renamed photo; an
// exception thrown here leaves the batch as a kill at that point would.
void set_rename_step_hook_for_tests(
    std::function<void(std::string_view step, const std::filesystem::path& source)> hook);

} // namespace lumora::processing
