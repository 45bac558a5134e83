#pragma once
// The file operations of the browse screen: the check and the batch rename of
// photos in place, trashing them with the sidecars that go along, opening
// them in another application, and copy/move transfers with their cancel.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace lumora {

class CommandTable;

void register_file_ops(CommandTable& table);

namespace file_ops {
void register_rename(CommandTable& table);
void register_trash(CommandTable& table);
void register_open_in_app(CommandTable& table);
void register_transfer(CommandTable& table);

// The first problem with renaming each path to the name beside it, as the
// sentence shown under the name field; none when every name is usable.
// Touches no file but by listing the photos' folders, each once.
std::optional<std::string> rename_problem(const std::vector<std::string>& paths,
                                          const std::vector<std::string>& target_names);

// Tests only: handed to every transfer started afterwards as the engine's
// per-file hook (called once a file has passed the cancel check).
void set_transfer_file_hook_for_tests(std::function<void(std::size_t)> hook);

// Starts an installed application (desktop id) on files that passed the
// checks; tests put a stand-in here. An empty one restores the real launch.
using AppLauncher = std::function<void(const std::string& desktop_id,
                                       const std::vector<std::filesystem::path>& files)>;
void set_app_launcher_for_tests(AppLauncher launcher);

// The XMP sidecars that trashing these paths takes along (RAW photos only),
// sorted by bytes, without duplicates.
std::vector<std::filesystem::path> trash_sidecars(const std::vector<std::string>& paths);
} // namespace file_ops

} // namespace lumora
