#pragma once
// Which local paths the page may reach: folders served strictly inside, the
// application's own folders never, derived-image folders wherever they lie.
// Pure path rules; which folders fill the lists is the caller's business.
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace lumora {

// Descendant test by whole components, so "/home/al" does not contain "/home/alice".
bool path_strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root);
bool path_at_or_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The folders under which the front end may reach local files: the home
// folder and the mount points of removable and other drives (/media,
// /run/media, /mnt and the ones given).
std::vector<std::filesystem::path>
default_scope_roots(std::span<const std::filesystem::path> mounts = {});

// The canonical form of path (symbolic links resolved, "." and ".." gone) when
// it names an existing entry strictly inside one of roots, each root being
// canonicalised too; nothing otherwise, including for relative paths.
std::optional<std::filesystem::path> resolve_in_scope(const std::filesystem::path& path,
                                                      std::span<const std::filesystem::path> roots);

// Where a write to path lands: the canonical form of its nearest existing
// ancestor (links followed, a link to nothing followed to where it points, as
// a write through it would create that) with the rest of the path, which holds
// no link, put on lexically. A relative path is taken from the current folder,
// as the write would take it.
std::filesystem::path resolve_write_target(const std::filesystem::path& path);

// What the page may reach through the local-file scheme and the opener.
struct LocalFileScope {
  std::vector<std::filesystem::path> roots; // served strictly inside, but...
  std::vector<std::filesystem::path> own;   // ...never inside the application's own folders...
  // ...except inside these folders of derived images, served wherever they lie.
  std::vector<std::filesystem::path> derived;
};

enum class Reach {
  Inside,   // may be served
  Missing,  // nothing there (or a relative path)
  Outside,  // in no root and no derived folder
  OwnFile,  // the application's own data, state, cache or config
  NotMedia, // not a media type the screens show
};

struct ScopeAnswer {
  Reach reach = Reach::Missing;
  std::filesystem::path real; // the canonical path, when the entry exists
};

// Whether the canonical path is reachable: Inside when it lies at or inside a
// derived folder or strictly inside a root, and in no own folder, unless it
// lies in a derived folder that is itself inside that own folder (so a derived
// folder set to "/" opens none of them). Every folder of the scope is
// canonicalised; one that does not exist holds nothing.
ScopeAnswer reach_in_scope(const std::filesystem::path& path, const LocalFileScope& scope);

// Whether a canonical path below root passes through, or is, an entry whose
// name starts with "." (~/.ssh, ~/.config, ~/.netrc): keys and settings, not
// photos or imports.
bool path_has_hidden_part(const std::filesystem::path& real, const std::filesystem::path& root);

} // namespace lumora
