#include "platform/volumes.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;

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
  ASSERT_EQ(t.entries.size(), 5u);
  const MountEntry& nikon = t.entries[1];
  EXPECT_EQ(nikon.mount_point, "/media/ann/NIKON D850");
  EXPECT_EQ(nikon.major, 8u);
  EXPECT_EQ(nikon.minor, 17u);
  EXPECT_EQ(nikon.fs_type, "exfat");
  EXPECT_EQ(nikon.source, "/dev/sdb1");
  EXPECT_EQ(t.entries[2].root, "/photos");
  EXPECT_EQ(t.entries[2].mount_point, "/mnt/work");
}

TEST(MountTable, FindsTheLongestMountComponentByComponent) {
  MountTable t = parse_mountinfo(kMountinfo);
  EXPECT_EQ(t.mount_containing("/media/ann/NIKON D850/DCIM/1.NEF")->source, "/dev/sdb1");
  EXPECT_EQ(t.mount_containing("/media/ann/NIKON D8500/x")->mount_point, "/");
  EXPECT_EQ(t.mount_containing("/home/ann")->mount_point, "/");
  // Two mounts on one point: the later one is what the path reaches.
  EXPECT_EQ(t.mount_containing("/media/ann/CARD/a")->fs_type, "tmpfs");
  EXPECT_EQ(t.mount_at("/media/ann/CARD")->fs_type, "tmpfs");
  EXPECT_EQ(t.mount_at("/media/ann"), nullptr);
}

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

TEST_F(InjectedVolumes, RemovablePlaceIsTheFirstComponentBelowARemovableParent) {
  ScopedVolumeOverride o({{}, {dir / "media/ann", dir / "mnt"}, {}, false});
  auto place = removable_place_of(dir / "media/ann/NIKON D850/DCIM/a.jpg");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->name, "NIKON D850");
  EXPECT_EQ(place->mount_point(), dir / "media/ann/NIKON D850");
  EXPECT_FALSE(removable_place_of(dir / "media/ann"));
  EXPECT_FALSE(removable_place_of(dir / "media/annie/X/a.jpg"));
  EXPECT_FALSE(removable_place_of("/home/ann/a.jpg"));
  EXPECT_EQ(removable_place_of(dir / "mnt/work/a.jpg")->name, "work");
}

TEST_F(InjectedVolumes, IdentityIsTheUuidOfTheLinkToTheMountsDeviceElseThePath) {
  ScopedVolumeOverride o({{}, {dir / "media/ann"}, dir / "by-uuid", false});
  EXPECT_EQ(volume_identity(mount("/media/ann/NIKON D850", (dir / "dev/sdb1").string())),
            "3A1F-09C2");
  EXPECT_EQ(volume_identity(mount("/media/ann/OTHER", (dir / "dev/sdc1").string())),
            "path:/media/ann/OTHER");
}

TEST_F(InjectedVolumes, RemovableVolumesAreTheMountsRightBelowTheParents) {
  MountTable t;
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

TEST(SystemVolumes, TheRealMountTableHasTheRootMount) {
  MountTable t = read_mount_table();
  ASSERT_FALSE(t.entries.empty());
  EXPECT_NE(t.mount_containing("/"), nullptr);
  auto parents = removable_parents();
  EXPECT_EQ(parents.back(), fs::path("/mnt"));
}

} // namespace
} // namespace lumora::platform
