/*
 * Finds the extension by text alone, without splitting the path into components.
 */
#include "core/extension.hpp"

#include "core/text.hpp"

namespace lumora {

std::string extension_lower(std::string_view text) {
  std::string valid = lossy_utf8(text);
  auto dot = valid.rfind('.');
  // A final dot gives an empty extension: "photo." yields "".
  std::string ext = dot == std::string::npos ? valid : valid.substr(dot + 1);
  for (char& c : ext) {
    // Only ASCII letters change, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string extension_lower(const std::filesystem::path& path) {
  return extension_lower(std::string_view(path.native()));
}

} // namespace lumora
