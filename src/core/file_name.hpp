#pragma once
// Safe file-name components made from names people type or patterns build.
#include <string>
#include <string_view>

namespace lumora {

// "/", ":" and "\" become "-", control characters spaces; a run of two or more
// "-" and "." becomes one "-"; white space and leading or trailing "-" and "."
// are trimmed. May be empty: callers decide what an empty name means.
std::string sanitize_file_name(std::string_view text);

} // namespace lumora
