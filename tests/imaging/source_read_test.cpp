// The whole-file read under every decoder: the bytes it hands back are the
// file's, exactly as many as a read to the end gives, whatever the file's
// recorded size said (kernel files say 0 or a page and hold something else),
// and a file over the ceiling is refused however it got there.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/source_file.hpp"
#include "temp_home.hpp"

namespace lumora::imaging::detail {
namespace {

namespace fs = std::filesystem;

std::string read_to_end(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + 7) % 251 + 1); // never 0: a zeroed tail shows
  return s;
}

struct Case {
  std::string name;
  std::optional<std::size_t> written; // a file of this many bytes; else `path`
  fs::path path;
  std::uint64_t max_bytes;
  bool too_large;
};

TEST(SourceRead, GivesTheFileBytesAndRefusesPastTheCeiling) {
  const testing::TempDir dir;
  // /proc files record size 0 and hold more; sysfs attributes record a page and hold less.
  const fs::path proc = "/proc/self/cmdline";
  const fs::path sys = "/sys/devices/system/cpu/online";
  const std::vector<Case> cases = {
      {"empty", 0, {}, 1 << 20, false},
      {"one byte", 1, {}, 1 << 20, false},
      {"one growth step", 65536, {}, 1 << 20, false},
      {"past a growth step", 65537, {}, 1 << 20, false},
      {"several pages", 300001, {}, 1 << 20, false},
      {"exactly the ceiling", 4096, {}, 4096, false},
      {"one past the ceiling", 4097, {}, 4096, true},
      {"recorded empty, holds bytes", std::nullopt, proc, 1 << 20, false},
      {"recorded empty, grows past the ceiling", std::nullopt, proc, 4, true},
      {"recorded a page, holds less", std::nullopt, sys, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = c.path;
    std::string expected;
    if (c.written) {
      path = dir / (c.name + ".bin");
      expected = pattern(*c.written);
      testing::write_file(path, expected);
    } else {
      if (!fs::exists(path)) {
        ADD_FAILURE() << path << " is missing on this machine";
        continue;
      }
      expected = read_to_end(path);
      ASSERT_FALSE(expected.empty());
    }
    if (c.too_large) {
      try {
        read_user_bytes(path, c.max_bytes);
        ADD_FAILURE() << "read a file past the ceiling";
      } catch (const UserFileError& e) {
        EXPECT_EQ(e.kind(), UserFileError::Kind::TooLarge);
        EXPECT_EQ(std::string(e.what()),
                  "the file is larger than " + size_text(c.max_bytes));
      }
      continue;
    }
    const FileBytes got = read_user_bytes(path, c.max_bytes);
    ASSERT_EQ(got.size(), expected.size());
    const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(),
                                      [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
    EXPECT_EQ(differ.first, got.end()) << "first wrong byte at " << (differ.first - got.begin());
  }
}

} // namespace
} // namespace lumora::imaging::detail
