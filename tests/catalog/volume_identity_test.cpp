// Which drive holds a folder, and whether a stored drive is the one mounted now.
#include "processing/catalog/volume_identity.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/catalog.hpp"
#include "db/pool.hpp"
#include "platform/volumes.hpp"
#include "temp_home.hpp"

namespace lumora::processing::catalog {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempHome;
using platform::ScopedVolumeOverride;

// A system disk, two btrfs subvolumes of one file system, two cards and a
// working drive with the same folders on them, one name with a space, a tmpfs.
constexpr const char* kMountinfo = "21 1 8:1 / / rw - ext4 {dev}/sda1 rw\n"
                                   "22 21 0:40 /@home /home rw - btrfs {dev}/sda2 rw\n"
                                   "23 21 0:40 /@photos /data/photos rw - btrfs {dev}/sda2 rw\n"
                                   "24 21 8:17 / /media/ann/CARD rw - vfat {dev}/sdb1 rw\n"
                                   "25 21 8:33 / /media/ann/SSD\\040Two rw - exfat {dev}/sdc1 rw\n"
                                   "26 21 8:49 / /media/ann/WORK rw - ext4 {dev}/sdd1 rw\n"
                                   "27 21 0:50 / /tmp/scratch rw - tmpfs tmpfs rw\n";

// Stands in for the system's device and by-uuid folders with empty files and links in a temporary
// home. Together with a mount table given as text, this lets drives appear, change and vanish
// without any hardware.
class CatalogVolumes : public ::testing::Test {
protected:
  CatalogVolumes() {
    fs::create_directories(home / "dev");
    fs::create_directories(home / "by-uuid");
    // "sde1" appears in no line of the mount table above; it waits for the test that swaps the
    // card.
    for (const char* dev : {"sda1", "sda2", "sdb1", "sdc1", "sdd1", "sde1"})
      lumora::testing::write_file(home / "dev" / dev, "");
    const std::pair<const char*, const char*> links[] = {
        {"1111-ROOT", "sda1"}, {"AAAA-BTRFS", "sda2"}, {"3A1F-09C2", "sdb1"},
        {"5555-SSD", "sdc1"},  {"7777-WORK", "sdd1"},  {"9999-OTHER", "sde1"},
    };
    // The name of the link is the drive's identity and its target the device, so a drive is
    // identified by finding the link that leads to the device it is mounted from.
    for (const auto& [uuid, dev] : links)
      fs::create_symlink(home / "dev" / dev, home / "by-uuid" / uuid);
  }

  // The device folder lies in the temporary home and is known only at run time, so the table
  // carries a {dev} placeholder. fmt::runtime is needed because the format is not a compile-time
  // constant.
  ScopedVolumeOverride::Facts facts(const std::string& mountinfo) const {
    return {platform::parse_mountinfo(
                fmt::format(fmt::runtime(mountinfo), fmt::arg("dev", (home / "dev").string()))),
            {"/media/ann"},
            home / "by-uuid",
            false};
  }

  TempHome home;
};

TEST_F(CatalogVolumes, EachFolderBelongsToTheDriveItsMountHolds) {
  ScopedVolumeOverride o(facts(kMountinfo));
  // The deepest mount that holds the folder wins. Both btrfs mounts have the same UUID, so their
  // subvolume is added to tell them apart. The tmpfs has no device and is known by its path.
  // "CARD2" merely begins like "CARD" and so falls to the root disk, and ".." is resolved before
  // the lookup.
  struct Case {
    std::string folder, root, identity, label;
  } cases[] = {
      {"/media/ann/CARD/DCIM/100", "/media/ann/CARD", "3A1F-09C2", "CARD"},
      {"/media/ann/WORK/DCIM/100", "/media/ann/WORK", "7777-WORK", "WORK"},
      {"/media/ann/SSD Two/2024", "/media/ann/SSD Two", "5555-SSD", "SSD Two"},
      {"/home/ann/Pictures", "/home", "AAAA-BTRFS:/@home", "home"},
      {"/data/photos/2024/../2025", "/data/photos", "AAAA-BTRFS:/@photos", "photos"},
      {"/tmp/scratch/x", "/tmp/scratch", "path:/tmp/scratch", "scratch"},
      {"/etc/ssl", "/", "1111-ROOT", "Internal Disk"},
      {"/media/ann/CARD2/x", "/", "1111-ROOT", "Internal Disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string root = catalog_volume_root(c.folder);
    EXPECT_EQ(root, c.root);
    const VolumeInfo info = catalog_volume_info(root);
    EXPECT_EQ(info.volume_uuid, c.identity);
    EXPECT_EQ(info.label, c.label);
    EXPECT_EQ(info.mount_path, c.root);
    EXPECT_TRUE(catalog_volume_online(root, info.volume_uuid));
  }
  EXPECT_TRUE(catalog_volume_info("/").total_bytes.has_value()); // statvfs of the real "/"
  // A path that is in no mount line still gets an identity, made from the path itself.
  EXPECT_EQ(catalog_volume_info("/media/ann/GONE").volume_uuid, "path:/media/ann/GONE");
}

TEST_F(CatalogVolumes, OnlyTheCataloguedDriveAtItsPathIsOnline) {
  auto pool = db::DbPool::open(home / "lumora-local.db");
  // Runs the whole chain from a folder to its mount, to the facts of that drive, to its row, and
  // returns the row's id.
  auto register_folder = [&](const std::string& folder) {
    const VolumeInfo info = catalog_volume_info(catalog_volume_root(folder));
    auto w = pool->writer();
    return db::cat_volume_upsert(w.conn(), info.volume_uuid, info.label, info.mount_path,
                                 info.total_bytes);
  };
  std::vector<std::int64_t> ids;
  {
    // The override ends with this block, so the drives are stored under the first table and judged
    // under the second.
    ScopedVolumeOverride o(facts(kMountinfo));
    for (const char* folder : {"/media/ann/CARD/DCIM/100", "/media/ann/WORK/DCIM/100", "/home/ann",
                               "/data/photos", "/etc"})
      ids.push_back(register_folder(folder));
  }
  // The pairs include the two btrfs mounts on one device and the two drives with the same folders;
  // none may share a row.
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (std::size_t k = i + 1; k < ids.size(); ++k)
      EXPECT_NE(ids[i], ids[k]) << i << " and " << k << " are one drive";

  // Another card of the same name now stands at the first card's path, the
  // working drive is unplugged.
  std::string swapped = kMountinfo;
  // Ten is the length of "{dev}/sdb1". The mount path stays and just the device changes, so the
  // path alone can no longer tell the cards apart.
  swapped.replace(swapped.find("{dev}/sdb1"), 10, "{dev}/sde1");
  // Cuts from the start of the WORK line to the start of the next one, line break included.
  swapped.erase(swapped.find("26 21"), swapped.find("27 21") - swapped.find("26 21"));
  ScopedVolumeOverride o(facts(swapped));
  const auto volumes = pool->with_reader([](db::Connection& c) { return processing::catalog::catalog_volumes_list(c); });
  ASSERT_EQ(volumes.size(), 5u);
  std::map<std::string, bool> online;
  // Keyed by label, which works because the five labels differ; two drives of one name would
  // overwrite each other here.
  for (const auto& v : volumes)
    online[v.label] = v.is_online;
  // CARD is offline although something is mounted at its path, since the identity there is now
  // 9999-OTHER. WORK is offline because its path now falls to the root disk.
  EXPECT_EQ(online, (std::map<std::string, bool>{{"CARD", false},
                                                 {"Internal Disk", true},
                                                 {"WORK", false},
                                                 {"home", true},
                                                 {"photos", true}}));
  EXPECT_FALSE(catalog_volume_online("/media/ann/CARD", "3A1F-09C2"));
  EXPECT_TRUE(catalog_volume_online("/media/ann/CARD", "9999-OTHER"));
  // An empty path is offline even with the identity of the root disk, so it is not taken for "/".
  EXPECT_FALSE(catalog_volume_online("", "1111-ROOT"));
}

} // namespace
} // namespace lumora::processing::catalog
