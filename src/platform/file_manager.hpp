#pragma once
// Showing a file or folder in the desktop's file manager.
#include <filesystem>

namespace lumora::platform {

// Asks the file manager to show path selected (FileManager1.ShowItems on the
// session bus); where no file manager answers that, opens the folder that
// holds path with its default application (never anything but a folder).
// Throws std::runtime_error for a relative path, and with the desktop's own
// text when neither works. Whether path exists is not checked.
void reveal_in_file_manager(const std::filesystem::path& path);

} // namespace lumora::platform
