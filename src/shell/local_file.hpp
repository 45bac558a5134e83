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

#include "core/file_scope.hpp"
#include "core/media_types.hpp"
#include "lib/page_files.hpp"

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

// The file URIs of the text/uri-list a page script put on a drag. WebKit reads
// a script's list as one URL, whose parser drops the line breaks and runs the
// URIs together; the page escapes every ':' of a path, so each "file://" starts
// a URI. Empty unless every piece is a local file URL with no bare ':'.
std::vector<std::string> page_drag_file_uris(std::string_view data);

// "<scheme>://localhost" followed by the path with every byte outside the
// unreserved set and '/' escaped, so any path (spaces, '#', '%', non-UTF-8
// bytes) survives the round trip through url_to_local_path.
std::string local_path_url(const std::filesystem::path& path, std::string_view scheme);

// The scope rules live in the core, where the commands apply them too.
using lumora::default_local_file_scope;
using lumora::default_scope_roots;
using lumora::LocalFileScope;
using lumora::Reach;
using lumora::reach_in_scope;
using lumora::resolve_in_scope;
using lumora::run_scope_roots;
using lumora::ScopeAnswer;

// reach_in_scope, then NotMedia unless the canonical name has a media type
// the screens show (local_media_type).
ScopeAnswer reach_local_file(const std::filesystem::path& path, const LocalFileScope& scope);

// Media types and byte ranges are the core's, which the media route shares.
using lumora::ByteRange;
using lumora::local_media_type;
using lumora::mime_type_for;
using lumora::parse_byte_range;

} // namespace lumora::shell
