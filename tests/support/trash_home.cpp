/*
 * Points the home variables at a new temporary folder on the first call and returns the same path
 * on later ones.
 */
#include "trash_home.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace lumora::testing {

const std::filesystem::path& private_trash_home() {
  namespace fs = std::filesystem;
  static const fs::path home = [] {
    std::string tmpl = (fs::temp_directory_path() / "lumora-trash-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    ::setenv("HOME", tmpl.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(tmpl) / "data").c_str(), 1);
    return fs::path(tmpl);
  }();
  // Constructed after home and so destroyed before it, which keeps the path valid in the
  // destructor.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(home, ec);
    }
  } cleanup;
  return home;
}

} // namespace lumora::testing
