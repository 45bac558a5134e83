/*
 * Checks the path from mountinfo text to table entries, from a file's path to its mount, and from
 * a mount to an identity, which is a UUID or "path:" and the mount root. The tests in the middle
 * replace the system with a ScopedVolumeOverride, whose facts begin with the mount table, the
 * removable parents and the folder of UUID links; its probes can also replace the UUID lookup and
 * the mounted test. The override has to stay alive during the calls. The last two tests go without
 * one and read the files of a test home or the real system.
 */
#include "platform/volumes.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;
using Facts = ScopedVolumeOverride::Facts;
using Probes = ScopedVolumeOverride::Probes;

// A backslash and exactly three octal digits become one byte: \040 is 4 * 8 = 32, a space, and
// \134 is 64 + 24 + 4 = 92, a backslash. Anything else stays as written, including a sequence cut
// short at the end.
TEST(UnescapeMountField, UndoesTheKernelsOctalEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/media/ann/NIKON\\040D850", "/media/ann/NIKON D850"},
      {"a\\011b\\012c", "a\tb\nc"},
      {"back\\134slash", "back\\slash"},
      {"\\040\\040", "  "},
      {"not\\08escape", "not\\08escape"}, // 8 is not an octal digit
      {"short\\04", "short\\04"},
      {"trailing\\", "trailing\\"},
      {"plain", "plain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unescape_mount_field(c.in), c.out) << c.in;
}

// Lines carry two, one or no optional fields before the lone "-", so the type and source must be
// found from that mark and not by a fixed position. "garbage line" and the line with device "x:1"
// are malformed.
constexpr const char* kMountinfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "garbage line\n"
    "95 22 8:17 / /media/ann/NIKON\\040D850 rw,nosuid shared:60 master:3 - exfat /dev/sdb1 rw\n"
    "96 22 8:33 /photos /mnt/work rw - ext4 /dev/sdc1 rw\n"
    "97 22 0:50 / /media/ann/CARD rw - vfat /dev/sdd1 rw\n"
    "98 22 0:51 / /media/ann/CARD rw - tmpfs none rw\n"
    "99 22 x:1 / /bad rw - ext4 /dev/x rw\n";

TEST(ParseMountinfo, ReadsTheFieldsAroundTheOptionalOnesAndSkipsMalformedLines) {
  MountTable t = parse_mountinfo(kMountinfo);
  // Seven lines less the two malformed ones. Skipped lines leave no gap, so index 1 is the NIKON
  // mount.
  ASSERT_EQ(t.entries.size(), 5u);
  const MountEntry& nikon = t.entries[1];
  EXPECT_EQ(nikon.mount_point, "/media/ann/NIKON D850");
  EXPECT_EQ(nikon.major, 8u);
  EXPECT_EQ(nikon.minor, 17u);
  EXPECT_EQ(nikon.fs_type, "exfat");
  EXPECT_EQ(nikon.source, "/dev/sdb1");
  EXPECT_EQ(nikon.mount_id, 95u);
  // The fourth field, the folder of the file system that is mounted, is kept apart from the mount
  // point in the fifth.
  EXPECT_EQ(t.entries[2].root, "/photos");
  EXPECT_EQ(t.entries[2].mount_point, "/mnt/work");
}

TEST(MountTable, FindsTheLongestMountComponentByComponent) {
  MountTable t = parse_mountinfo(kMountinfo);
  EXPECT_EQ(t.mount_containing("/media/ann/NIKON D850/DCIM/1.NEF")->source, "/dev/sdb1");
  // "NIKON D8500" begins with the text "NIKON D850" but is another component, so only "/" contains
  // it. A plain prefix test would pick the wrong drive.
  EXPECT_EQ(t.mount_containing("/media/ann/NIKON D8500/x")->mount_point, "/");
  EXPECT_EQ(t.mount_containing("/home/ann")->mount_point, "/");
  // Two mounts on one point: the later one is what the path reaches.
  EXPECT_EQ(t.mount_containing("/media/ann/CARD/a")->fs_type, "tmpfs");
  EXPECT_EQ(t.mount_at("/media/ann/CARD")->fs_type, "tmpfs");
  // mount_at needs an exact mount point; a folder that merely has mounts below it gives null.
  EXPECT_EQ(t.mount_at("/media/ann"), nullptr);
}

// Lays out a fake device and a folder of UUID links, where the link's name is the UUID. The link
// is relative to its own folder, so by-uuid/../dev/sdb1 leads to dev/sdb1.
class InjectedVolumes : public ::testing::Test {
protected:
  InjectedVolumes() {
    fs::create_directories(dir / "media/ann");
    fs::create_directories(dir / "dev");
    fs::create_directories(dir / "by-uuid");
    testing::write_file(dir / "dev/sdb1", "");
    fs::create_symlink("../dev/sdb1", dir / "by-uuid/3A1F-09C2");
  }
  MountEntry mount(const std::string& point, const std::string& source) {
    MountEntry m;
    m.mount_point = point;
    m.source = source;
    m.fs_type = "vfat";
    return m;
  }
  TempDir dir;
};

// The mount table is empty and the drives do not exist: the place is worked out from the path and
// the parents alone.
TEST_F(InjectedVolumes, RemovablePlaceIsTheFirstComponentBelowARemovableParent) {
  ScopedVolumeOverride o({{}, {dir / "media/ann", dir / "mnt"}, {}, false});
  auto place = removable_place_of(dir / "media/ann/NIKON D850/DCIM/a.jpg");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->name, "NIKON D850");
  EXPECT_EQ(place->mount_point(), dir / "media/ann/NIKON D850");
  EXPECT_FALSE(removable_place_of(dir / "media/ann"));
  // "annie" shares its first letters with the parent "ann" but is a different folder.
  EXPECT_FALSE(removable_place_of(dir / "media/annie/X/a.jpg"));
  EXPECT_FALSE(removable_place_of("/home/ann/a.jpg"));
  EXPECT_EQ(removable_place_of(dir / "mnt/work/a.jpg")->name, "work");
}

TEST_F(InjectedVolumes, IdentityIsTheUuidOfTheLinkToTheMountsDeviceElseThePath) {
  ScopedVolumeOverride o({{}, {dir / "media/ann"}, dir / "by-uuid", false});
  // The mount's source is matched with the target of the link; the mount point plays no part until
  // no link fits, as in the next check.
  EXPECT_EQ(volume_identity(mount("/media/ann/NIKON D850", (dir / "dev/sdb1").string())),
            "3A1F-09C2");
  EXPECT_EQ(volume_identity(mount("/media/ann/OTHER", (dir / "dev/sdc1").string())),
            "path:/media/ann/OTHER");
}

TEST_F(InjectedVolumes, RemovableVolumesAreTheMountsRightBelowTheParents) {
  MountTable t;
  // Just one of the four counts: "/" and "/srv" lie outside the parent, and "sub" is two levels
  // below it.
  t.entries = {mount("/", "/dev/root"),
               mount((dir / "media/ann/NIKON D850").string(), (dir / "dev/sdb1").string()),
               mount((dir / "media/ann/NIKON D850/sub").string(), "/dev/loop0"),
               mount("/srv", "/dev/sde1")};
  ScopedVolumeOverride o({t, {dir / "media/ann"}, dir / "by-uuid", false});
  auto vols = removable_volumes();
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(vols[0].name, "NIKON D850");
  EXPECT_EQ(vols[0].mount_point, dir / "media/ann/NIKON D850");
  EXPECT_EQ(vols[0].identity, "3A1F-09C2");
}

// Works on the text of the path, as none of these drives need exist. Repeated slashes and "." are
// skipped, while ".." is no normal name and gives no root.
TEST(VolumeMountRoot, IsTheRemovableParentAndTheFirstNormalNameBelowIt) {
  ScopedVolumeOverride o({{}, {"/media/ann", "/mnt"}, {}, false});
  struct Case {
    std::string path, root;
  } cases[] = {
      {"/media/ann/CARD_A/DCIM/100CANON/IMG_0001.CR3", "/media/ann/CARD_A"},
      {"/media/ann/CARD_A/", "/media/ann/CARD_A"},
      {"/media/ann/CARD_A", "/media/ann/CARD_A"},
      {"/media/ann/./CARD_A/./x", "/media/ann/CARD_A"},
      {"//media//ann//CARD_A//x", "/media/ann/CARD_A"},
      {"/mnt/work/2024/a.jpg", "/mnt/work"},
      {"/media/ann", ""},
      {"/media/ann/", ""},
      {"/media/ann/.", ""},
      {"/media/ann/../x", ""},
      {"/Media/ann/CARD_A/x", ""}, // compared byte for byte
      {"media/ann/CARD_A/x", ""},  // relative
      {"/home/ann/Pictures/a.jpg", ""},
      {"/media/annie/CARD_A/x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volume_mount_root_text(c.path), c.root) << c.path;
    // Paths outside a removable drive share the key "/", where the text form gives an empty string
    // and the optional form no value.
    EXPECT_EQ(volume_key_of_path(c.path), c.root.empty() ? "/" : c.root) << c.path;
    EXPECT_EQ(volume_mount_root(c.path).has_value(), !c.root.empty()) << c.path;
  }
}

// OLD is a real folder, but it has no table entry and lies on the same device as its parent, so it
// must not pass for a drive.
TEST_F(InjectedVolumes, ADriveUnpluggedWithItsFolderLeftIsNotMounted) {
  fs::create_directories(dir / "media/ann/OLD/DCIM");
  ScopedVolumeOverride o({{}, {dir / "media/ann"}, dir / "by-uuid", false});
  EXPECT_FALSE(is_on_mounted_volume(dir / "media/ann/OLD"));
  EXPECT_FALSE(is_on_mounted_volume(dir / "media/ann/GONE"));
  EXPECT_FALSE(is_on_mounted_volume_within(dir / "media/ann/OLD"));
  // The file need not exist: the identity falls back to the mount root, not the full path. The
  // next check shows that such a fallback is not reported as a known UUID.
  EXPECT_EQ(volume_identity(dir / "media/ann/OLD/DCIM/a.jpg"),
            "path:" + (dir / "media/ann/OLD").string());
  EXPECT_FALSE(known_volume_uuid(dir / "media/ann/OLD/DCIM/a.jpg"));

  // Anywhere else a path counts as mounted when it is an existing folder.
  testing::write_file(dir / "file.jpg", "x");
  EXPECT_TRUE(is_on_mounted_volume(dir.path()));
  EXPECT_FALSE(is_on_mounted_volume(dir / "file.jpg"));
  EXPECT_FALSE(is_on_mounted_volume(dir / "missing"));

  // A bind mount keeps the parent's device: the mount table tells.
  MountTable bound;
  bound.entries = {mount((dir / "media/ann/OLD").string(), "/dev/sdb1")};
  // Made while o is still in force, and takes over from it. As locals they end in reverse order, b
  // before o.
  ScopedVolumeOverride b({bound, {dir / "media/ann"}, {}, false});
  EXPECT_TRUE(is_on_mounted_volume(dir / "media/ann/OLD"));
}

TEST_F(InjectedVolumes, ADriveOnAnotherDeviceBelowTheParentIsMounted) {
  // /proc is always a file system of its own below "/".
  ScopedVolumeOverride o({{}, {"/"}, {}, false});
  // The table is empty, so only the device differing from that of "/" can make this true.
  EXPECT_TRUE(is_on_mounted_volume("/proc"));
  EXPECT_TRUE(is_on_mounted_volume_within("/proc"));
}

TEST_F(InjectedVolumes, TheCacheAsksTheUuidSourceOncePerKeyAndKeepsFallbacks) {
  std::map<std::string, int> asked;
  MountTable t;
  t.entries = {mount("/", "/dev/root"), mount((dir / "media/ann/CARD").string(), "/dev/sdb1"),
               mount((dir / "media/ann/BAD").string(), "/dev/sdc1")};
  Facts facts{t, {dir / "media/ann"}, {}, false};
  Probes probes;
  probes.uuid_source = [&](const MountEntry& m) -> std::optional<std::string> {
    // Counts the questions per mount point; asked is declared before the override so that it
    // outlives the lambda's use.
    ++asked[m.mount_point];
    if (m.source == "/dev/sdb1") return "3A1F-09C2";
    if (m.source == "/dev/root") return "root-uuid";
    return std::nullopt;
  };
  ScopedVolumeOverride o(facts, probes);
  VolumeIdentityCache cache;
  const std::string card = (dir / "media/ann/CARD").string();
  const std::string bad = (dir / "media/ann/BAD").string();
  EXPECT_EQ(volume_uuid_cached(cache, card + "/DCIM/a.jpg"), "3A1F-09C2");
  EXPECT_EQ(volume_uuid_cached(cache, card + "/DCIM/b.jpg"), "3A1F-09C2");
  // BAD has no UUID. Its fallback has to be stored as well, or the second file would ask the
  // source again.
  EXPECT_EQ(volume_uuid_cached(cache, bad + "/a.jpg"), "path:" + bad);
  EXPECT_EQ(volume_uuid_cached(cache, bad + "/b.jpg"), "path:" + bad);
  // Lies below no removable parent, so it is answered by the mount at "/".
  EXPECT_EQ(volume_uuid_cached(cache, "/home/ann/a.jpg"), "root-uuid");
  // Nothing mounted at a mount root: no source is asked at all.
  EXPECT_EQ(volume_uuid_cached(cache, dir / "media/ann/GONE/a.jpg"),
            "path:" + (dir / "media/ann/GONE").string());
  // Five lookups on three mounts led to one question each, and GONE does not appear.
  EXPECT_EQ(asked, (std::map<std::string, int>{{"/", 1}, {card, 1}, {bad, 1}}));
  // These calls take no cache and may ask the source again, so they come after the counts are
  // checked.
  EXPECT_EQ(known_volume_uuid(card + "/x.jpg"), "3A1F-09C2");
  EXPECT_FALSE(known_volume_uuid(bad + "/x.jpg"));
}

TEST_F(InjectedVolumes, AMountedTestThatDoesNotAnswerIsFalseAfterTwoSeconds) {
  Facts facts{{}, {dir / "media/ann"}, {}, false};
  Probes probes;
  // HUNG would answer true after five seconds, so a false can only come from the time limit. The
  // lambda captures nothing, since the sleeping call may outlast the locals of this test.
  probes.mounted_probe = [](const fs::path& p) {
    if (p.filename() == "HUNG") std::this_thread::sleep_for(std::chrono::seconds(5));
    return true;
  };
  ScopedVolumeOverride o(facts, probes);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(is_on_mounted_volume_within(dir / "media/ann/HUNG"));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  // The upper bound lies below the five seconds of sleep, which proves that the caller did not
  // wait for the probe.
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  // The stuck probe keeps its worker; the next drive is answered by another.
  EXPECT_TRUE(is_on_mounted_volume_within(dir / "media/ann/CARD"));
}

// Goes through the stages of the volumes folder: absent, parents only, a mountinfo with one drive,
// and an empty mountinfo. Each change must show at the next call, without any reset.
TEST(TestHomeVolumes, DrivesArePluggedAndUnpluggedThroughTheFilesOfTheTestHome) {
  testing::TempHome home;
  EXPECT_FALSE(read_mount_table().entries.empty()); // no volumes folder: the real table
  const fs::path v = home / "volumes";
  fs::create_directories(v / "by-uuid");
  fs::create_directories(home / "media/ann/CARD");
  testing::write_file(home / "sdb1", "");
  fs::create_symlink(home / "sdb1", v / "by-uuid/3A1F-09C2");
  testing::write_file(v / "removable-parents", (home / "media/ann").string() + "\n");
  // Only the parents named: the machine's own table, none of its drives.
  EXPECT_FALSE(read_mount_table().entries.empty());
  EXPECT_TRUE(removable_volumes().empty());
  testing::write_file(v / "mountinfo",
                      fmt::format("40 1 8:17 / {}/media/ann/CARD rw - vfat {} rw\n",
                                  home.path().string(), (home / "sdb1").string()));
  auto vols = removable_volumes();
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(vols[0].identity, "3A1F-09C2");
  EXPECT_EQ(volume_identity(home / "media/ann/CARD/DCIM/a.jpg"), "3A1F-09C2");
  // An empty file is an empty table. It does not bring back the machine's own, as a missing file
  // does.
  testing::write_file(v / "mountinfo", "");
  EXPECT_TRUE(removable_volumes().empty());
  EXPECT_TRUE(read_mount_table().entries.empty());
}

TEST(SystemVolumes, TheRealMountTableHasTheRootMount) {
  MountTable t = read_mount_table();
  ASSERT_FALSE(t.entries.empty());
  EXPECT_NE(t.mount_containing("/"), nullptr);
  auto parents = removable_parents();
  // /mnt must come last among the real parents.
  EXPECT_EQ(parents.back(), fs::path("/mnt"));
}

} // namespace
} // namespace lumora::platform
