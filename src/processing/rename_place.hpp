#pragma once
// Putting a file under a name without ever replacing one that is already
// there: each candidate name of a caller's naming rule is tried in turn with an
// exclusive rename, so two writers racing for one name both keep their files.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumora::processing {

// The clash-free names stop at the 999th letter suffix ("ALK").
inline constexpr unsigned kMaxNameSuffix = 999;

// n written in bijective base 26 with A to Z: 1 "A", 26 "Z", 27 "AA", 999 "ALK".
std::string letter_suffix(unsigned n);

// A name split at its last "."; a name without one, or whose only "." leads
// it (".hidden"), is all stem with an empty extension.
struct NameSplit {
  std::string stem;
  std::string extension; // from the "." on
};
NameSplit split_file_name(std::string_view name);

// stem + letter_suffix(n) + extension; n = 0 gives the name itself.
std::string suffixed_name(std::string_view name, unsigned n);

// The candidate path of each attempt (0, 1, ...), none once the rule has no
// more names.
using NameRule = std::function<std::optional<std::filesystem::path>(unsigned attempt)>;

// The name in the folder, then its suffixed forms 1 to 999.
NameRule suffixed_names(std::filesystem::path folder, std::string name);

// Renames `from` to the first candidate of the rule that is free and returns
// it. Where the file system has no exclusive rename it links then unlinks;
// where it refuses links too, it checks then renames (the one form that can
// race). Throws std::system_error: EEXIST once every candidate is taken (the
// text names the first candidate), else the rename's own error (EXDEV when
// `from` is on another file system).
std::filesystem::path place_without_replacing(const std::filesystem::path& from,
                                              const NameRule& names);

// Tests only: stand-ins for the exclusive rename and for link, returning 0 or
// -1 with errno set, since a file system without them is hard to come by. Empty
// members keep the system calls.
struct PlacementHooks {
  std::function<int(const char* from, const char* to)> exclusive_rename;
  std::function<int(const char* from, const char* to)> link;
};
void set_placement_hooks_for_tests(PlacementHooks hooks);

// The folder's entries made durable; the failure, if any.
std::error_code sync_folder(const std::filesystem::path& folder);

} // namespace lumora::processing
