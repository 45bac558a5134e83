/*
 * Calls the logging and name-listing commands through the harness and checks the answer together
 * with its effect. For logging, the effect is the line found in the captured log; for the names,
 * it is agreement with a command table the test builds itself. The text-cutting function is also
 * called directly, at the exact byte where a character would be split.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "command_harness.hpp"
#include "commands/command_names.hpp"
#include "commands/native_log.hpp"
#include "commands/register_all.hpp"
#include "log_capture.hpp"

namespace lumora {
namespace {

using testing::Harness;
using testing::LogCapture;

struct PageLine {
  std::string args;
  bool ok;
  std::string answer_or_line; // the error text, or what the log line must hold
};

TEST(NativeLogAppend, WritesThePageLineAtItsLevel) {
  LogCapture capture;
  Harness h(register_native_log);
  // All ASCII, so bytes and characters count alike: 100 bytes too many, of which the log must keep
  // exactly kPageLogMaxBytes before the ellipsis.
  const std::string long_text(kPageLogMaxBytes + 100, 'x');
  // A newline stays but the next line is indented by four spaces, so it cannot pass for a new
  // entry. A carriage return and an escape each turn into one space: "b", escape, "[31m" is logged
  // as "b [31m".
  const PageLine cases[] = {
      {R"({"level":"error","message":"Automatic backup failed: disk full"})", true,
       "ERROR lumora_local_lib::ui] Automatic backup failed: disk full\n"},
      {R"({"level":"warn","message":"Focus check: faces not scored"})", true,
       "WARN  lumora_local_lib::ui] Focus check: faces not scored\n"},
      {R"({"level":"info","message":"two\nlines"})", true,
       "INFO  lumora_local_lib::ui] two\n    lines\n"},
      // A carriage return or escape cannot forge a line or colour the log.
      {R"({"level":"error","message":"a\r[2026 ERROR x] b\u001b[31m"})", true,
       "ERROR lumora_local_lib::ui] a [2026 ERROR x] b [31m\n"},
      {R"({"level":"error","message":")" + long_text + R"("})", true,
       std::string(kPageLogMaxBytes, 'x') + "…\n"},
      {R"({"level":"debug","message":"m"})", false,
       "Unknown log level \"debug\" — use error, warn or info."},
      {R"({"level":"error"})", false,
       "invalid args `message` for command `native_log_append`: command native_log_append "
       "missing required key message"},
  };
  // The capture is not emptied between cases, so contains() also searches earlier lines; the
  // expected lines all differ, and one case cannot pass on another's output.
  for (const auto& c : cases) {
    Answer a = h.call("native_log_append", c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args << ": " << a.text;
    if (c.ok) {
      EXPECT_EQ(a.text, "null");
      EXPECT_TRUE(capture.contains(c.answer_or_line)) << c.args << "\n" << capture.text();
    } else {
      EXPECT_EQ(a.text, c.answer_or_line) << c.args;
    }
  }
  // The search for the cut line would also match the tail of a longer run of x, so this rules out
  // a run even one byte over the limit.
  EXPECT_EQ(capture.text().find(std::string(kPageLogMaxBytes + 1, 'x')), std::string::npos);
}

TEST(PageLogText, CutsOnACharacterBoundary) {
  // The first byte of é is the last one within the limit and its second byte is the first one
  // beyond it. A plain byte cut would keep half a character, so the whole é has to go.
  std::string text(kPageLogMaxBytes - 1, 'a');
  text += "é and more"; // the two bytes of é straddle the limit
  std::string cut = page_log_text(text);
  EXPECT_EQ(cut, std::string(kPageLogMaxBytes - 1, 'a') + "…");
}

TEST(AppCommandNames, ListsWhatTheCoreServesAndNothingElse) {
  CommandTable built;
  register_all_commands(built);
  // A set, so force_quit counts once even if names() returns it too.
  std::set<std::string> expected{"force_quit"};
  for (auto name : built.names())
    expected.insert(std::string(name));

  Harness h(register_all_commands);
  Answer a = h.call("app_command_names", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  const json names = json::parse(a.text);
  ASSERT_TRUE(names.is_array());
  std::vector<std::string> got = names.get<std::vector<std::string>>();
  // The binary_search at the end of this test relies on this order.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
  // Building a set from got drops repeats, so the comparison above cannot notice them; the sizes
  // can.
  EXPECT_EQ(got.size(), expected.size()) << "a name twice";
  // Both sides come from the same registration, so they would agree even if it registered far too
  // little; these fixed names catch that.
  for (const char* name : {"app_command_names", "native_log_append", "get_pending_open"})
    EXPECT_TRUE(expected.count(name)) << name;
  // A name of the table whose body is missing is left out: the page must not call it.
  for (const CommandEntry& entry : all_commands()) {
    if (entry.mode == CommandMode::kExit || built.find(entry.name) != nullptr) continue;
    EXPECT_FALSE(std::binary_search(got.begin(), got.end(), std::string(entry.name))) << entry.name;
  }
}

} // namespace
} // namespace lumora
