#pragma once
// The folders the user opened for this run: the page may show the media files
// inside them wherever they lie (a second disk on /srv), until the app quits.
// And the files the user chose in an open dialog or dropped on the window: the
// page may read those whatever their type.
#include <filesystem>
#include <vector>

namespace lumora {

// Adds an absolute folder; relative paths and repeats are ignored.
void grant_folder(const std::filesystem::path& folder);

// The granted folders, in the order they were first granted.
std::vector<std::filesystem::path> granted_folders();

// Adds an absolute file the user chose; relative paths and repeats are ignored.
void grant_file(const std::filesystem::path& file);

// The chosen files, in the order they were first chosen.
std::vector<std::filesystem::path> granted_files();

// Forgets every grant of folders and files (tests).
void clear_granted_folders();

} // namespace lumora
