/*
 * Checks how the per-user folders are worked out: LUMORA_HOME comes first, then an absolute XDG
 * variable, then HOME, then the home folder of the account entry. Each test clears the variables
 * that would outrank the one it is about, since the process environment is shared by all of them.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumora::platform {
namespace {

// Unsets an environment variable for the life of the object.
class Unset {
public:
  explicit Unset(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
    unsetenv(name);
  }
  ~Unset() {
    if (!saved_.empty()) setenv(name_, saved_.c_str(), 1);
  }

private:
  const char* name_;
  std::string saved_;
};

TEST(Paths, WithoutHomeTheAccountHomeNamesTheDataFolder) {
  Unset a("LUMORA_HOME"), b("HOME"), c("XDG_DATA_HOME"), d("XDG_STATE_HOME");
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(data_dir(), std::filesystem::path(pw->pw_dir) / ".local/share/com.lumora.local");
  // Unlike the data folder, the log paths do not fall back on the account entry.
  EXPECT_EQ(log_dir(), std::nullopt);
  EXPECT_EQ(native_log_path(), std::nullopt);
}

TEST(Paths, XdgAndTestRoots) {
  Unset a("LUMORA_HOME");
  setenv("XDG_CACHE_HOME", "/tmp/xdg-cache", 1);
  EXPECT_EQ(cache_dir(), std::filesystem::path("/tmp/xdg-cache/com.lumora.local"));
  // A relative XDG path is passed over and HOME decides.
  setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(cache_dir(), std::filesystem::path("/home/someone/.cache/com.lumora.local"));
  unsetenv("XDG_CACHE_HOME");
  // HOME is still set here, so these paths show that LUMORA_HOME outranks it.
  setenv("LUMORA_HOME", "/tmp/t", 1);
  EXPECT_EQ(config_dir(), std::filesystem::path("/tmp/t/config/com.lumora.local"));
  EXPECT_EQ(native_log_path(), std::filesystem::path("/tmp/t/state/com.lumora.local/desktop.log"));
  unsetenv("LUMORA_HOME");
}

} // namespace
} // namespace lumora::platform
