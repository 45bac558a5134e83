/*
 * Checks the logger from its parts up to its set-up from the environment: the filter that decides
 * by level, target and message, the layout of a line, the sink that writes each line to standard
 * error and to a file with one older generation, and init_from_environment, which joins them. Sink
 * tests pass their own descriptor in place of standard error. The set-up tests change environment
 * variables and the installed logger, which the whole process shares, so their fixture clears
 * both.
 */
#include "logging/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "temp_home.hpp"

namespace lumora::log {
namespace {

using lumora::testing::read_file;
using lumora::testing::TempDir;
using lumora::testing::write_file;

// A file standing in for standard error, so tests can read what went there.
struct StderrCapture {
  TempDir dir;
  // Opened after dir is built, since members are initialised in the order they are declared.
  int fd = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ~StderrCapture() { ::close(fd); }
  std::string text() { return read_file(dir / "stderr"); }
};

TEST(LogFilter, Directives) {
  struct Case {
    std::optional<std::string> filter_text;
    Level level;
    std::string target;
    bool expected;
  };
  // An unset filter and an empty one differ: unset lets info and above through for every target
  // tried here, while empty leaves only errors. Level names are read without regard to case.
  const Case cases[] = {
      {std::nullopt, Level::Info, "lumora_local_lib", true},
      {std::nullopt, Level::Warn, "any::thing", true},
      {std::nullopt, Level::Debug, "lumora_local_lib", false},
      {"", Level::Error, "lumora_local_lib", true},
      {"", Level::Warn, "lumora_local_lib", false},
      {"DEBUG", Level::Debug, "x", true},
      {"Trace", Level::Trace, "x", true},
      {"off", Level::Error, "x", false},
      // a bare target enables every level below it, and nothing elsewhere
      {"lumora_local_lib::db", Level::Trace, "lumora_local_lib::db::pool", true},
      {"lumora_local_lib::db", Level::Error, "lumora_local_lib::logging", false},
      // the longest matching target decides
      {"lumora_local_lib=warn,lumora_local_lib::db=trace", Level::Debug, "lumora_local_lib::db",
       true},
      {"lumora_local_lib::db=trace,lumora_local_lib=warn", Level::Debug,
       "lumora_local_lib::logging", false},
      {"info,lumora_local_lib::db=off", Level::Error, "lumora_local_lib::db", false},
      {"info,lumora_local_lib::db=off", Level::Info, "lumora_local_lib::setup", true},
      // a malformed directive is skipped, the rest still counts
      {"lumora_local_lib=loud,debug", Level::Debug, "lumora_local_lib", true},
      // only malformed directives: nothing but errors
      {"x=loud", Level::Warn, "x", false},
      {"x=loud", Level::Error, "x", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    Filter f = Filter::parse(c.filter_text, &warnings);
    EXPECT_EQ(f.enabled(c.level, c.target), c.expected)
        << "filter '" << c.filter_text.value_or("<unset>") << "' target " << c.target << " level "
        << static_cast<int>(c.level);
  }
}

TEST(LogFilter, MalformedDirectiveWarnsOnce) {
  std::vector<std::string> warnings;
  // Two of the three directives are malformed, a=loud for its level and b=c=d for its second
  // equals sign, and each gives one warning.
  Filter::parse(std::string("a=loud,info,b=c=d"), &warnings);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("a=loud"), std::string::npos);
}

TEST(LogFilter, RegexKeepsOnlyMatchingMessages) {
  std::vector<std::string> warnings;
  // What follows the slash is a pattern searched for anywhere in the message, so "opening" passes
  // on its first four letters. The level part before the slash works as usual.
  Filter f = Filter::parse(std::string("info/op[ae]n"), &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(f.matches("opening db at /x"));
  EXPECT_TRUE(f.matches("it is open"));
  EXPECT_FALSE(f.matches("closing"));
  EXPECT_TRUE(f.enabled(Level::Info, "t"));

  // A pattern that cannot be compiled gives one warning and is dropped, so every message passes
  // rather than none.
  Filter bad = Filter::parse(std::string("info/(["), &warnings);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(bad.matches("anything"));
}

TEST(LogFilter, MaxLevelLetsCallsReturnEarly) {
  EXPECT_EQ(Filter::parse(std::nullopt, nullptr).max_level(), Level::Info);
  // The most talkative directive sets the maximum, even if it covers a single target. Taking the
  // general level, warn, would cut off the trace lines of a::b.
  EXPECT_EQ(Filter::parse(std::string("warn,a::b=trace"), nullptr).max_level(), Level::Trace);
  EXPECT_EQ(Filter::parse(std::string("off"), nullptr).max_level(), Level::Off);
}

TEST(LogFormat, LineLayout) {
  std::time_t t = 1773480413; // 2026-03-14T09:26:53Z
  // Level names are padded to five characters, which gives INFO two spaces before the target and
  // ERROR one. An empty target leaves just the padding, as in "WARN ]". Further lines of a message
  // are indented by four spaces.
  EXPECT_EQ(format_line(t, Level::Info, "lumora_local_lib::logging", "native log → /x", false),
            "[2026-03-14T09:26:53Z INFO  lumora_local_lib::logging] native log → /x\n");
  EXPECT_EQ(format_line(t, Level::Error, "a", "m", false), "[2026-03-14T09:26:53Z ERROR a] m\n");
  EXPECT_EQ(format_line(t, Level::Warn, "", "m", false), "[2026-03-14T09:26:53Z WARN ] m\n");
  EXPECT_EQ(format_line(t, Level::Debug, "a", "one\ntwo\nthree", false),
            "[2026-03-14T09:26:53Z DEBUG a] one\n    two\n    three\n");
  std::string coloured = format_line(t, Level::Error, "a", "m", true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  EXPECT_NE(coloured.find("ERROR"), std::string::npos);
}

TEST(LogSink, CountsExistingFileAndRotatesAtLimit) {
  TempDir dir;
  StderrCapture err;
  auto path = dir / "logs" / "desktop.log";
  std::filesystem::create_directories(path.parent_path());
  // Starts 304 bytes below the limit. The line written below is 201 bytes with its newline, so the
  // first one ends at 103 below and the second at 98 above.
  write_file(path, std::string(kRotationLimit - 304, 'x'));
  write_file(dir / "logs" / "desktop.log.1", "old generation");

  LogSink sink(path, err.fd);
  // The sink counts what the file already holds; starting from 0 would let the file grow far past
  // the limit.
  EXPECT_EQ(sink.bytes_written(), kRotationLimit - 304);
  std::string line(200, 'a');
  line += '\n';
  sink.write_line(line); // still below the limit
  EXPECT_EQ(sink.bytes_written(), kRotationLimit - 103);
  EXPECT_EQ(std::filesystem::file_size(path), kRotationLimit - 103);

  sink.write_line(line); // reaches the limit: written, then rotated
  EXPECT_EQ(sink.bytes_written(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // The full file has replaced the earlier .1 file, and no .2 appears: one old generation is kept.
  EXPECT_EQ(std::filesystem::file_size(dir / "logs" / "desktop.log.1"), kRotationLimit + 98);
  EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "desktop.log.2"));

  sink.write_line("next\n");
  EXPECT_EQ(read_file(path), "next\n");
  // Rotation does not touch standard error, which got all three lines: 2 * 201 + 5 = 407 bytes.
  EXPECT_EQ(err.text().size(), 2 * line.size() + 5);
}

TEST(LogSink, OversizedFileRotatesAfterFirstLine) {
  TempDir dir;
  StderrCapture err;
  auto path = dir / "desktop.log";
  write_file(path, std::string(kRotationLimit + 10, 'x'));
  LogSink sink(path, err.fd);
  // Opening an oversized file does not rotate it. The first line is still added to it, giving 10 +
  // 6 = 16 bytes over the limit, and then the file is moved away.
  sink.write_line("first\n");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "desktop.log.1"), kRotationLimit + 16);
}

TEST(LogSink, CreatesMissingFoldersAndFile) {
  TempDir dir;
  StderrCapture err;
  auto path = dir / "a" / "b" / "desktop.log";
  LogSink sink(path, err.fd);
  ASSERT_TRUE(sink.path());
  sink.write_line("hello\n");
  EXPECT_EQ(read_file(path), "hello\n");
  EXPECT_EQ(err.text(), "hello\n");
}

TEST(LogSink, UnopenableFolderMeansStderrOnly) {
  TempDir dir;
  StderrCapture err;
  // A regular file in the place of the parent folder makes opening fail whatever rights the user
  // running the test has.
  write_file(dir / "blocker", "a file where the folder should be");
  LogSink sink(dir / "blocker" / "desktop.log", err.fd);
  EXPECT_FALSE(sink.path());
  sink.write_line("still logged\n");
  EXPECT_EQ(err.text(), "still logged\n");
}

TEST(LogSink, LostFileIsNotRetried) {
  TempDir dir;
  StderrCapture err;
  auto folder = dir / "logs";
  auto path = folder / "desktop.log";
  std::filesystem::create_directories(folder);
  // One byte below the limit, so the five bytes of "lost\n" are enough to start a rotation.
  write_file(path, std::string(kRotationLimit - 1, 'x'));
  LogSink sink(path, err.fd);

  // The folder disappears and a file takes its place: the rename and the reopen fail.
  std::filesystem::remove_all(folder);
  write_file(folder, "not a folder");
  sink.write_line("lost\n");
  EXPECT_FALSE(sink.path());

  // With the blocker gone the folder could be created again, as a new sink would do. The sink must
  // stay without a file all the same.
  std::filesystem::remove(folder);
  sink.write_line("later\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(err.text(), "lost\nlater\n");
}

TEST(LogSink, FailedWriteIsNotCounted) {
  StderrCapture err;
  // /dev/full accepts opening but refuses every write.
  LogSink full(std::filesystem::path("/dev/full"), err.fd);
  // The sink still has its file here, so the count of 0 below comes from the refused write and not
  // from a failed opening.
  ASSERT_TRUE(full.path());
  full.write_line("dropped\n");
  EXPECT_EQ(full.bytes_written(), 0u);
  EXPECT_EQ(err.text(), "dropped\n");
}

class LogInit : public ::testing::Test {
protected:
  void SetUp() override {
    // Variables set in the shell that runs the tests would otherwise change the filter and the
    // colours.
    unsetenv(kFilterVariable);
    unsetenv(kStyleVariable);
  }
  void TearDown() override {
    // Takes out the logger that the test installed, so that the next test does not write to it.
    install(nullptr);
    unsetenv(kFilterVariable);
    unsetenv(kStyleVariable);
  }
};

TEST_F(LogInit, SetUpLineNamesTheFile) {
  lumora::testing::TempHome home;
  init_from_environment(platform::native_log_path());
  info(target::kLib, "after {}", 1);
  debug(target::kLib, "not shown");
  auto path = home.path() / "state" / "com.lumora.local" / "desktop.log";
  std::string text = read_file(path);
  EXPECT_NE(text.find("INFO  lumora_local_lib::logging] native log → " + path.string() + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("lumora_local_lib] after 1\n"), std::string::npos);
  EXPECT_EQ(text.find("not shown"), std::string::npos);
}

TEST_F(LogInit, WithoutHomeLogsToStderrOnly) {
  // Copied into a string before unsetenv, because the pointer from getenv may not be valid
  // afterwards.
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("HOME");
  unsetenv("LUMORA_HOME");
  unsetenv("XDG_STATE_HOME");
  init_from_environment(platform::native_log_path());
  // A logger is installed even when no log path can be found; it just has no file.
  auto logger = current();
  ASSERT_TRUE(logger);
  EXPECT_FALSE(logger->sink().path());
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

TEST_F(LogInit, AlwaysStyleColoursTheFileToo) {
  lumora::testing::TempHome home;
  setenv(kStyleVariable, "always", 1);
  init_from_environment(platform::native_log_path());
  std::string text = read_file(home.path() / "state" / "com.lumora.local" / "desktop.log");
  EXPECT_NE(text.find("\x1b["), std::string::npos);

  // Removes the logger of the first home before the second set-up, which uses a home of its own
  // and so reads a fresh file.
  install(nullptr);
  lumora::testing::TempHome plain;
  setenv(kStyleVariable, "auto", 1);
  init_from_environment(platform::native_log_path());
  text = read_file(plain.path() / "state" / "com.lumora.local" / "desktop.log");
  EXPECT_EQ(text.find("\x1b["), std::string::npos);
}

TEST_F(LogInit, EmptyFilterLogsOnlyErrors) {
  lumora::testing::TempHome home;
  setenv(kFilterVariable, "", 1);
  init_from_environment(platform::native_log_path());
  warn(target::kLib, "a warning");
  error(target::kLib, "an error");
  std::string text = read_file(home.path() / "state" / "com.lumora.local" / "desktop.log");
  EXPECT_EQ(text.find("a warning"), std::string::npos);
  // The set-up line is logged at info, so an empty filter drops it too.
  EXPECT_EQ(text.find("native log"), std::string::npos);
  EXPECT_NE(text.find("ERROR lumora_local_lib] an error"), std::string::npos);
}

} // namespace
} // namespace lumora::log
