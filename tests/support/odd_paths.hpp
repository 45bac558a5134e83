#pragma once
// Things that can sit where a user's file should be, made in a test's folder:
// every command that takes a user path answers each of them with a clear error.
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::testing {

struct OddPath {
  std::string name;   // for the test's output
  std::filesystem::path path;
  std::string error;  // a part of the expected error text
};

// A FIFO with no writer, a character device, a folder named like a photo, a
// link to a device, a dangling link, and (with_huge) a sparse file of 3 GiB
// without a line break. Each is named with extension (".jpg", ".csv").
std::vector<OddPath> make_odd_paths(const std::filesystem::path& dir, const std::string& extension,
                                    bool with_huge = true);

} // namespace lumora::testing
