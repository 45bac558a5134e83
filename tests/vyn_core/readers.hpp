/*
 * Runs exiftool and exiv2 as child processes on a file and returns what they report in forms that
 * tests can compare directly. A non-zero exit is recorded as a test failure without stopping the
 * helper.
 */
#pragma once
// The two independent metadata readers the read-back tests compare against.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.hpp"

namespace vyn::testing {

inline const std::filesystem::path kExiftool = "/usr/bin/exiftool";
inline const std::filesystem::path kExiv2 = "/usr/bin/exiv2";

inline nlohmann::json exiftool(const std::filesystem::path& file,
                               std::vector<std::string> extra = {}) {
  // -G1 prefixes tags with their group and -a keeps duplicates, so a repeated tag is not hidden.
  std::vector<std::string> args = {"-j", "-G1", "-a"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file.string());
  auto r = lumora::platform::run_child(kExiftool, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The JSON is an array with one object per file, and one file was given.
  return nlohmann::json::parse(r.out).at(0);
}

// exiv2's key/value listing: key, then every value of that key in order.
inline std::map<std::string, std::vector<std::string>> exiv2(const std::filesystem::path& file) {
  auto r = lumora::platform::run_child(kExiv2, {"-q", "-PEIXkv", file.string()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::map<std::string, std::vector<std::string>> out;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t nl = r.out.find('\n', at);
    std::string line = r.out.substr(at, nl - at);
    at = nl == std::string::npos ? r.out.size() : nl + 1;
    std::size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    // Skips the run of spaces after the key; a key with nothing behind it gets an empty value.
    std::size_t v = line.find_first_not_of(' ', sp);
    out[line.substr(0, sp)].push_back(v == std::string::npos ? "" : line.substr(v));
  }
  return out;
}

} // namespace vyn::testing
