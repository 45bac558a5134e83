/*
 * Runs the drive-listing and eject commands against an injected mount table, with real folders in
 * a temporary directory standing in for the drives. A test first adds its drives to the fixture's
 * table, then calls apply() and holds the result while commands run. The eject tests also swap in
 * a runner that records the tool's arguments instead of starting a process, so no real device is
 * touched.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/browse/browse.hpp"
#include "platform/volumes.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using platform::MountEntry;
using platform::ScopedVolumeOverride;

class DriveCommands : public testing::CommandDbTest {
protected:
  DriveCommands() : CommandDbTest([](CommandTable& t) { browse_commands::register_volumes(t); }) {
    media = dir / "media/ann";
    mnt = dir / "mnt";
    fs::create_directories(media);
    fs::create_directories(mnt);
  }
  // The runner outlives the test body, and the tests install lambdas that capture their own locals
  // by reference. Clearing it here keeps a later eject from calling into a stack frame that is
  // gone.
  ~DriveCommands() override { browse_commands::set_eject_runner({}); }

  // A drive mounted (in the injected table) at parent/name, its root made with
  // the given folders.
  void drive(const fs::path& parent, const std::string& name,
             const std::vector<std::string>& folders, const std::string& device) {
    // Makes the root even when folders is empty, as for "tm" below.
    fs::create_directories(parent / name);
    for (const std::string& f : folders)
      fs::create_directories(parent / name / f);
    MountEntry m;
    m.mount_point = (parent / name).string();
    m.source = device;
    m.fs_type = "vfat";
    table.entries.push_back(m);
  }
  // Call this after the last change to table, and keep the returned pointer in a local: the
  // injected facts hold only while it lives.
  std::unique_ptr<ScopedVolumeOverride> apply() {
    return std::make_unique<ScopedVolumeOverride>(
        ScopedVolumeOverride::Facts{table, {media, mnt}, {}, false});
  }
  // Keeps the order of the list, so comparing the result also checks the sorting.
  static std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const json& e : list)
      out.push_back(e["name"].get<std::string>());
    return out;
  }

  fs::path media, mnt;
  platform::MountTable table;
};

// DCIM, PRIVATE and MISC make "b", "A" and "video" cards. "C" has just Documents, so it comes last
// although "c" sorts before "video".
TEST_F(DriveCommands, CardsComeFirstByLowerCasedNameAndPlainFoldersAreNoDrives) {
  drive(media, "b", {"DCIM"}, "/dev/sdb1");
  drive(media, "C", {"Documents"}, "/dev/sdc1");
  drive(media, "A", {"PRIVATE"}, "/dev/sdd1");
  drive(mnt, "video", {"MISC"}, "/dev/sde1");
  // Left out of the mounts but kept among the volumes, where it follows "b": in lower case "b" is
  // a prefix of "backups of ann". Byte order would put the capital B first.
  drive(media, "Backups of ann", {"DCIM"}, "/dev/sdf1");
  drive(media, "tm", {}, "/dev/sdg1");
  fs::create_directories(media / "tm/Backups.backupdb");
  fs::create_directories(mnt / "plain/DCIM"); // a folder, not in the mount table
  MountEntry root;
  root.mount_point = "/";
  root.source = "/dev/root";
  table.entries.push_back(root);
  auto o = apply();

  json mounts = ok("browse_list_mounts");
  EXPECT_EQ(names(mounts), (std::vector<std::string>{"A", "b", "video", "C"}));
  EXPECT_EQ(mounts[0]["path"], (media / "A").string());
  EXPECT_TRUE(mounts[0]["total_bytes"].is_number_unsigned());
  EXPECT_TRUE(mounts[0]["is_camera"].get<bool>());
  EXPECT_FALSE(mounts[3]["is_camera"].get<bool>());

  // The card list has no Time Machine test, but backups of a camera card are
  // still cards.
  EXPECT_EQ(names(ok("browse_list_volumes")),
            (std::vector<std::string>{"A", "b", "Backups of ann", "video"}));

  std::vector<std::string> points;
  for (const json& p : ok("browse_mount_points"))
    points.push_back(p.get<std::string>());
  // The mount points include both backup drives but neither "/" nor the unmounted "plain".
  std::vector<std::string> expected = {(media / "A").string(),  (media / "Backups of ann").string(),
                                       (media / "C").string(),  (media / "b").string(),
                                       (media / "tm").string(), (mnt / "video").string()};
  // Full paths are compared byte by byte here, so "C" precedes "b", unlike in the lists of names
  // above.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(points, expected);
}

TEST_F(DriveCommands, EjectRefusesAnythingButAMountedDriveRoot) {
  drive(media, "CARD", {"DCIM"}, "/dev/sdb1");
  fs::create_directories(media / "LEFT");
  auto o = apply();
  int runs = 0;
  browse_commands::set_eject_runner([&](const std::string&, const std::vector<std::string>&) {
    ++runs;
    return platform::ChildResult{0, false, false, "", ""};
  });
  // In turn: a removable parent, the same with a slash, a path elsewhere, a folder inside a card,
  // a folder without a mount, a relative name and a dotted path. The message must repeat the path
  // exactly as given.
  for (const std::string& path :
       {media.string(), media.string() + "/", std::string("/root/Pictures"),
        (media / "CARD/DCIM").string(), (media / "LEFT").string(), std::string("CARD"),
        (media / "..").string()}) {
    EXPECT_EQ(err("volumes_eject", {{"path", path}}), "Refusing to eject non-volume path: " + path);
  }
  // The refusal has to come before the runner is called, not from a failing tool.
  EXPECT_EQ(runs, 0);
}

TEST_F(DriveCommands, EjectUnmountsThenPowersOffTheTablesDevice) {
  drive(media, "CARD", {"DCIM"}, "/dev/sdb1");
  auto o = apply();
  std::vector<std::vector<std::string>> calls;
  int fail_at = -1;
  browse_commands::set_eject_runner(
      [&](const std::string& program, const std::vector<std::string>& args) {
        EXPECT_EQ(program, "udisksctl");
        calls.push_back(args);
        platform::ChildResult r{0, false, false, "", ""};
        // The call is already stored, so size() - 1 is its zero-based index: 0 fails the unmount,
        // 1 the power-off and -1 neither.
        if (static_cast<int>(calls.size()) - 1 == fail_at) {
          r.exit_status = 1;
          // The outer spaces and the newline must be gone from the message expected below.
          r.err = "  Error unmounting /dev/sdb1: target is busy\n";
        }
        return r;
      });
  // The trailing slash still matches the mount point, and the device in the arguments comes from
  // the table entry, not from the path.
  EXPECT_TRUE(ok("volumes_eject", {{"path", (media / "CARD").string() + "/"}}).is_null());
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"unmount", "-b", "/dev/sdb1"},
                                                          {"power-off", "-b", "/dev/sdb1"}}));

  // A busy card is not powered off, and the tool's words reach the user.
  calls.clear();
  fail_at = 0;
  EXPECT_EQ(err("volumes_eject", {{"path", (media / "CARD").string()}}),
            "udisksctl unmount failed: Error unmounting /dev/sdb1: target is busy");
  EXPECT_EQ(calls.size(), 1u);

  // A reader that cannot be powered off still ejected the card.
  calls.clear();
  fail_at = 1;
  EXPECT_TRUE(ok("volumes_eject", {{"path", (media / "CARD").string()}}).is_null());
}

} // namespace
} // namespace lumora
