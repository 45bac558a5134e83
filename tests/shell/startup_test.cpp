/*
 * Checks what must hold as the program starts: how an abort ends the process, when spell checking
 * gets switched on, and the exact text of the content security policy. The abort runs in a forked
 * child, so the test runner outlives it and can read the exit status. The spell checking tests
 * work on stored user defaults under a temporary home and read the captured log to tell a first
 * run from a later one. The policy and loopback tests share no state and compare returned values
 * only.
 */
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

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
    // Were the handler to return, abort() would still kill the child by SIGABRT, and WIFEXITED
    // below would be false.
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)); // the handler ended it, not the signal
  EXPECT_EQ(WEXITSTATUS(status), kAbortExitStatus);
  EXPECT_NE(WEXITSTATUS(status), 0);
}

// Shared by the checks for presence and for absence: if the logged wording changes, the first-run
// test fails, so the absence checks cannot go on passing unnoticed.
constexpr const char* kFirstRunLine = "WebKit continuous spell checking enabled (first run)";

TEST(ContinuousSpellChecking, IsSwitchedOnOnceOnTheFirstRun) {
  testing::TempHome home;
  {
    // This capture ends with the block, before `again` starts, so the second call is judged on its
    // own log lines.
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
  // A stored false differs from no stored value: the first run turns an absent setting on, but
  // this one must survive the call unchanged.
  platform::set_user_default_bool("WebContinuousSpellCheckingEnabled", false);
  testing::LogCapture log;
  EXPECT_FALSE(continuous_spell_checking());
  EXPECT_FALSE(log.contains(kFirstRunLine));
  EXPECT_EQ(platform::user_default_bool("WebContinuousSpellCheckingEnabled"), false);
}

// The whole text, so that any widening (a source, a directive, 'unsafe-eval')
// fails here. The product hosts are this build's (tests/CMakeLists.txt).
constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "img-src 'self' lumora-file: data: blob: " LUMORA_TEST_PHOTO_SOURCES "; "
    "media-src 'self' lumora-file: blob: " LUMORA_TEST_ASSET_SOURCES "; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; "
    "connect-src 'self' " LUMORA_TEST_CONNECT_SOURCES "; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "form-action 'none'";

TEST(ContentSecurityPolicy, IsExactlyTheSourcesTheFrontEndUses) {
  EXPECT_EQ(shell::content_security_policy(), kPolicy);
}

TEST(ContentSecurityPolicy, TheAutomationOriginJoinsImagesMediaAndConnectOnly) {
  EXPECT_EQ(shell::content_security_policy("http://127.0.0.1:8123"),
            "default-src 'self'; "
            "img-src 'self' lumora-file: data: blob: " LUMORA_TEST_PHOTO_SOURCES
            " http://127.0.0.1:8123; "
            "media-src 'self' lumora-file: blob: " LUMORA_TEST_ASSET_SOURCES
            " http://127.0.0.1:8123; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; "
            "connect-src 'self' " LUMORA_TEST_CONNECT_SOURCES " http://127.0.0.1:8123; "
            "object-src 'none'; "
            "base-uri 'none'; "
            "form-action 'none'");
}

// The empty first argument stands for no automation origin and leaves no stray space in the
// img-src or connect-src lists.
TEST(ContentSecurityPolicy, TheMediaOriginJoinsMediaOnly) {
  EXPECT_EQ(shell::content_security_policy("", "http://127.0.0.1:40123"),
            "default-src 'self'; "
            "img-src 'self' lumora-file: data: blob: " LUMORA_TEST_PHOTO_SOURCES "; "
            "media-src 'self' lumora-file: blob: " LUMORA_TEST_ASSET_SOURCES
            " http://127.0.0.1:40123; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; "
            "connect-src 'self' " LUMORA_TEST_CONNECT_SOURCES "; "
            "object-src 'none'; "
            "base-uri 'none'; "
            "form-action 'none'");
}

// The whole string must match: a lower-case host from the two accepted spellings, then a port from
// 1 to 65535 without a leading zero, and nothing after it. So 65535 passes, while 65536, 0 and
// 08123 are refused.
TEST(LoopbackOrigin, TakesOnlyHttpLoopbackWithAPort) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8123", true},
      {"http://localhost:8123", true},
      {"http://127.0.0.1:1", true},
      {"http://127.0.0.1:65535", true},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:08123", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:8123/", false},
      {"http://127.0.0.1:8123/path", false},
      {"http://127.0.0.1:8123 https://evil.example", false},
      {"http://127.0.0.1:8123;", false},
      {"http://127.0.0.1:8123; script-src *", false},
      {"http://127.0.0.1:12a", false},
      {"https://127.0.0.1:8123", false},
      {"http://127.0.0.2:8123", false},
      {"http://[::1]:8123", false},
      {"http://LOCALHOST:8123", false},
      {"http://localhost.evil.example:8123", false},
      {"http://user@127.0.0.1:8123", false},
      {"*", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    auto got = shell::loopback_origin(text);
    EXPECT_EQ(got.has_value(), ok);
    if (got) {
      // An accepted origin comes back exactly as given, with nothing normalised.
      EXPECT_EQ(*got, text);
    }
  }
}

} // namespace
} // namespace lumora
