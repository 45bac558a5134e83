/*
 * Creates a uniquely named folder for a test and removes it afterwards. The base constructor makes
 * the folder before the derived one puts its path in LUMORA_HOME, and destruction runs the other
 * way round, so the variable is restored before the folder goes.
 */
#include "temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumora::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer,
  // and path_ can be set only afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec, so no filesystem_error leaves the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() {
  if (const char* v = std::getenv("LUMORA_HOME")) {
    previous_ = v;
    had_previous_ = true;
  }
  setenv("LUMORA_HOME", path().c_str(), 1);
}

TempHome::~TempHome() {
  if (had_previous_) setenv("LUMORA_HOME", previous_.c_str(), 1);
  else unsetenv("LUMORA_HOME");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

} // namespace lumora::testing
