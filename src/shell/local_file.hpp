#pragma once
// Local files and the web view: which URLs name a local path, and which
// paths the front end may load through the local-file scheme. Nothing here
// knows GTK, so the rules are tested on their own.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::shell {

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The path of a URL of the given scheme whose host is empty or "localhost",
// percent-escapes decoded; nothing for any other URL (another scheme or host,
// a relative path, a NUL byte). Query and fragment are not part of the path.
std::optional<std::filesystem::path> url_to_local_path(std::string_view url,
                                                       std::string_view scheme);

// The rule for files opened with the application: only "file:" URLs count.
inline std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
  return url_to_local_path(url, "file");
}

// "<scheme>://localhost" followed by the path with every byte outside the
// unreserved set and '/' escaped, so any path (spaces, '#', '%', non-UTF-8
// bytes) survives the round trip through url_to_local_path.
std::string local_path_url(const std::filesystem::path& path, std::string_view scheme);

// The folders under which the front end may load local files: the home
// folder, the data and cache folders, and the mount points of removable and
// other drives (/media, /run/media, /mnt and the ones given).
std::vector<std::filesystem::path>
default_scope_roots(std::span<const std::filesystem::path> mounts = {});

// The canonical form of path (symbolic links resolved, "." and ".." gone) when
// it names an existing entry strictly inside one of roots, each root being
// canonicalised too; nothing otherwise, including for relative paths.
std::optional<std::filesystem::path> resolve_in_scope(const std::filesystem::path& path,
                                                      std::span<const std::filesystem::path> roots);

// The MIME type served for a file name, by extension (case-insensitive);
// empty when the extension is not known.
std::string_view mime_type_for(const std::filesystem::path& path);

} // namespace lumora::shell
