#pragma once
// Paths the page names are user input: the one check every command and the
// window shell apply before they read or list one. The page reaches what the
// user chose and never the application's own data, state, cache or config.
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_scope.hpp"

namespace lumora {

// The folders this run adds to the scope: the mount points of the mounted
// drives and every folder the user opened (granted by the photo listing).
std::vector<std::filesystem::path> run_scope_roots();

// default_scope_roots(mounts); the data, log, cache and config folders; the
// derived-image folders the screens show: subject thumbnails, reference
// images and the catalog's preview store in the data folder, browse
// thumbnails, browse previews and edit previews in the cache folder. Once the
// preview store has been moved, whoever reads its place adds it to derived.
LocalFileScope default_local_file_scope(std::span<const std::filesystem::path> mounts = {});

// The local-file rule for what the page shows: reach_in_scope over scope, and
// when that leaves the path outside, again with run_scope_roots() added to
// scope, so a grid inside the fixed folders reads no mount table.
// Canonicalises: call it off the main thread.
ScopeAnswer reach_page_scope(const std::filesystem::path& path, LocalFileScope& scope);

// What a command does with the path.
enum class PageUse {
  Photo,  // reads an image to show, measure or derive from: anywhere but the own folders
  Folder, // lists a folder: anywhere but the own folders
  // Reads a file's content into the page: a file chosen in a dialog or dropped
  // on the window, or a file of one of the import's types inside the home
  // folder, a drive or an opened folder and inside no hidden folder.
  Import,
};

// Inside, Missing (nothing there, or a relative path), Outside or OwnFile,
// with the canonical path when the entry exists. Canonicalises: call it off
// the main thread.
ScopeAnswer page_reach(const std::filesystem::path& path, PageUse use,
                       std::initializer_list<std::string_view> types = {});

// Throws CommandError with a text for a person unless the page may use the
// path; a missing path passes, for the command to report in its own words.
void require_page_path(const std::filesystem::path& path, PageUse use,
                       std::initializer_list<std::string_view> types = {});

// What a command writes at a path the page names: a file it writes, replaces,
// moves or renames, or a folder it writes into, creates, moves or renames.
enum class PageTarget { File, Folder };

// Inside, or OwnFile when a write to the path would land at or inside the
// application's own data, state, cache or config folder, derived images
// included; real is where it would land (resolve_write_target), for a path
// that does not exist yet too. Canonicalises: call it off the main thread.
ScopeAnswer page_target_reach(const std::filesystem::path& path);

// Throws CommandError with a text for a person when a write to the path would
// land in the application's own folders. A target the application chose
// itself is not the page's and is not checked.
void require_page_target(const std::filesystem::path& path, PageTarget what);
void require_page_targets(std::span<const std::string> paths, PageTarget what);

// What an open dialog answered or a drop carried: the paths the user chose.
enum class ChosenAs { Files, Folders, Dropped };
void record_chosen_paths(std::span<const std::filesystem::path> paths, ChosenAs as);

} // namespace lumora
