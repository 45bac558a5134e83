// Opening photos in another application: a desktop entry and a plain program,
// both a script made by the test that writes down its arguments and then stays
// running, as an editor would.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_test.hpp"
#include "commands/file_ops/file_ops.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class OpenInApp : public testing::CommandDbTest {
protected:
  OpenInApp() : CommandDbTest(register_file_ops) {
    script = dir / "editor.sh";
    testing::write_file(script, "#!/bin/sh\n"
                                "echo $$ > '" +
                                    (dir / "pid").string() +
                                    "'\n"
                                    "printf '%s\\n' \"$@\" > '" +
                                    (dir / "args.tmp").string() +
                                    "'\n"
                                    "mv '" +
                                    (dir / "args.tmp").string() + "' '" + (dir / "args").string() +
                                    "'\n"
                                    "exec sleep 30\n");
    ::chmod(script.c_str(), 0755);
  }
  ~OpenInApp() override {
    if (started > 0) ::kill(started, SIGKILL);
  }

  // The arguments the script was started with, once it has written them.
  std::string wait_for_args() {
    for (int i = 0; i < 200 && !fs::exists(dir / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    started = std::stoi(testing::read_file(dir / "pid"));
    return testing::read_file(dir / "args");
  }

  fs::path script;
  pid_t started = 0;
};

TEST_F(OpenInApp, AProgramGetsThePathsAndIsNotWaitedFor) {
  const std::string a = (dir / "a b.jpg").string(), b = (dir / "c;d.CR3").string();
  EXPECT_EQ(ok("files_open_in_app", {{"appPath", script.string()}, {"paths", {a, b}}}), nullptr);
  EXPECT_EQ(wait_for_args(), a + "\n" + b + "\n");
  EXPECT_EQ(::kill(started, 0), 0) << "the editor should still be running";
  // Started through an intermediate child: never left to us as a zombie.
  std::ifstream stat("/proc/" + std::to_string(started) + "/stat");
  std::string pid, name, state;
  pid_t parent = 0;
  stat >> pid >> name >> state >> parent;
  EXPECT_NE(parent, ::getpid());
}

TEST_F(OpenInApp, ADesktopEntryPassesTheFilesAsItsExecLineSays) {
  const fs::path entry = dir / "editor.desktop";
  testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=Editor\nExec=" +
                                 script.string() + " --open %F\n");
  const std::string a = (dir / "one.jpg").string(), b = (dir / "two.jpg").string();
  EXPECT_EQ(ok("files_open_in_app", {{"appPath", entry.string()}, {"paths", {a, b}}}), nullptr);
  EXPECT_EQ(wait_for_args(), "--open\n" + a + "\n" + b + "\n");
}

TEST_F(OpenInApp, NothingStartsForNoPathsAndAMissingAppIsNamed) {
  const std::string missing = (dir / "no-such-editor").string();
  EXPECT_EQ(ok("files_open_in_app", {{"appPath", missing}, {"paths", json::array()}}), nullptr);
  const std::string error =
      err("files_open_in_app", {{"appPath", missing}, {"paths", {(dir / "a.jpg").string()}}});
  EXPECT_EQ(error.rfind("Couldn't launch " + missing + ": ", 0), 0u) << error;
  testing::write_file(dir / "broken.desktop", "not a key file");
  const std::string broken = (dir / "broken.desktop").string();
  EXPECT_EQ(err("files_open_in_app", {{"appPath", broken}, {"paths", {"/x.jpg"}}})
                .rfind("Couldn't launch " + broken + ": ", 0),
            0u);
  EXPECT_FALSE(fs::exists(dir / "args"));
}

} // namespace
} // namespace lumora
