#pragma once
// Whether the files of a folder can be deleted: not on a read-only mount (a
// write-protected card mounts that way) nor in a folder the user may not change.
#include <filesystem>
#include <functional>

namespace lumora::platform {

// False only when the folder is known to refuse deletes; a folder that cannot
// be checked (gone, say) answers true and its files fail on their own.
bool folder_allows_removal(const std::filesystem::path& folder);

// Tests only: answers in place of the check, since root deletes almost anything
// and a refusal can only be injected. An empty function restores the check.
using RemovalCheckHook = std::function<bool(const std::filesystem::path& folder)>;
void set_removal_check_hook_for_tests(RemovalCheckHook hook);

} // namespace lumora::platform
