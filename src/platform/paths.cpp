#include "platform/paths.hpp"

#include <cstdlib>
#include <string_view>

namespace lumora::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // The XDG rules ignore empty and relative values.
  if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> root(const char* xdg_var, std::string_view home_rel,
                                          std::string_view test_sub) {
  if (auto test_home = env_path("LUMORA_HOME")) return *test_home / test_sub / kIdentifier;
  if (auto xdg = env_path(xdg_var)) return *xdg / kIdentifier;
  if (auto home = env_path("HOME")) return *home / home_rel / kIdentifier;
  return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> data_dir() {
  return root("XDG_DATA_HOME", ".local/share", "data");
}
std::optional<std::filesystem::path> log_dir() {
  return root("XDG_STATE_HOME", ".local/state", "state");
}
std::optional<std::filesystem::path> cache_dir() {
  return root("XDG_CACHE_HOME", ".cache", "cache");
}
std::optional<std::filesystem::path> config_dir() {
  return root("XDG_CONFIG_HOME", ".config", "config");
}

std::optional<std::filesystem::path> native_log_path() {
  auto dir = log_dir();
  if (!dir) return std::nullopt;
  return *dir / "desktop.log";
}

} // namespace lumora::platform
