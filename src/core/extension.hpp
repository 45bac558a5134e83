#pragma once
// The lower-cased text after the last dot of a path, used by every file-type test.
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora {

// The text after the last "." of the whole text (the whole text when there is
// none), ASCII letters lower-cased; invalid UTF-8 becomes U+FFFD first.
// "/a/b.psd/file" therefore gives "psd/file", and a bare "JPG" gives "jpg".
std::string extension_lower(std::string_view text);
std::string extension_lower(const std::filesystem::path& path);
inline std::string extension_lower(const std::string& text) {
  return extension_lower(std::string_view(text));
}
inline std::string extension_lower(const char* text) {
  return extension_lower(std::string_view(text));
}

} // namespace lumora
