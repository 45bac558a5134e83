// The eject as it runs the system tool: the exact command lines and what the
// user reads when the tool fails, through a stand-in udisksctl on PATH; and one
// real eject of a loop-mounted image where the machine's udisks can do that.
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/browse/browse.hpp"
#include "platform/child_process.hpp"
#include "platform/volumes.hpp"
#include "scoped_env.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using platform::MountEntry;
using platform::ScopedVolumeOverride;

// A file that does not exist reads as an empty string, which calls() relies on when the tool has
// not run.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one subcommand of the stand-in does.
struct Behaviour {
  // The defaults describe a silent success, so {} in the case table means "works and prints
  // nothing".
  int status = 0;
  std::string out;
  std::string err;
};

// Offers one mounted card and an empty bin folder. A test points PATH at bin and, unless it wants
// the tool to be missing, calls stand_in() before ejecting; calls() then reads back what was run.
class EjectTool : public testing::CommandDbTest {
protected:
  EjectTool() : CommandDbTest([](CommandTable& t) { browse_commands::register_volumes(t); }) {
    browse_commands::set_eject_runner({}); // the real child process, found on PATH
    media = dir / "media/ann";
    fs::create_directories(media / "CARD/DCIM");
    MountEntry m;
    m.mount_point = (media / "CARD").string();
    m.source = "/dev/sdb1";
    m.fs_type = "vfat";
    platform::MountTable table;
    table.entries.push_back(m);
    // Held in a member because the injected facts must stay in force through the test body, after
    // this constructor has returned.
    override_ = std::make_unique<ScopedVolumeOverride>(
        ScopedVolumeOverride::Facts{table, {media}, {}, false});
    fs::create_directories(bin);
  }

  // Writes bin/udisksctl: it records its arguments, one a line and "--" after
  // the last, then answers as told for its first argument.
  void stand_in(const Behaviour& unmount, const Behaviour& power_off) {
    // Single-quotes a text for the shell. A quote inside closes the string, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'.
    auto quoted = [](const std::string& s) {
      std::string q = "'";
      for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return q + "'";
    };
    // Builds one arm of the script's case statement. The text is an argument to printf '%s', not
    // its format, so percent signs and backslashes in it come out unchanged.
    auto branch = [&](const char* name, const Behaviour& b) {
      return std::string("  ") + name + ") printf '%s' " + quoted(b.out) + "; printf '%s' " +
             quoted(b.err) + " >&2; exit " + std::to_string(b.status) + " ;;\n";
    };
    const fs::path tool = bin / "udisksctl";
    // The stream is a temporary, so the script is written out and closed at the end of this
    // statement, before anything runs it. With PATH cut down to bin, the script has to manage with
    // what the shell does itself. In the second printf the first "--" ends the options, so that
    // the second one is printed. The log is appended to, which lets one eject record two calls.
    std::ofstream(tool) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " << quoted(log.string())
                        << "; done\n"
                        << "printf -- '--\\n' >> " << quoted(log.string()) << "\n"
                        << "case \"$1\" in\n"
                        << branch("unmount", unmount) << branch("power-off", power_off)
                        << "  *) exit 64 ;;\nesac\n";
    // Adds the execute bit, without which the search along PATH could not start the script.
    fs::permissions(tool, fs::perms::owner_all);
  }

  // Splits the log at its "--" lines: unmount, -b, /dev/sdb1, -- gives one call with three
  // arguments. This holds as long as no argument is itself "--" or contains a newline. A missing
  // log gives no calls.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(read_all(log));
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        out.push_back(args);
        args.clear();
      } else {
        args.push_back(line);
      }
    }
    return out;
  }

  fs::path media;
  // These initialisers use dir from the base class and run before the constructor body, which
  // creates the folder at bin.
  fs::path bin = dir / "bin";
  fs::path log = dir / "calls.txt";
  std::unique_ptr<ScopedVolumeOverride> override_;
};

using Calls = std::vector<std::vector<std::string>>;
const std::vector<std::string> kUnmount = {"unmount", "-b", "/dev/sdb1"};
const std::vector<std::string> kPowerOff = {"power-off", "-b", "/dev/sdb1"};

TEST_F(EjectTool, RunsUnmountThenPowerOffAndPassesTheToolsWordsOn) {
  struct Case {
    const char* what;
    Behaviour unmount, power_off;
    std::optional<std::string> error; // none: the eject answers null
    Calls calls;
  };
  // A failed unmount is reported as a fixed prefix and the tool's trimmed text: standard error if
  // it has any, otherwise standard output. A failed power-off does not change the null answer, but
  // the call must still have been made.
  const Case cases[] = {
      {"both succeed", {0, "Unmounted /dev/sdb1.\n", ""}, {}, std::nullopt, {kUnmount, kPowerOff}},
      {"a busy card is not powered off",
       {1, "",
        "Error unmounting /dev/sdb1: GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: "
        "Error unmounting /dev/sdb1: target is busy\n"},
       {},
       "udisksctl unmount failed: Error unmounting /dev/sdb1: "
       "GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: Error unmounting /dev/sdb1: "
       "target is busy",
       {kUnmount}},
      {"standard output when standard error is empty",
       {2, "  Object /dev/sdb1 is not mounted  \n", ""},
       {},
       "udisksctl unmount failed: Object /dev/sdb1 is not mounted",
       {kUnmount}},
      {"standard error wins over standard output",
       {1, "ignored\n", "Error: not authorized\n"},
       {},
       "udisksctl unmount failed: Error: not authorized",
       {kUnmount}},
      {"a reader that cannot be powered off still ejected the card",
       {},
       {1, "", "Error powering off drive: not supported\n"},
       std::nullopt,
       {kUnmount, kPowerOff}},
  };
  // PATH holds bin alone, so a udisksctl installed on the machine cannot be picked up by mistake.
  testing::ScopedEnv path("PATH", bin.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script appends, so without this a case would also see the calls of the one before.
    // Removing a log that is not there yet is no error.
    fs::remove(log);
    // Opening the script for writing truncates it, so each case replaces the answers of the last.
    stand_in(c.unmount, c.power_off);
    if (c.error)
      EXPECT_EQ(err("volumes_eject", {{"path", (media / "CARD").string()}}), *c.error);
    else
      EXPECT_TRUE(ok("volumes_eject", {{"path", (media / "CARD").string()}}).is_null());
    EXPECT_EQ(calls(), c.calls);
  }
}

// stand_in() is not called, so bin is empty and the lookup fails. The system's text for that error
// must reach the user, under a prefix that differs from the one for a failed unmount.
TEST_F(EjectTool, SaysSoWhenTheToolCannotBeStarted) {
  testing::ScopedEnv path("PATH", bin.c_str()); // no udisksctl there
  EXPECT_EQ(err("volumes_eject", {{"path", (media / "CARD").string()}}),
            "Failed to invoke udisksctl: No such file or directory");
  EXPECT_FALSE(fs::exists(log));
}

// The real tool, where udisks runs on the system bus and may set up a loop
// device; it mounts the image under /media/<user>, as a desktop mounts a card.
class RealEject : public testing::CommandDbTest {
protected:
  RealEject() : CommandDbTest([](CommandTable& t) { browse_commands::register_volumes(t); }) {
    // There is no volume override in this class, so the command works on the machine's own mount
    // table and tool.
    browse_commands::set_eject_runner({});
  }
  // Also cleans up when a test stops early by a skip or a failed assertion. The unmount comes
  // first because a mounted loop device is still in use; after a successful eject it simply fails,
  // and its result is ignored.
  ~RealEject() override {
    if (!device.empty()) {
      udisksctl({"unmount", "-b", device, "--no-user-interaction"});
      udisksctl({"loop-delete", "-b", device, "--no-user-interaction"});
    }
  }
  // Turns a std::system_error, such as a program that cannot be found, into a result carrying the
  // message, so the skips can print it and the destructor does not throw because of it.
  static platform::ChildResult run(const std::string& program,
                                   const std::vector<std::string>& args) {
    platform::ChildOptions options;
    options.timeout = std::chrono::seconds(30);
    try {
      return platform::run_child(program, args, options);
    } catch (const std::system_error& e) {
      platform::ChildResult r;
      r.err = e.code().message();
      return r;
    }
  }
  static platform::ChildResult udisksctl(const std::vector<std::string>& args) {
    return run("udisksctl", args);
  }
  // Reads the table afresh on each call, so it sees what an eject has just changed.
  static bool mounted(const fs::path& point) {
    return platform::read_mount_table().mount_at(point) != nullptr;
  }
  std::string device;
};

TEST_F(RealEject, EjectsALoopMountedCardThroughUdisks) {
  if (geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
  if (auto s = udisksctl({"status"}); s.exit_status != 0)
    GTEST_SKIP() << "udisks is not reachable on the system bus: " << s.err;
  const fs::path image = dir / "card.img";
  {
    // resize_file needs an existing file, so an empty one is made and then grown to 16 << 20 =
    // 16,777,216 bytes (16 MiB).
    std::ofstream(image).close();
    fs::resize_file(image, 16 << 20);
  }
  auto made = run("mkfs.vfat", {"-n", "LUMORACARD", image.string()});
  // Falls back to ext4 where mkfs.vfat is missing or fails.
  if (made.exit_status != 0) made = run("mkfs.ext4", {"-q", "-L", "LUMORACARD", image.string()});
  if (made.exit_status != 0) GTEST_SKIP() << "no file system could be made: " << made.err;
  auto loop = udisksctl({"loop-setup", "-f", image.string(), "--no-user-interaction"});
  std::smatch m;
  const std::regex dev_re("(/dev/loop[0-9]+)");
  // m points into loop.out rather than copying it, so the string must live until m[1] has been
  // read.
  if (loop.exit_status != 0 || !std::regex_search(loop.out, m, dev_re))
    GTEST_SKIP() << "udisks sets up no loop device here: " << loop.err << loop.out;
  // From here on the destructor has a device to release.
  device = m[1];
  auto mount = udisksctl({"mount", "-b", device, "--no-user-interaction"});
  // The lazy group leaves a final dot and line end outside: "Mounted /dev/loop0 at
  // /media/root/CARD." gives /media/root/CARD.
  const std::regex at_re(" at (/.+?)\\.?\\s*$");
  if (mount.exit_status != 0 || !std::regex_search(mount.out, m, at_re))
    GTEST_SKIP() << "udisks mounts no loop device here: " << mount.err << mount.out;
  const fs::path point = m[1].str();
  ASSERT_TRUE(mounted(point)) << point;
  fs::create_directories(point / "DCIM");

  // A file held open keeps the card busy: the tool's own words come back.
  {
    const int fd = ::open((point / "DCIM/held.jpg").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Must run while fd is open. The file is closed before the checks, so that the eject at the
    // end finds the card idle.
    const std::string busy = err("volumes_eject", {{"path", point.string()}});
    ::close(fd);
    EXPECT_TRUE(busy.starts_with("udisksctl unmount failed: ")) << busy;
    // The wording depends on the installed tool, so the test asks only for some text after the
    // prefix.
    EXPECT_GT(busy.size(), std::string("udisksctl unmount failed: ").size()) << busy;
    EXPECT_TRUE(mounted(point));
  }

  // Powering off may fail for a loop device; the eject answers null once the unmount has worked.
  EXPECT_TRUE(ok("volumes_eject", {{"path", point.string() + "/"}}).is_null());
  EXPECT_FALSE(mounted(point));
}

} // namespace
} // namespace lumora
