#pragma once
// Text that must be valid UTF-8 (JSON output, error texts) made from bytes
// that may not be, such as file-system paths.
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid sequence with U+FFFD, the way decoders that
// follow the Unicode recommendation do.
std::string lossy_utf8(std::string_view bytes);

// The path's bytes as text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

} // namespace lumora
