#pragma once
// Per-test temporary folders. TempHome also points LUMORA_HOME at itself, so
// every folder the application resolves lands inside it.
#include <filesystem>
#include <string>

namespace lumora::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

class TempHome : public TempDir {
public:
  TempHome();
  ~TempHome();

private:
  std::string previous_;
  bool had_previous_ = false;
};

// Whole-file helpers for fixtures.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

} // namespace lumora::testing
