#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace lumora {
namespace {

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

} // namespace
} // namespace lumora
