#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "command_harness.hpp"
#include "commands/clipboard.hpp"
#include "platform/clipboard.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
using lumora::testing::ScopedEnv;

// The order of the members matters: dir comes first because path and out are built from it, and it
// is destroyed last.
class ClipboardTools : public ::testing::Test {
protected:
  // A stand-in tool on PATH: a shell script with the given body.
  void tool(const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    lumora::testing::write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  Answer copy(const std::string& text) {
    return harness.call("clipboard_write_text", json{{"text", text}}.dump());
  }
  std::string received() { return lumora::testing::read_file(dir / "received"); }

  lumora::testing::TempDir dir;
  lumora::testing::Harness harness{register_clipboard};
  ScopedEnv path{"PATH", (dir.path().string() + ":/usr/bin:/bin").c_str()};
  ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
  // The scripts inherit this variable and learn from it where to save their input.
  ScopedEnv out{"CLIP_OUT", (dir / "received").c_str()};
};

TEST_F(ClipboardTools, XclipGetsTheTextOnItsInput) {
  tool("xclip", R"(printf '%s\n' "$*" > "$CLIP_OUT.args"; cat > "$CLIP_OUT")");
  // The text must arrive byte for byte, line endings included. The empty text comes after a longer
  // one, so received() would still show the old text if the tool were not run for it.
  for (const std::string text : {"Ünïcödé 📷 — Jörg Müller #23", "", "two\nlines\r\n"}) {
    Answer a = copy(text);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(received(), text);
  }
  EXPECT_EQ(lumora::testing::read_file(dir / "received.args"), "-selection clipboard -in\n");
}

TEST_F(ClipboardTools, WaylandUsesWlCopy) {
  ScopedEnv session{"WAYLAND_DISPLAY", "wayland-0"};
  // Choosing xclip by mistake would make the copy fail.
  tool("xclip", "exit 9");
  tool("wl-copy", R"(cat > "$CLIP_OUT")");
  Answer a = copy("under Wayland");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(received(), "under Wayland");
}

TEST_F(ClipboardTools, Failures) {
  struct Case {
    const char* body; // nullptr: no tool at all
    std::string text;
    std::string error_prefix;
  };
  // The middle two scripts read all their input first, so the exit status or signal is what fails
  // and not the write. The last text is 8 MiB, more than a pipe buffers by default, so the write
  // cannot finish with nobody reading.
  const Case cases[] = {
      {nullptr, "x", "starting xclip: No such file or directory"},
      {"cat > /dev/null; exit 3", "x", "xclip exited with exit status: 3"},
      {"cat > /dev/null; kill -9 $$", "x", "xclip exited with signal: 9"},
      // Gone before reading: the write fails (and this process gets no SIGPIPE).
      {"exec 0<&-; exit 0", std::string(8 << 20, 'x'), "writing to xclip: "},
  };
  for (const Case& c : cases) {
    // Clears the script of the case before; a missing file is no error here.
    fs::remove(dir / "xclip");
    if (c.body != nullptr) tool("xclip", c.body);
    // Without a stand-in, a PATH where the installed tool is not found either.
    ScopedEnv only_ours{"PATH", c.body != nullptr ? std::getenv("PATH") : dir.path().c_str()};
    Answer a = copy(c.text);
    EXPECT_FALSE(a.ok) << c.error_prefix;
    EXPECT_EQ(a.text.substr(0, c.error_prefix.size()), c.error_prefix) << a.text;
  }
}

TEST_F(ClipboardTools, TheWindowTakesTheTextWhenThereIsOne) {
  tool("xclip", R"(cat > "$CLIP_OUT")");
  std::string taken;
  platform::install_window_clipboard([&](const std::string& text) { taken = text; });
  Answer a = copy("through the window");
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(taken, "through the window");
  // No file means that xclip was not run as well.
  EXPECT_FALSE(fs::exists(dir / "received"));

  platform::install_window_clipboard(
      [](const std::string&) { throw std::runtime_error("the window did not take the text"); });
  a = copy("lost");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "clipboard task: the window did not take the text");
  // The installed function outlives the fixture, so it is cleared to let later tests in this
  // process reach the tools again.
  platform::install_window_clipboard({});
}

// The real tool against a real X server, when the test runs under one
// (xvfb-run); the end-to-end suite always does.
TEST(ClipboardRoundTrip, XclipUnderX) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0' || !fs::exists("/usr/bin/xclip"))
    GTEST_SKIP() << "needs an X display and xclip";
  ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
  lumora::testing::Harness harness{register_clipboard};
  const std::string text = "round trip ✓ Øre";
  Answer a = harness.call("clipboard_write_text", json{{"text", text}}.dump());
  ASSERT_TRUE(a.ok) << a.text;
  // A second process reads the selection, which shows that the text is still served after the
  // command has returned.
  FILE* reader = popen("/usr/bin/xclip -selection clipboard -o", "r");
  ASSERT_NE(reader, nullptr);
  std::string back;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, reader)) > 0;)
    back.append(buf, n);
  // Called only after reading to the end, since it waits for the reader to exit.
  EXPECT_EQ(pclose(reader), 0);
  EXPECT_EQ(back, text);
}

} // namespace
} // namespace lumora
