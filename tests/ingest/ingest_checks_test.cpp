// The checks around a copy (room, taken names, empty planned folders) and the
// volume ids and indexing the ingest dialog asks for.
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ingest/ingest.hpp"
#include "exif/exiftool_program.hpp"
#include "ingest_support.hpp"
#include "platform/volumes.hpp"
#include "scoped_env.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using platform::ScopedVolumeOverride;
using processing::testing::write_bytes;

// Fixture with a made-up drive table. A test first calls mount() for each drive, then apply(), and
// keeps the returned override alive while it sends commands.
class IngestChecks : public testing::CommandDbTest {
protected:
  IngestChecks() : CommandDbTest(register_ingest) {
    media = dir / "media" / "ann";
    fs::create_directories(media);
  }
  // Leaving out the UUID adds no entry to uuids, so the probe answers nullopt for that drive. For
  // "/" the folder creation does nothing, since it exists. The device name uses the table size, so
  // no two entries share one.
  fs::path mount(const std::string& point, std::optional<std::string> uuid) {
    fs::create_directories(point);
    platform::MountEntry m;
    m.mount_point = point;
    m.source = "/dev/sd" + std::to_string(mounts.entries.size());
    mounts.entries.push_back(m);
    if (uuid) uuids[point] = *uuid;
    return point;
  }
  // Call it after the last mount(), as the override is built from the table as it stands now. The
  // probe holds this, so the override must not outlive the fixture.
  std::unique_ptr<ScopedVolumeOverride> apply() {
    ScopedVolumeOverride::Probes probes;
    probes.uuid_source = [this](const platform::MountEntry& m) -> std::optional<std::string> {
      // Counted before the lookup, so asking a drive that has no UUID counts too.
      ++uuid_asks;
      auto it = uuids.find(m.mount_point);
      if (it == uuids.end()) return std::nullopt;
      return it->second;
    };
    return std::make_unique<ScopedVolumeOverride>(
        ScopedVolumeOverride::Facts{mounts, {media}, {}, false}, probes);
  }

  // Parent folder of the removable drives: a path below it whose drive is not in the table counts
  // as unplugged rather than as part of the startup drive.
  fs::path media;
  platform::MountTable mounts;
  std::map<std::string, std::string> uuids;
  std::atomic<int> uuid_asks{0};
};

TEST_F(IngestChecks, VolumeIdsAskEachDriveOnceAndPassOnOnlyRealUuids) {
  const fs::path card = mount((media / "EOS_DIGITAL").string(), "1A2B-3C4D");
  mount((media / "NO_UUID").string(), std::nullopt);
  mount("/", "ROOT-UUID");
  auto volumes = apply();
  EXPECT_EQ(ok("ingest_volume_ids", {{"paths", json::array()}}), json::array());
  // The card and its DCIM folder share one answer and one ask. UNPLUGGED has no entry in the
  // table, so it gives null without an ask and does not fall back to "/", while Pictures lies
  // outside media and does.
  const json out = ok("ingest_volume_ids",
                      {{"paths",
                        {card.string(), (card / "DCIM").string(), (media / "NO_UUID").string(),
                         (media / "UNPLUGGED").string(), (dir / "Pictures").string()}}});
  EXPECT_EQ(out, json::array({"1A2B-3C4D", "1A2B-3C4D", nullptr, nullptr, "ROOT-UUID"}));
  EXPECT_EQ(uuid_asks.load(), 3); // the card, the drive without one, the startup drive
}

TEST_F(IngestChecks, PruneRemovesEmptyPlannedFoldersDeepestFirstAndNeverDest) {
  const fs::path dest = dir / "shoot";
  fs::create_directories(dest / "2024" / "Game 1");
  fs::create_directories(dest / "kept" / "empty");
  // Even an empty hidden file makes "kept" non-empty, so removing "kept/empty" must not climb on
  // to it.
  write_bytes(dest / "kept" / ".hidden", "");
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "sibling");
  const json out = ok("ingest_prune_empty_dirs",
                      {{"dest", dest.string() + "/"},
                       {"dirs",
                        {(dest / "2024" / "Game 1").string() + "/",
                         (dest / "kept" / "empty").string(), (dest / ".." / "outside").string(),
                         dest.string(), (dir / "sibling").string(), (dest / "missing").string()}}});
  // "2024" was not in the list: it goes because removing "Game 1" emptied it. Trailing slashes are
  // dropped from the answer, and the missing folder is neither reported nor an error.
  EXPECT_EQ(out, json::array({(dest / "2024" / "Game 1").string(), (dest / "2024").string(),
                              (dest / "kept" / "empty").string()}));
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_TRUE(fs::is_directory(dest / "kept"));
  EXPECT_TRUE(fs::is_directory(dir / "outside"));
  EXPECT_TRUE(fs::is_directory(dir / "sibling"));
}

TEST_F(IngestChecks, TakenNamesAreFoundInsideTheDestinationOnly) {
  const fs::path dest = dir / "shoot";
  write_bytes(dest / "GAME_1.JPG", "x");
  write_bytes(dest / "sub" / "GAME_2.JPG", "x");
  write_bytes(dir / "outside.jpg", "x");
  const std::string outside = (dir / "outside.jpg").string();
  // The answer holds positions in targetNames, not names: 0 and 2 exist below dest. Positions 3
  // and 4 name a file that does exist, but outside dest, and the empty name at 5 must not match
  // dest itself.
  EXPECT_EQ(ok("files_ingest_check",
               {{"dest", dest.string()},
                {"targetNames",
                 {"GAME_1.JPG", "new.jpg", "sub/GAME_2.JPG", "../outside.jpg", outside, ""}}}),
            json::array({0, 2}));
  EXPECT_EQ(ok("files_ingest_check",
               {{"dest", (dir / "not-yet").string()}, {"targetNames", {"GAME_1.JPG"}}}),
            json::array());

  // This command answers with names, and a folder counts as taken. A name with a slash is left out
  // even though "sub/GAME_2.JPG" exists.
  EXPECT_EQ(ok("files_conflict_check",
               {{"dest", dest.string()},
                {"names", {"sub", "GAME_1.JPG", "sub/GAME_2.JPG", "sub\\GAME_2.JPG", "none.jpg"}}}),
            json::array({"sub", "GAME_1.JPG"}));
  // A dest that is a file gives an empty answer, not an error.
  EXPECT_EQ(ok("files_conflict_check",
               {{"dest", (dest / "GAME_1.JPG").string()}, {"names", {"GAME_1.JPG"}}}),
            json::array());
}

TEST_F(IngestChecks, DiskFreeMeasuresTheDestinationsDriveAndTheCacheFoldersDisk) {
  testing::ScopedEnv home("LUMORA_HOME", (dir / "home").c_str());
  const fs::path card = mount((media / "CARD").string(), std::nullopt);
  mount(dir.path().string(), std::nullopt); // the file system the cache folder lives on
  write_bytes(dir / "card-file.jpg", "x");
  auto volumes = apply();

  // Neither "new" nor "folder" exists yet; the free space must come from the drive that would hold
  // them.
  json out = ok("ingest_disk_free", {{"dest", (card / "new" / "folder").string()}});
  const std::vector<std::string> keys = {"dest_free", "dest_root",    "boot_free",
                                         "boot_root", "boot_is_dest", "same_volume_as_source"};
  std::vector<std::string> got;
  for (const auto& [k, v] : out.items())
    got.push_back(k);
  // The order is compared as well. It is not alphabetical, so a JSON type that sorts its keys
  // would fail here.
  EXPECT_EQ(got, keys);
  EXPECT_TRUE(out["dest_free"].is_number_unsigned());
  EXPECT_EQ(out["dest_root"], card.string());
  EXPECT_EQ(out["boot_root"], dir.path().string());
  EXPECT_TRUE(out["boot_is_dest"].get<bool>()); // one temporary file system stands in for both
  EXPECT_EQ(out["boot_free"], out["dest_free"]);
  EXPECT_FALSE(out["same_volume_as_source"].get<bool>());

  out = ok("ingest_disk_free",
           {{"dest", (dir / "shoot").string()}, {"source", (dir / "card-file.jpg").string()}});
  // dest_root is "/" although the table lists dir as a mount, while boot_root above named dir: the
  // two roots are not found in the same way.
  EXPECT_EQ(out["dest_root"], "/");
  EXPECT_TRUE(out["same_volume_as_source"].get<bool>());
  // /proc is a file system of its own on Linux, so its files never share a volume with the test's
  // folder.
  out =
      ok("ingest_disk_free", {{"dest", (dir / "shoot").string()}, {"source", "/proc/self/status"}});
  EXPECT_FALSE(out["same_volume_as_source"].get<bool>());
}

TEST_F(IngestChecks, IndexingLandedFilesNeedsExifToolOnlyForSomeFiles) {
  const fs::path photo = dir / "shoot" / "GAME_1.JPG";
  write_bytes(photo, processing::testing::camera_jpeg(1));
  {
    // Lives only to the end of this block, so the lookup after it sees the machine's own ExifTool
    // again.
    testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
    EXPECT_EQ(ok("ingest_index_paths", {{"paths", json::array()}}), 0);
    EXPECT_EQ(err("ingest_index_paths", {{"paths", {photo.string()}}}),
              std::string(exif::kExifToolMissing));
  }
  if (!exif::exiftool_path()) GTEST_SKIP() << "no ExifTool";
  // A path that no longer exists is passed over: the answer counts one indexed file and the call
  // still succeeds.
  EXPECT_EQ(ok("ingest_index_paths",
               {{"paths", {photo.string(), (dir / "shoot" / "gone.jpg").string()}}}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path = ?1", {photo.string()}), 1);
}

} // namespace
} // namespace lumora
