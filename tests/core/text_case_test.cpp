/*
 * Checks the helpers that lower-case, fold, classify and split Unicode text, with exact expected
 * output and with invalid bytes among the input. They differ in what they keep: lower_case leaves
 * marks in place, decompose_without_marks drops marks but keeps case, and fold_for_matching
 * removes both differences.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace lumora {
namespace {

// The result can differ in byte length from the text, so offsets don't carry over: İ takes two
// bytes in UTF-8, while i followed by U+0307 takes three.
TEST(LowerCase, FullMappingsOfTheRootLocale) {
  struct Case {
    std::string text;
    std::string lower;
  } cases[] = {
      {"First Name", "first name"},
      {"ÜNÏCÖDÉ", "ünïcödé"},
      {"İstanbul", "i\u0307stanbul"}, // one character becomes two
      {"ΟΔΟΣ ΣΑ", "οδος σα"},         // a final sigma where a word ends
      {"ẞ", "ß"},
      {"背番号 12", "背番号 12"},
      {"", ""},
      {"AB\xFF", "ab\uFFFD"}, // invalid bytes are replaced first
  };
  for (const Case& c : cases)
    EXPECT_EQ(lower_case(c.text), c.lower) << c.text;
  const std::string long_text(100000, 'A');
  EXPECT_EQ(lower_case(long_text), std::string(100000, 'a'));
}

// İ loses the dot that lower_case keeps, because the dot is a mark once the letter is decomposed.
// Ø has no decomposition in Unicode, so it is lower-cased but does not match o.
TEST(FoldForMatching, CaseWidthAndMarksFallAway) {
  struct Case {
    std::string text;
    std::string folded;
  } cases[] = {
      {"Élodie", "elodie"},
      {"ELODIE", "elodie"},
      {"\uFF45\uFF4C\uFF4F\uFF44\uFF49\uFF45", "elodie"}, // full-width letters
      {"İstanbul", "istanbul"},
      {"Björn Ångström", "bjorn angstrom"},
      {"ﬁnal", "final"}, // a ligature decomposes
      {"Øst", "øst"},    // a letter of its own, not a mark
      {"背番号 12", "背番号 12"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fold_for_matching(c.text), c.folded) << c.text;
}

TEST(DecomposeWithoutMarks, CompatibilityFormsWithoutMarksCaseKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"Élodie", "Elodie"},
      {"ﬁ ①", "fi 1"},
      {"A\u20DD", "A"},           // an enclosing mark
      {"\u0915\u0903", "\u0915"}, // a spacing mark
      {"Øst", "Øst"},
      {"AB\xFF", "AB\uFFFD"},
      {"", ""},
  };
  for (const auto& [text, out] : cases)
    EXPECT_EQ(decompose_without_marks(text), out) << text;
}

// The classes overlap: U+2160 and U+3007 are both alphabetic and numeric, so one answer doesn't
// rule out the other. A fraction such as U+00BD is numeric without being a digit.
TEST(CharacterClasses, AlphabeticAndNumeric) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool numeric;
  } cases[] = {
      {U'a', true, false},       {U'7', false, true},      {U'\u00AA', true, false},
      {U'\u00B2', false, true},  {U'\u2160', true, true}, // Ⅰ: a letter number
      {U'\u0663', false, true},  {U'\u00BD', false, true}, {U'\u3007', true, true},
      {U'\u0301', false, false}, {U'\'', false, false},    {U'#', false, false},
      {U'\uFFFD', false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << static_cast<unsigned>(c.c);
  }
}

TEST(UnicodeWords, RunsBetweenWhiteSpace) {
  // WordSpan holds byte offsets, with end just past the word, so end - begin is the length that
  // substr takes.
  const auto words = [](std::string_view text) {
    std::vector<std::string> out;
    for (const WordSpan& w : unicode_words(text))
      out.emplace_back(text.substr(w.begin, w.end - w.begin));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(words(" a  bc\t"), (V{"a", "bc"}));
  EXPECT_EQ(words("a\u0085b\u00A0c\u1680d\u2007e\u202Ff\u205Fg\u3000h"),
            (V{"a", "b", "c", "d", "e", "f", "g", "h"}));
  EXPECT_EQ(words("a\uFEFFb\u200Bc"), (V{"a\uFEFFb\u200Bc"}));  // not White_Space
  EXPECT_EQ(words("\xC2 \xC2\xA0x\xFF"), (V{"\xC2", "x\xFF"})); // a cut sequence is no space
  EXPECT_EQ(words(""), V{});
  EXPECT_EQ(words(" \n "), V{});

  // Holds sequences of one, two and four bytes and a stray FF. next_code_point moves i past what
  // it read, which ends the loop; the FF may use up one byte only, or the z would be lost.
  std::string_view mixed = "a\xC3\xA9\xF0\x9F\x98\x80\xFFz";
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < mixed.size();)
    points.push_back(next_code_point(mixed, i));
  EXPECT_EQ(points, (std::vector<char32_t>{U'a', U'\u00E9', U'\U0001F600', U'\uFFFD', U'z'}));
}

} // namespace
} // namespace lumora
