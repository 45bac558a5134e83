#pragma once
// The folders the user opened for this run: the page may show the media files
// inside them wherever they lie (a second disk on /srv), until the app quits.
#include <filesystem>
#include <vector>

namespace lumora {

// Adds an absolute folder; relative paths and repeats are ignored.
void grant_folder(const std::filesystem::path& folder);

// The granted folders, in the order they were first granted.
std::vector<std::filesystem::path> granted_folders();

// Forgets every grant (tests).
void clear_granted_folders();

} // namespace lumora
