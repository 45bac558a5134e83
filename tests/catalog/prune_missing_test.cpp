// Which mounted drive is which, and forgetting files that are gone, only
// where the right drive is present. The mount table, the removable parent and
// the UUID links are the test's own; the drives are folders of the test.
#include "processing/catalog/prune_missing.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/catalog/catalog.hpp"
#include "db/catalog.hpp"
#include "db/derivative_store.hpp"
#include "log_capture.hpp"
#include "platform/volumes.hpp"
#include "processing/catalog/drives.hpp"
#include "processing/catalog/prune.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora::processing::catalog {
namespace {

namespace fs = std::filesystem;
using lumora::testing::write_file;
using platform::ScopedVolumeOverride;

// A test builds its scene in steps: node() makes a device and its UUID link, volume() and file()
// add catalog rows, and facts() turns a list of mounts into the table that a ScopedVolumeOverride
// puts in force for its lifetime. Catalogued and mounted are set separately, which is how a test
// gets an unplugged, moved or swapped drive.
class CatalogDrives : public lumora::testing::CommandDbTest {
protected:
  CatalogDrives() : CommandDbTest(register_catalog) {
    // These folders must exist before node() writes into them. The body can use home although it
    // is declared last, since members are constructed before the body runs.
    fs::create_directories(media());
    fs::create_directories(home / "dev");
    fs::create_directories(links());
  }

  fs::path media() const { return home / "media"; }
  fs::path links() const { return home / "by-uuid"; }
  // Only forms the path; the folder appears when file() writes something below it.
  std::string drive(const std::string& name) const { return (media() / name).string(); }

  // A device node stand-in with the UUID link that names it.
  void node(const std::string& dev, const std::string& uuid) {
    // An existing node is kept, so calling this again for the same device changes its UUID but not
    // its inode.
    if (!fs::exists(home / "dev" / dev)) write_file(home / "dev" / dev, "");
    // Any earlier link to this device goes first, so a device never has two UUIDs. With an empty
    // uuid no new link follows and the device is left without one.
    for (const auto& e : fs::directory_iterator(links()))
      if (fs::read_symlink(e.path()) == home / "dev" / dev) fs::remove(e.path());
    if (!uuid.empty()) fs::create_symlink(home / "dev" / dev, links() / uuid);
  }

  struct Mount {
    int id;
    std::string dev, point; // dev is "sdb1" for /dev/sdb1 (minor from its last digit)
  };
  ScopedVolumeOverride::Facts facts(const std::vector<Mount>& mounts,
                                    ScopedVolumeOverride::Probes = {}) const {
    // The table opens with a root mount on sda1 whose id, 21, is the parent id of the mounts added
    // below.
    std::string text =
        fmt::format("21 1 8:1 / / rw - ext4 {} rw\n", (home / "dev" / "sda1").string());
    for (const Mount& m : mounts) {
      // Fields in the table are separated by spaces, so an unescaped "NIKON D850" would be split
      // in two and shift the fields after it.
      std::string point; // the kernel writes a space as \040
      for (char ch : m.point)
        point += ch == ' ' ? std::string("\\040") : std::string(1, ch);
      // The minor number is 16 per disk letter plus the partition digit: sdb1 gives 16 + 1 = 17
      // and sdd1 gives 48 + 1 = 49. This holds only for names of the form sdX with a one-digit
      // partition.
      text += fmt::format("{} 21 8:{} / {} rw - vfat {} rw\n", m.id,
                          16 * (m.dev[2] - 'a') + (m.dev.back() - '0'), point,
                          (home / "dev" / m.dev).string());
    }
    return {platform::parse_mountinfo(text), {media()}, links(), false};
  }

  // Adds the catalog row only. Whether the drive counts as mounted depends on the override in
  // force.
  std::int64_t volume(const std::string& uuid, const std::string& label, const std::string& at) {
    auto w = h.app.db->writer();
    return db::cat_volume_upsert(w.conn(), uuid, label, at, std::nullopt);
  }
  // Catalogues rel on the drive as its own asset; present writes the file.
  std::int64_t file(std::int64_t vol, const std::string& mount, const std::string& rel,
                    bool present) {
    if (present) {
      fs::create_directories((fs::path(mount) / rel).parent_path());
      write_file(fs::path(mount) / rel, "jpeg");
    }
    auto w = h.app.db->writer();
    // The counter makes a new hash for each call, so no two files share an asset and pruning a
    // file's only instance can take its asset too.
    const auto asset =
        db::cat_asset_insert(w.conn(), fmt::format("{:064}", ++hashes), std::nullopt);
    // The 4 is the length of the "jpeg" text written above; the row is added whether or not the
    // file exists.
    db::cat_instance_upsert(w.conn(), asset, vol, rel, fs::path(rel).filename().string(), 4,
                            "original");
    return asset;
  }
  // Counts catalog rows, not files on disk, so it shows what a prune has forgotten.
  std::int64_t files_on(std::int64_t vol) {
    return count("SELECT COUNT(*) FROM cat_file_instances WHERE volume_id = ?1", {vol});
  }

  lumora::testing::TempHome home;
  int hashes = 0;
};

TEST_F(CatalogDrives, AnUnpluggedDriveKeepsItsFilesAndAGoneFileIsPrunedOnlyWithApply) {
  node("sdb1", "3A1F-09C2");
  const auto card = volume("3A1F-09C2", "CARD", drive("CARD"));
  const auto work = volume("7777-WORK", "WORK", drive("WORK"));
  file(card, drive("CARD"), "DCIM/a.jpg", true);
  const auto gone = file(card, drive("CARD"), "DCIM/b.jpg", false);
  file(card, drive("CARD"), "top.jpg", true);
  file(work, drive("WORK"), "x/y.jpg", false); // WORK is not mounted: nothing is there
  // The missing photo gets a thumbnail row and a real file, so the applied prune can be seen to
  // clear the derivative store as well.
  const fs::path store = db::derivative_store_dir(*h.app.db);
  fs::create_directories(store / "00");
  write_file(store / "00" / "b-t.jpg", "thumb");
  {
    auto w = h.app.db->writer();
    db::cat_derivative_upsert(w.conn(), gone, "thumb", (store / "00" / "b-t.jpg").string(), 5, 512,
                              80);
  }
  // Only CARD is in the mount table, so WORK is offline although its file is just as absent as
  // b.jpg.
  ScopedVolumeOverride o(facts({{24, "sdb1", drive("CARD")}}));

  const json dry = ok("catalog_prune_missing", json::object());
  // The whole text is compared, so key order matters too. The 3 checked are CARD's files and the 1
  // missing is b.jpg; WORK's file appears in neither number.
  EXPECT_EQ(dry.dump(), R"({"volumes_checked":1,"volumes_skipped":["WORK: not connected"],)"
                        R"("instances_checked":3,"missing":1,"removed":0,"assets_removed":0,)"
                        R"("derivative_files_removed":0,"cancelled":false,"dry_run":true})");
  EXPECT_EQ(files_on(card), 3);

  const json applied = ok("catalog_prune_missing", {{"apply", true}});
  EXPECT_EQ(applied["missing"], 1);
  EXPECT_EQ(applied["removed"], 1);
  EXPECT_EQ(applied["assets_removed"], 1);
  EXPECT_EQ(applied["derivative_files_removed"], 1);
  EXPECT_EQ(applied["dry_run"], false);
  // Three rows less b.jpg leaves two, while WORK's row stays because its drive could not be looked
  // at.
  EXPECT_EQ(files_on(card), 2);
  EXPECT_EQ(files_on(work), 1);
  EXPECT_FALSE(fs::exists(store / "00" / "b-t.jpg"));

  // Naming an offline drive outright, with apply, still does not make its files count as gone.
  const json only_work = ok("catalog_prune_missing", {{"volumeId", work}, {"apply", true}});
  EXPECT_EQ(only_work["volumes_skipped"], json::array({"WORK: not connected"}));
  EXPECT_EQ(only_work["instances_checked"], 0);
  EXPECT_EQ(files_on(work), 1);

  const auto events = h.sink->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "catalog-ingest-progress");
  // The last run had only the offline drive, hence 0 of 0. The event searched for next comes from
  // the earlier runs over CARD.
  EXPECT_EQ(events.back().second.dump(), R"({"phase":"done","done":0,"total":0,"current":""})");
  EXPECT_NE(std::find_if(events.begin(), events.end(),
                         [](const auto& e) {
                           return e.second.dump() ==
                                  R"({"phase":"check","done":0,"total":3,"current":"CARD"})";
                         }),
            events.end());
}

// A folder is probed before its files, and if it is missing all its files are counted missing
// unprobed. Here gone/ settles 40 files with one probe, DCIM exists so a.jpg needs its own, and
// top.jpg lies at the root with no folder to ask about: 4 probes for 42 files.
TEST_F(CatalogDrives, AVanishedFolderCostsOneProbeForAllItsFiles) {
  node("sdb1", "3A1F-09C2");
  const auto card = volume("3A1F-09C2", "CARD", drive("CARD"));
  for (int i = 0; i < 40; ++i)
    file(card, drive("CARD"), fmt::format("gone/{}.jpg", i), false);
  file(card, drive("CARD"), "DCIM/a.jpg", true);
  file(card, drive("CARD"), "top.jpg", false);
  ScopedVolumeOverride o(facts({{24, "sdb1", drive("CARD")}}));
  std::vector<std::string> probed;
  const PruneMissingResult r =
      catalog_prune_missing(h.app, std::nullopt, false, [&](const fs::path& p) {
        probed.push_back(fs::relative(p, drive("CARD")).string());
        return instance_file_missing(p);
      });
  EXPECT_EQ(r.instances_checked, 42u);
  // The 40 files under gone/ plus top.jpg.
  EXPECT_EQ(r.missing, 41u);
  // Sorted first, so the test does not depend on the order of probing.
  std::sort(probed.begin(), probed.end());
  EXPECT_EQ(probed, (std::vector<std::string>{"DCIM", "DCIM/a.jpg", "gone", "top.jpg"}));
}

// A card that stands where the catalogued one stood, with the same label, is
// not taken for it, whatever it shares with the first mount.
TEST_F(CatalogDrives, AnotherCardInTheSameSlotIsADifferentDrive) {
  // The space in the label also takes the mount point through the escaping in facts().
  const std::string at = drive("NIKON D850");
  node("sdb1", "3A1F-09C2");
  const auto card = volume("3A1F-09C2", "NIKON D850", at);
  file(card, at, "DCIM/a.jpg", true);
  file(card, at, "DCIM/b.jpg", true);
  {
    // This override ends with the block, so the first card's table is gone before another is
    // installed, while the identity cached for the mount remains.
    ScopedVolumeOverride first(facts({{40, "sdb1", at}}));
    EXPECT_EQ(ok("catalog_prune_missing", json::object())["volumes_checked"], 1); // warms the cache
  }
  // If the new card were taken for the old one, both files would look missing and the applied
  // prune would forget them.
  fs::remove_all(fs::path(at) / "DCIM"); // the other card has none of these files
  struct Case {
    const char* name;
    int mount_id;
    // Needed where the mount id is 40 again: id, path and label then all match the first mount,
    // and the new device node is what sets the cards apart.
    bool remake_node; // the kernel made the device node anew for the new card
    const char* uuid; // of the new card; "" when it has none to give
    // A known but different UUID and an unknown one give different messages, and both leave the
    // drive unchecked.
    std::string skipped;
  } cases[] = {
      {"a new mount id", 41, false, "6B2C-11D0",
       "NIKON D850: a different drive is mounted at " + at},
      {"the mount id handed out again", 40, true, "6B2C-11D0",
       "NIKON D850: a different drive is mounted at " + at},
      {"a card without a UUID", 42, false, "", "NIKON D850: could not confirm drive identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remake_node) { // a new file first, so the old inode cannot be reused
      write_file(home / "dev" / "sdb1.new", "");
      // Renaming over the old node keeps the path, so links that name it still resolve, but puts a
      // different inode behind it.
      fs::rename(home / "dev" / "sdb1.new", home / "dev" / "sdb1");
    }
    node("sdb1", c.uuid);
    ScopedVolumeOverride second(facts({{c.mount_id, "sdb1", at}}));
    const json r = ok("catalog_prune_missing", {{"apply", true}});
    EXPECT_EQ(r["volumes_skipped"], json::array({c.skipped}));
    EXPECT_EQ(r["instances_checked"], 0);
    EXPECT_EQ(files_on(card), 2);
    // The lookup must give the new card's UUID, or nothing if it has none, and never the one
    // remembered from the first card.
    EXPECT_EQ(mount_uuid_cached(at), c.uuid[0] ? std::optional<std::string>(c.uuid) : std::nullopt);
  }
}

// The catalog still says CARD while the same UUID is mounted at CARD1. Checking the old path would
// find both files missing and remove two; after the re-link a.jpg is found and only b.jpg goes.
TEST_F(CatalogDrives, ADriveBackAtAnotherMountPointIsRelinkedFirst) {
  node("sdb1", "3A1F-09C2");
  const auto card = volume("3A1F-09C2", "CARD", drive("CARD"));
  file(card, drive("CARD1"), "DCIM/a.jpg", true); // the files are where it is mounted now
  file(card, drive("CARD1"), "DCIM/b.jpg", false);
  {
    auto w = h.app.db->writer();
    // An old date makes it visible at the end that the re-link also renewed last_seen_at.
    db::execute(w.conn(), "UPDATE cat_volumes SET last_seen_at = '2000-01-01 00:00:00'");
  }
  // Capturing starts before the command runs, so the re-link message is caught.
  lumora::testing::LogCapture log;
  ScopedVolumeOverride o(facts({{50, "sdb1", drive("CARD1")}}));
  const json r = ok("catalog_prune_missing", {{"apply", true}});
  EXPECT_EQ(r["volumes_checked"], 1);
  EXPECT_EQ(r["volumes_skipped"], json::array());
  EXPECT_EQ(r["removed"], 1);
  EXPECT_EQ(files_on(card), 1);
  EXPECT_TRUE(log.contains("catalog: re-linked volume 'CARD' to " + drive("CARD1") + " by UUID"));
  const json volumes = ok("catalog_volumes");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0]["mount_path"], drive("CARD1"));
  EXPECT_EQ(volumes[0]["is_online"], true);
  EXPECT_NE(volumes[0]["last_seen_at"], "2000-01-01 00:00:00");
}

// The screens poll the drive list every few seconds: with every drive in
// place no mounted drive is asked for its identity.
TEST_F(CatalogDrives, TheDriveListAsksForIdentitiesOnlyWhileADriveIsOffline) {
  node("sdb1", "3A1F-09C2");
  volume("3A1F-09C2", "CARD", drive("CARD"));
  // Declared before the overrides, whose probe holds a reference to it, so it outlives them.
  int asked = 0;
  ScopedVolumeOverride::Probes count_asks;
  // Stands in for asking a device directly: it counts the question and gives no answer, so the
  // stranger can never be matched to CARD.
  count_asks.uuid_source = [&](const platform::MountEntry&) -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  write_file(home / "dev" / "sdc1", ""); // a stranger's card: no link, so the probe is asked
  {
    ScopedVolumeOverride o(facts({{60, "sdb1", drive("CARD")}, {61, "sdc1", drive("STRANGER")}}),
                           count_asks);
    EXPECT_EQ(ok("catalog_volumes")[0]["is_online"], true);
    // CARD stands at its catalogued path, so there is no offline drive to look for and the
    // stranger is left alone.
    EXPECT_EQ(asked, 0);
  }
  ScopedVolumeOverride o(facts({{61, "sdc1", drive("STRANGER")}}), count_asks);
  EXPECT_EQ(ok("catalog_volumes")[0]["is_online"], false);
  // With CARD gone the stranger might be CARD at a new place, so it is asked, once.
  EXPECT_EQ(asked, 1);
}

TEST_F(CatalogDrives, ADrivePulledWhileItsFilesAreProbedLosesNothing) {
  node("sdb1", "3A1F-09C2");
  const auto card = volume("3A1F-09C2", "CARD", drive("CARD"));
  for (const char* rel : {"DCIM/a.jpg", "DCIM/b.jpg", "c.jpg"})
    file(card, drive("CARD"), rel, true);
  ScopedVolumeOverride plugged(facts({{80, "sdb1", drive("CARD")}}));
  // Declared after the plugged override and so destroyed before it, which undoes the two in
  // reverse order.
  std::unique_ptr<ScopedVolumeOverride> pulled;
  const PruneMissingResult r =
      catalog_prune_missing(h.app, std::nullopt, true, [&](const fs::path& p) {
        // Only the first probe pulls the card. All three files then look missing although the
        // folder still exists, so the rows are kept only because the mount is checked again after
        // probing and before anything is removed.
        if (!pulled) { // the card leaves an empty mount-point folder behind
          fs::remove_all(drive("CARD"));
          fs::create_directories(drive("CARD"));
          pulled = std::make_unique<ScopedVolumeOverride>(facts({}));
        }
        return instance_file_missing(p);
      });
  EXPECT_EQ(r.volumes_skipped, std::vector<std::string>{"CARD: not connected"});
  // The drive moves from checked to skipped, and what its probes found is dropped with it, so
  // missing stays 0.
  EXPECT_EQ(r.volumes_checked, 0u);
  EXPECT_EQ(r.missing, 0u);
  EXPECT_EQ(r.removed, 0u);
  EXPECT_EQ(files_on(card), 3);
}

TEST_F(CatalogDrives, ACancelRemovesNothingEvenWithApplyAndABusyTaskRefuses) {
  node("sdb1", "3A1F-09C2");
  node("sdd1", "7777-WORK");
  const auto card = volume("3A1F-09C2", "CARD", drive("CARD"));
  const auto work = volume("7777-WORK", "WORK", drive("WORK"));
  file(card, drive("CARD"), "a.jpg", false);
  file(work, drive("WORK"), "b.jpg", false);
  // Both drives are mounted and both files are missing, so without the cancel this run would
  // remove two rows.
  ScopedVolumeOverride o(facts({{70, "sdb1", drive("CARD")}, {71, "sdd1", drive("WORK")}}));
  catalog_cancel = true; // left from an earlier task: cleared as this one starts
  const PruneMissingResult r =
      catalog_prune_missing(h.app, std::nullopt, true, [](const fs::path& p) {
        catalog_cancel = true; // the person cancels while CARD is probed
        return instance_file_missing(p);
      });
  EXPECT_TRUE(r.cancelled);
  // The one missing file is CARD's, found by the probe that raised the flag; WORK was not reached.
  // The find is reported, but nothing is removed.
  EXPECT_EQ(r.missing, 1u);
  EXPECT_EQ(r.removed, 0u);
  EXPECT_EQ(files_on(card) + files_on(work), 2);
  // A cancelled run still ends with the done phase, so a listener waiting for it is not left
  // hanging.
  EXPECT_EQ(h.sink->events().back().second["phase"], "done");

  // Held to the end of the test, so the command below finds the catalog busy and is refused.
  CatalogTaskClaim other;
  EXPECT_EQ(err("catalog_prune_missing", json::object()), kCatalogBusyText);
}

} // namespace
} // namespace lumora::processing::catalog
