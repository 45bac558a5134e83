#include <gtest/gtest.h>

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

TEST(LossyUtf8, PathTextKeepsValidPathsAsTheyAre) {
  EXPECT_EQ(path_text("/media/u/NIKON D850/DCIM"), "/media/u/NIKON D850/DCIM");
  EXPECT_EQ(path_text(std::string("/tmp/bad\xFFname")), "/tmp/bad" + kR + "name");
}

} // namespace
} // namespace lumora
