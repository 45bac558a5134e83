#pragma once
// Byte-level text rules the metadata writers share with the application.
#include <cstddef>
#include <string_view>

namespace vyn {

bool is_valid_utf8(std::string_view bytes);

// How many leading bytes form valid UTF-8: the offset of the first fault, or
// the whole length when there is none.
std::size_t utf8_valid_prefix_length(std::string_view bytes);

// Length of the valid sequence starting at bytes[i], or 0 with *bad set to
// how many bytes form the maximal invalid prefix (at least 1).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i, std::size_t* bad);

// text without its leading and trailing characters of the Unicode White_Space
// property (U+FEFF is not one of them).
std::string_view trim_unicode_white_space(std::string_view text);

// Whether text consists only of Unicode White_Space characters (or nothing).
bool is_unicode_white_space(std::string_view text);

} // namespace vyn
