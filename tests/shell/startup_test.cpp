#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/run.hpp"
#include "log_capture.hpp"
#include "platform/paths.hpp"
#include "platform/user_defaults.hpp"
#include "shell/config.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

TEST(ExitOnAbort, EndsAtOnceWithAFailureStatus) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGABRT, exit_on_abort);
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)); // the handler ended it, not the signal
  EXPECT_EQ(WEXITSTATUS(status), kAbortExitStatus);
  EXPECT_NE(WEXITSTATUS(status), 0);
}

constexpr const char* kFirstRunLine = "WebKit continuous spell checking enabled (first run)";

TEST(ContinuousSpellChecking, IsSwitchedOnOnceOnTheFirstRun) {
  testing::TempHome home;
  {
    testing::LogCapture log;
    EXPECT_TRUE(continuous_spell_checking());
    EXPECT_TRUE(log.contains(kFirstRunLine));
  }
  EXPECT_EQ(platform::user_default_bool("WebContinuousSpellCheckingEnabled"), true);
  testing::LogCapture again;
  EXPECT_TRUE(continuous_spell_checking());
  EXPECT_FALSE(again.contains(kFirstRunLine));
}

TEST(ContinuousSpellChecking, KeepsAUsersOff) {
  testing::TempHome home;
  platform::set_user_default_bool("WebContinuousSpellCheckingEnabled", false);
  testing::LogCapture log;
  EXPECT_FALSE(continuous_spell_checking());
  EXPECT_FALSE(log.contains(kFirstRunLine));
  EXPECT_EQ(platform::user_default_bool("WebContinuousSpellCheckingEnabled"), false);
}

TEST(ContentSecurityPolicy, NamesEverySourceTheFrontEndMayUse) {
  const std::string csp = shell::content_security_policy();
  for (const char* directive :
       {"default-src 'self'", "script-src 'self';", "style-src 'self' 'unsafe-inline'",
        "img-src 'self' lumora-file: data: blob: https://",
        "media-src 'self' lumora-file: blob: https://", "connect-src 'self' lumora-file: https://"})
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

} // namespace
} // namespace lumora
