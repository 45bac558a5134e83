/*
 * Checks two ways of turning free text into a single file name, each with a table of inputs and
 * expected results. The first gives back an empty text when nothing usable is left and strips dots
 * and dashes from the ends. The second keeps such dots, so ".hidden" survives, and answers nullopt
 * when the text can't name a file.
 */
#include "core/file_name.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(SanitizeFileName, MapsCollapsesAndTrims) {
  // A run of dots, dashes and separators shrinks to one dash, yet a lone dot stays: "a..b" gives
  // "a-b", "a.b" is unchanged. Some literals are split because a following b or c would be read as
  // part of the hex escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Team 7 (Game 2)", "Team 7 (Game 2)"},
      {"a/b:c\\d", "a-b-c-d"},
      {"IMG..0001", "IMG-0001"},
      {"..hidden.", "hidden"},
      {"x - y", "x - y"},
      {"\tab\t", "ab"},
      {"", ""},
      {"-.-", ""},
      {"...", ""},
      {"/", ""},
      {"   ", ""},
      {"a.b", "a.b"},
      {"a..b", "a-b"},
      {"a-.b", "a-b"},
      {"a--b", "a-b"},
      {"a\nb\x7f"
       "c",
       "a b c"},
      {"a\xc2\x85"
       "b",
       "a b"},                                  // U+0085 is a control character
      {"\xe2\x80\x83name\xe3\x80\x80", "name"}, // Unicode spaces trimmed
      {" .name. ", "name"},
      {"Zoë/Åsa", "Zoë-Åsa"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(SanitizeReceivedName, KeepsOneComponentAndRefusesWhatNamesNoFile) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  using namespace std::string_view_literals;
  // Trimming comes before judging, so " .. " is refused like "..", while "../x.jpg" turns into the
  // single name "..-x.jpg". The sv suffix keeps NUL bytes in the text; a plain literal would end
  // at the first one.
  const Case cases[] = {
      {"Game 1/2", "Game 1-2"},
      {"../x.jpg", "..-x.jpg"},
      {"a:b\\c/d", "a-b-c-d"},
      {"  shot 1.jpg  ", "shot 1.jpg"},
      {"\u3000\tshot.jpg\u2003", "shot.jpg"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"Zürich-Süd", "Zürich-Süd"},
      {"..", std::nullopt},
      {" .. ", std::nullopt},
      {".", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"a.jpg\0"sv, std::nullopt},
      {"\0..\0/x"sv, std::nullopt},
      // Bidirectional controls go wherever they stand, before anything is judged.
      {"\u202Egpj.exe", "gpj.exe"},
      {"IMG\u202E\u2066_1\u2069\u202C.jpg", "IMG_1.jpg"},
      {"\u200E\u200Fa\u061C.jpg", "a.jpg"},
      {"\u202A\u202B\u202D shot.jpg", "shot.jpg"},
      {"\u202E..\u202C", std::nullopt},
      {"\u2067\u2068", std::nullopt},
      {"a\u202Fb\u2065\u2070", "a\u202Fb\u2065\u2070"}, // neighbours of the controls stay
      {"\u05D0\u05D1.jpg", "\u05D0\u05D1.jpg"},         // right-to-left letters stay
  };
  for (const Case& c : cases)
    EXPECT_EQ(sanitize_received_name(c.in), c.out) << '"' << c.in << '"';
}

} // namespace
} // namespace lumora
