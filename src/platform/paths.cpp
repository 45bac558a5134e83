#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace lumora::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // The XDG rules ignore empty and relative values.
  if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

// The user's account entry through the reentrant lookup: commands and the
// server's workers ask at once, and getpwuid's shared buffer hands them parts
// of other accounts' lines. f reads the entry; its answer is copied out.
template <typename F> auto with_account_entry(F f) -> decltype(f(std::declval<const passwd&>())) {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd entry{};
  passwd* pw = nullptr;
  int err = 0;
  while ((err = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &pw)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (err != 0 || pw == nullptr) return std::nullopt;
  return f(*pw);
}

// HOME, else (when account_fallback) the home folder of the user's account entry.
std::optional<std::filesystem::path> home_dir(bool account_fallback) {
  if (auto home = env_path("HOME")) return home;
  if (!account_fallback) return std::nullopt;
  return with_account_entry([](const passwd& pw) -> std::optional<std::filesystem::path> {
    if (pw.pw_dir && pw.pw_dir[0] == '/') return std::filesystem::path(pw.pw_dir);
    return std::nullopt;
  });
}

std::optional<std::filesystem::path> root(const char* xdg_var, std::string_view home_rel,
                                          std::string_view test_sub,
                                          bool account_fallback = true) {
  if (auto test_home = env_path("LUMORA_HOME")) return *test_home / test_sub / kIdentifier;
  if (auto xdg = env_path(xdg_var)) return *xdg / kIdentifier;
  if (auto home = home_dir(account_fallback)) return *home / home_rel / kIdentifier;
  return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> data_dir() {
  return root("XDG_DATA_HOME", ".local/share", "data");
}
// The log has no file at all when HOME is unset: it then logs to standard error only.
std::optional<std::filesystem::path> log_dir() {
  return root("XDG_STATE_HOME", ".local/state", "state", false);
}
std::optional<std::filesystem::path> cache_dir() {
  return root("XDG_CACHE_HOME", ".cache", "cache");
}
std::optional<std::filesystem::path> config_dir() {
  return root("XDG_CONFIG_HOME", ".config", "config");
}

std::optional<std::filesystem::path> home_folder() { return home_dir(true); }

std::optional<std::filesystem::path> native_log_path() {
  auto dir = log_dir();
  if (!dir) return std::nullopt;
  return *dir / "desktop.log";
}

std::optional<std::string> account_name() {
  auto name = with_account_entry([](const passwd& pw) -> std::optional<std::string> {
    if (pw.pw_name && *pw.pw_name) return std::string(pw.pw_name);
    return std::nullopt;
  });
  if (name) return name;
  if (const char* u = std::getenv("USER"); u && *u) return std::string(u);
  return std::nullopt;
}

} // namespace lumora::platform
