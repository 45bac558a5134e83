#pragma once
// Local files and the web view: which URLs name a local path, and which
// paths the front end may load through the local-file scheme. Nothing here
// knows GTK, so the rules are tested on their own.
#include <cstdint>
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

// The local paths of a text/uri-list (RFC 2483: one URI a line, "#" lines are
// comments), in order; entries that name no local file are left out.
std::vector<std::filesystem::path> uri_list_paths(std::string_view uri_list);

// "<scheme>://localhost" followed by the path with every byte outside the
// unreserved set and '/' escaped, so any path (spaces, '#', '%', non-UTF-8
// bytes) survives the round trip through url_to_local_path.
std::string local_path_url(const std::filesystem::path& path, std::string_view scheme);

// The folders under which the front end may reach local files: the home
// folder and the mount points of removable and other drives (/media,
// /run/media, /mnt and the ones given).
std::vector<std::filesystem::path>
default_scope_roots(std::span<const std::filesystem::path> mounts = {});

// The folders this run adds to the scope: the mount points of the mounted
// drives and every folder the user opened (granted by the photo listing).
std::vector<std::filesystem::path> run_scope_roots();

// The canonical form of path (symbolic links resolved, "." and ".." gone) when
// it names an existing entry strictly inside one of roots, each root being
// canonicalised too; nothing otherwise, including for relative paths.
std::optional<std::filesystem::path> resolve_in_scope(const std::filesystem::path& path,
                                                      std::span<const std::filesystem::path> roots);

// What the page may reach through the local-file scheme and the opener.
struct LocalFileScope {
  std::vector<std::filesystem::path> roots; // served strictly inside, but...
  std::vector<std::filesystem::path> own;   // ...never inside the application's own folders...
  // ...except inside these folders of derived images, served wherever they lie.
  std::vector<std::filesystem::path> derived;
};

// default_scope_roots(mounts); the data, log, cache and config folders; the
// derived-image folders the screens show: subject thumbnails, reference
// images and the catalog's preview store in the data folder, browse
// thumbnails, browse previews and edit previews in the cache folder. Once the
// preview store has been moved, whoever reads its place adds it to derived.
LocalFileScope default_local_file_scope(std::span<const std::filesystem::path> mounts = {});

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

// reach_in_scope, then NotMedia unless the canonical name has a media type
// the screens show (local_media_type).
ScopeAnswer reach_local_file(const std::filesystem::path& path, const LocalFileScope& scope);

// The MIME type served for a file name, by extension (case-insensitive);
// empty when the extension is not known.
std::string_view mime_type_for(const std::filesystem::path& path);

// mime_type_for when that is an image, video, audio or PDF type; empty for
// anything else (pages, scripts, fonts, text, unknown extensions).
std::string_view local_media_type(const std::filesystem::path& path);

// What a "Range" request header asks of a file of size bytes. One range
// "bytes=a-b", "bytes=a-" or "bytes=-n" is served; an absent, malformed or
// multi-range header is answered with the whole file, as HTTP allows.
struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0; // both inclusive, inside the file, for Partial
  std::uint64_t last = 0;
};
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

} // namespace lumora::shell
