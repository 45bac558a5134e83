#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace lumora {
namespace {

const std::string kR = "\xEF\xBF\xBD"; // U+FFFD

struct LossyCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequenceOnce) {
  // A cut-off sequence that began correctly becomes one mark: E2 82 before z gives one. A byte
  // that cannot continue what came before gets its own: C0 never starts a character, so C0 AF
  // gives two, and E0 may not be followed by 80, so E0 80 80 gives three. The literal after \xFF
  // is split because b is a hex digit and would be read as part of the escape.
  const LossyCase cases[] = {
      {"ascii", "abc", "abc"},
      {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone 0xFF",
       "a\xFF"
       "b",
       "a" + kR + "b"},
      {"lone continuation", "\x80", kR},
      {"truncated two-byte at end", "a\xC3", "a" + kR},
      {"truncated three-byte", "\xE2\x82z", kR + "z"},
      {"truncated four-byte", "\xF0\x9F\x98", kR},
      {"overlong two-byte", "\xC0\xAF", kR + kR},
      {"overlong three-byte", "\xE0\x80\x80", kR + kR + kR},
      {"surrogate", "\xED\xA0\x80", kR + kR + kR},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kR + kR + kR + kR},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.what;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.what;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in))) << c.what;
  }
}

TEST(WellFormedJsonText, LoneSurrogatesBecomeTheReplacementCharacter) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"a pair stays", R"({"n":"\ud83d\ude00"})", R"({"n":"\ud83d\ude00"})"},
      {"upper-case pair stays", R"(["\uD83D\uDE00"])", R"(["\uD83D\uDE00"])"},
      {"high half at the end", R"({"n":"Ana \ud83d"})", R"({"n":"Ana \ufffd"})"},
      {"low half alone", R"(["\ude00x"])", R"(["\ufffdx"])"},
      {"two high halves", R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
      {"high half before another escape", R"(["\ud83d\n"])", R"(["\ufffd\n"])"},
      {"lone half in a key", R"({"\udc00":1})", R"({"\ufffd":1})"},
      {"an escaped backslash before u", R"(["\\ud83d"])", R"(["\\ud83d"])"},
      {"other escapes stay", R"(["\u00e9\"\\\/"])", R"(["\u00e9\"\\\/"])"},
      {"a broken escape is left for the reader", R"(["\u12"])", R"(["\u12"])"},
      {"raw invalid UTF-8", "[\"a\xFF\"]", "[\"a" + kR + "\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(well_formed_json_text(c.in), c.out) << c.what;
  }
  // The parser rejects a lone surrogate escape, so this text can be parsed only after the repair.
  const auto parsed = nlohmann::json::parse(well_formed_json_text(R"({"name":"Ana \ud83d"})"));
  EXPECT_EQ(parsed["name"], "Ana " + kR);
}

TEST(IsValidUtf8, EdgesOfEachSequenceLength) {
  // Neighbouring values on both sides of each limit: E0 9F fails where E0 A0 passes, ED BF fails
  // where ED 9F passes, and F0 8F fails where F0 90 passes. The NUL case gives its length, since a
  // string built from the bare literal would end after a.
  const struct {
    const char* what;
    std::string in;
    bool valid;
  } cases[] = {
      {"U+007F", "\x7F", true},
      {"U+0080", "\xC2\x80", true},
      {"C1 lead (overlong U+007F)", "\xC1\xBF", false},
      {"U+07FF", "\xDF\xBF", true},
      {"U+0800", "\xE0\xA0\x80", true},
      {"overlong U+07FF", "\xE0\x9F\xBF", false},
      {"U+D7FF", "\xED\x9F\xBF", true},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"U+E000", "\xEE\x80\x80", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"U+10000", "\xF0\x90\x80\x80", true},
      {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", false},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"continuation replaced by ASCII",
       "\xE2\x82"
       "A",
       false},
      {"embedded NUL", std::string("a\0b", 3), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.what;
}

TEST(LossyUtf8, PathTextKeepsValidPathsAsTheyAre) {
  EXPECT_EQ(path_text("/media/u/NIKON D850/DCIM"), "/media/u/NIKON D850/DCIM");
  // Only the bad byte is replaced; the text around it stays, but the result no longer names the
  // same file.
  EXPECT_EQ(path_text(std::string("/tmp/bad\xFFname")), "/tmp/bad" + kR + "name");
}

} // namespace
} // namespace lumora
