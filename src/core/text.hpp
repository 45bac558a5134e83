#pragma once
// Text that must be valid UTF-8 (JSON output, error texts) made from bytes
// that may not be, such as file-system paths.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

bool is_valid_utf8(std::string_view bytes);

// How many leading bytes form valid UTF-8: the offset of the first fault, or
// the whole length when there is none.
std::size_t utf8_valid_prefix_length(std::string_view bytes);

// Replaces each maximal invalid sequence with U+FFFD, the way decoders that
// follow the Unicode recommendation do.
std::string lossy_utf8(std::string_view bytes);

// A JSON text as a strict reader takes it: each escape of a lone surrogate
// (\uD800-\uDFFF without its other half, as JSON.stringify writes a string cut
// through an emoji) becomes \uFFFD, and invalid UTF-8 becomes U+FFFD.
std::string well_formed_json_text(std::string_view text);

// The path's bytes as text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

// A–Z and a–z changed, every other byte kept: for extensions, tags and other
// names that are ASCII by definition.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// text without leading and trailing ASCII white space (space, \t, \n, \r, \f, \v).
std::string_view trim_ascii_white_space(std::string_view text);

// text without its leading and trailing characters of the Unicode White_Space
// property (U+FEFF is not one of them).
std::string_view trim_unicode_white_space(std::string_view text);

// text lower-cased by the full Unicode mappings of the root locale (one
// character may become several, as "İ" does); invalid UTF-8 becomes U+FFFD first.
std::string lower_case(std::string_view text);

// text decomposed by compatibility (NFKD) with every combining mark (general
// category M) dropped: "Élodie" becomes "Elodie", "ｆｉ" becomes "fi"; invalid
// UTF-8 becomes U+FFFD first.
std::string decompose_without_marks(std::string_view text);

// text for matching names however they were typed: lower-cased as above, then
// decompose_without_marks, so "Élodie", "ELODIE" and "ｅｌｏｄｉｅ" all fold
// to "elodie".
std::string fold_for_matching(std::string_view text);

// The Unicode Alphabetic property, and "numeric" as the general categories Nd,
// Nl and No (Unicode has no binary Numeric property).
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);

// The next code point of text at i, i moved past it; each maximal invalid
// sequence reads as one U+FFFD. i must be below text.size().
char32_t next_code_point(std::string_view text, std::size_t& i);

// A run of text between Unicode White_Space characters (the set of
// trim_unicode_white_space), as byte offsets: [begin, end).
struct WordSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
// Every maximal run of characters that are not White_Space, in order; invalid
// bytes belong to the run they stand in.
std::vector<WordSpan> unicode_words(std::string_view text);

} // namespace lumora
