// shell_reveal_in_finder against a private session bus: a stand-in file
// manager that records ShowItems, and a stand-in default folder application
// for the fall-back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <unistd.h>

#include "command_harness.hpp"
#include "commands/shell_reveal.hpp"
#include "private_bus.hpp"
#include "temp_home.hpp"


namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;

// Runs shell_reveal_in_finder through a command harness and watches what reaches the desktop. The
// suite builds one temporary home and one session bus for its tests. A test that creates a
// FakeFileManager has the call arrive there as D-Bus URIs, while a test without one sees the
// command fall back to the default folder application, a script that appends its argument to a
// record file. That record lives as long as the suite and is not cleared between tests, so what a
// test expects of it depends on which tests ran before.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// The file manager of the private bus: owns FileManager1 on its own
// connection and main loop while it lives.
class FakeFileManager {
public:
  // The handler captures this and uses the mutex and the list. Members are built in declaration
  // order, so both exist before service_ can deliver a first call.
  explicit FakeFileManager(const std::string& address)
      : service_(address, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                 kIntrospection,
                 [this](const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
                   on_call(method, params, invocation);
                 }) {}
  // Hands out a copy made under the lock, because on_call may be adding to the list from the
  // service's own loop at the same moment.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

private:
  void on_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const char* startup = nullptr;
      // The "as" part allocates an iterator that has to be freed below, while "&s" only borrows a
      // pointer into params. The URIs are borrowed too, so emplace_back has to copy them into
      // strings that outlive the call.
      g_variant_get(params, "(as&s)", &uris, &startup);
      const char* uri = nullptr;
      std::lock_guard lock(mutex_);
      while (g_variant_iter_loop(uris, "&s", &uri))
        shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    // Replies to whatever method was called, with an empty result, so that a waiting caller is not
    // left to time out. The URIs are stored before this point, so a caller that has its reply can
    // count on shown() holding them.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::mutex mutex_;
  std::vector<std::string> shown_;
  testing::FakeBusService service_; // last: it goes first, before what its calls touch
};

class Reveal : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    env_ = new testing::TempDir;
    fs::path apps = *env_ / "data/applications";
    fs::create_directories(apps);
    fs::create_directories(*env_ / "config");
    // The default application for folders writes what it was asked to open.
    testing::write_file(*env_ / "open-folder.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                                      (*env_ / "opened").string() + "\"\n");
    // The desktop entry's Exec line starts the script directly, which needs the execute bit.
    fs::permissions(*env_ / "open-folder.sh", fs::perms::owner_all);
    testing::write_file(apps / "test-folder-opener.desktop",
                        "[Desktop Entry]\nType=Application\nName=Folder opener\nExec=" +
                            (*env_ / "open-folder.sh").string() +
                            " %u\nMimeType=inode/directory;application/octet-stream;text/plain;\n");
    // It is also the default for plain files, so that a file handed to it
    // where only a folder may go shows in its record.
    testing::write_file(*env_ / "config/mimeapps.list",
                        "[Default Applications]\ninode/directory=test-folder-opener.desktop\n"
                        "application/octet-stream=test-folder-opener.desktop\n"
                        "text/plain=test-folder-opener.desktop\n");
    // GLib caches these directories when it first looks them up, so they are set before the bus
    // and the commands start. Home and system-wide paths both point into the temporary folder,
    // which keeps the host's own applications out of the choice.
    setenv("XDG_DATA_HOME", (*env_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (*env_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*env_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (*env_ / "config").c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "", 1);

    bus_ = new testing::PrivateSessionBus(env_->path());
    address_ = bus_->address();
  }
  static void TearDownTestSuite() {
    // The bus was started with the temporary folder's path, so it goes before the folder does.
    delete bus_;
    delete env_;
  }

  // Splits the record at newlines and drops a last piece that has none yet: "a\nb" yields only
  // "a". A line the script is still writing is therefore not taken for a finished one.
  static std::vector<std::string> opened() {
    std::string text = testing::read_file(*env_ / "opened");
    std::vector<std::string> out;
    for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos;
         start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    return out;
  }

  static inline testing::TempDir* env_ = nullptr;
  static inline testing::PrivateSessionBus* bus_ = nullptr;
  static inline std::string address_;
};

TEST_F(Reveal, AsksTheFileManagerToShowTheItem) {
  testing::TempDir shoot;
  fs::create_directories(shoot / "NIKON D850");
  testing::write_file(shoot / "NIKON D850/DSC_0001 ü.NEF", "x");
  FakeFileManager fm(address_);

  Harness h(register_shell_reveal);
  std::string path = (shoot / "NIKON D850/DSC_0001 ü.NEF").string();
  Answer a = h.call("shell_reveal_in_finder", json{{"path", path}}.dump());
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  ASSERT_EQ(fm.shown().size(), 1u);
  // Turning the URI back into a path through GIO checks the escaping as a whole, without fixing
  // how each byte must be written.
  GFile* f = g_file_new_for_uri(fm.shown()[0].c_str());
  char* back = g_file_get_path(f);
  EXPECT_EQ(std::string(back), path);
  EXPECT_TRUE(fm.shown()[0].starts_with("file:///")) << fm.shown()[0];
  EXPECT_NE(fm.shown()[0].find("NIKON%20D850"), std::string::npos) << fm.shown()[0];
  g_free(back);
  g_object_unref(f);
  // With a file manager answering, the fall-back must not run as well. This holds only while no
  // earlier test of the suite has opened a folder.
  EXPECT_FALSE(fs::exists(*env_ / "opened"));
}

TEST_F(Reveal, OpensTheHoldingFolderWhenNoFileManagerAnswers) {
  testing::TempDir shoot;
  testing::write_file(shoot / "a.jpg", "x");

  Harness h(register_shell_reveal);
  Answer a = h.call("shell_reveal_in_finder", json{{"path", (shoot / "a.jpg").string()}}.dump());
  ASSERT_TRUE(a.ok) << a.text;
  // The opener's file exists from its `>>` on, a moment before its line is in.
  for (int i = 0; i < 200 && (!fs::exists(*env_ / "opened") || opened().empty()); ++i)
    std::this_thread::sleep_for(25ms);
  ASSERT_EQ(opened().size(), 1u);
  // The script may be handed a URI or a plain path, and this call accepts both.
  GFile* f = g_file_new_for_commandline_arg(opened()[0].c_str());
  char* back = g_file_get_path(f);
  EXPECT_EQ(std::string(back), shoot.path().string());
  g_free(back);
  g_object_unref(f);
}

TEST_F(Reveal, RefusesAPathThatNamesNoFolderToShow) {
  testing::TempDir shoot;
  testing::write_file(shoot / "run.sh", "#!/bin/sh\n");
  Harness h(register_shell_reveal);
  {
    // The file manager lives only in this block. When it goes, its bus name goes too, and the same
    // harness then takes the fall-back path below.
    FakeFileManager fm(address_);
    const struct {
      std::string path;
      std::string error;
    } cases[] = {
        {"a.jpg", "a.jpg is not an absolute path"},
        {"-x", "-x is not an absolute path"},
        {"./NIKON D850", "./NIKON D850 is not an absolute path"},
    };
    for (const auto& c : cases) {
      Answer a = h.call("shell_reveal_in_finder", json{{"path", c.path}}.dump());
      EXPECT_FALSE(a.ok) << c.path;
      EXPECT_EQ(a.text, c.error);
    }
    EXPECT_TRUE(fm.shown().empty());
  }

  // Without a file manager only a folder is opened: a file where the holding
  // folder should be is not handed to its default application.
  const std::size_t before = fs::exists(*env_ / "opened") ? opened().size() : 0;
  // run.sh is a regular file, so the path is absolute but its parent is no folder.
  const std::string below_file = (shoot / "run.sh/DSC_0001.NEF").string();
  Answer a = h.call("shell_reveal_in_finder", json{{"path", below_file}}.dump());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, below_file + " is not in a folder");
  // The application starts in its own process, so a wrong launch would show only after a moment.
  // There is no event to wait for when nothing should happen, hence a fixed pause.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fs::exists(*env_ / "opened") ? opened().size() : 0, before);
}

TEST_F(Reveal, RefusesACallWithoutAPath) {
  Harness h(register_shell_reveal);
  Answer missing = h.call("shell_reveal_in_finder", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("path"), std::string::npos) << missing.text;
}

} // namespace
} // namespace lumora
