// The catalog's read commands as the screens call them: the filter read from
// the argument's text, pages against the count, one asset's detail and the
// overview answers.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/catalog/catalog.hpp"
#include "db/catalog.hpp"
#include "platform/paths.hpp"
#include "platform/volumes.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using platform::ScopedVolumeOverride;

// Tests put rows in with fill(), straight through the database layer, and read them back through
// the commands with the inherited ok, err and err_text. Drive state comes from a
// ScopedVolumeOverride built on system_disk_only(), so a test that looks at online or offline
// drives needs both helpers.
class CatalogCommands : public testing::CommandDbTest {
protected:
  CatalogCommands() : CommandDbTest(register_catalog) {}

  // System disk "/" (online) and CARD (unplugged); n assets, each with one
  // copy on the system disk and one on CARD.
  void fill(int n) {
    // The writer is a local and lives until fill() returns, so it is gone before a test calls its
    // first command.
    auto w = h.app.db->writer();
    db::Connection& c = w.conn();
    system_disk = db::cat_volume_upsert(c, "1111-ROOT", "Internal Disk", "/", std::nullopt);
    card = db::cat_volume_upsert(c, "3A1F-09C2", "CARD", "/media/ann/CARD", std::nullopt);
    for (int i = 0; i < n; ++i) {
      // The zero-padded index gives each asset a distinct 64-character hash. Capture times cycle
      // through 1000, 1001 and 1002, so from the fourth asset on they repeat, and the time alone
      // does not order the rows.
      const auto a = db::cat_asset_insert(c, fmt::format("{:064}", i), 1000 + i % 3);
      // The id of asset 0, whose capture time is 1000; it stays 0 when n is 0.
      if (i == 0) first = a;
      // Odd indexes are red and even ones blue: fill(11) makes five red gates (1, 3, 5, 7, 9) and
      // six blue ones. The tests rely on this split.
      db::execute(c, "UPDATE cat_assets SET caption = ?1, city = 'Bern' WHERE id = ?2",
                  {i % 2 ? "red gate" : "blue gate", a});
      // The sizes differ by drive, 7 bytes for the JPEG and 9 for the raw, so byte totals tell the
      // drives apart: two assets come to 14 on the system disk and 18 on CARD.
      db::cat_instance_upsert(c, a, system_disk, fmt::format("DCIM/{}.jpg", i),
                              fmt::format("{}.jpg", i), 7, "jpeg");
      db::cat_instance_upsert(c, a, card, fmt::format("DCIM/{}.NEF", i), fmt::format("{}.NEF", i),
                              9, "raw");
    }
  }

  // Describes a machine with one mounted disk. The mountinfo line puts the file sda1 at "/", and
  // the link 1111-ROOT in by-uuid leads to that same file, which ties the mount to the volume uuid
  // used in fill(). 3A1F-09C2 has neither a link nor a mount line, so CARD counts as unplugged.
  ScopedVolumeOverride::Facts system_disk_only() {
    fs::create_directories(dir / "by-uuid");
    testing::write_file(dir / "sda1", "");
    // create_symlink throws if the link is already there, so a second call in the same directory
    // would fail.
    fs::create_symlink(dir / "sda1", dir / "by-uuid" / "1111-ROOT");
    return {platform::parse_mountinfo(
                fmt::format("21 1 8:1 / / rw - ext4 {} rw\n", (dir / "sda1").string())),
            {"/media/ann"},
            dir / "by-uuid",
            false};
  }

  std::int64_t system_disk = 0, card = 0, first = 0;
};

// Walks the pages for each filter and compares the rows collected with the count. The words of
// "red bern" are spread over two columns, caption and city, and "green" is in no caption that
// fill() writes.
TEST_F(CatalogCommands, TheCountIsTheRowsOfEveryPage) {
  fill(11);
  for (const char* words : {"", "gate", "red gate", "red bern", "green"}) {
    SCOPED_TRACE(words);
    const json filter = {{"text", words}, {"sort", "filename-desc"}, {"limit", 3}, {"offset", 0}};
    const auto total = ok("catalog_count", {{"filter", filter}}).get<std::int64_t>();
    std::int64_t rows = 0;
    // The limit, the offset step and the short-page test all use 3 and must change together. Five
    // matches come as pages of 3 and 2; six would take a third, empty page to end the loop. Only a
    // short page stops it.
    for (std::int64_t offset = 0;; offset += 3) {
      json page_filter = filter;
      page_filter["offset"] = offset;
      const json page = ok("catalog_list", {{"filter", page_filter}});
      rows += static_cast<std::int64_t>(page.size());
      if (page.size() < 3) break;
    }
    EXPECT_EQ(rows, total);
  }
  // Five red gates are counted although the limit is 1: the count covers the whole match, not the
  // page.
  EXPECT_EQ(ok("catalog_count", {{"filter", {{"text", "red gate"}, {"limit", 1}, {"offset", 0}}}}),
            5);
}

// The arguments go in as raw text because a json object holds one value per key, so a repeated
// "text" would be gone before the command saw it. Columns count from the filter's own opening
// brace: 47 is the closing quote of the second "text", and 12 is the closing brace, where the
// absence of "offset" becomes certain.
TEST_F(CatalogCommands, TheFilterIsReadFromTheTextAsSent) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"filter": {"text": "red", "limit": 5, "offset": 0, "text": "blue"}})",
       "invalid args `filter` for command `catalog_list`: duplicate field `text` at line 1 column "
       "47"}, // the place within the filter
      {R"({"filter": {"limit": 5}})",
       "invalid args `filter` for command `catalog_list`: missing field `offset` at line 1 column "
       "12"},
      {R"({})", "invalid args `filter` for command `catalog_list`: command catalog_list missing "
                "required key filter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(err_text("catalog_list", c.args), c.error);
  }
}

TEST_F(CatalogCommands, DetailGivesAPathOnlyForACopyOnAConnectedDrive) {
  fill(1);
  // The override is a named local so that it lasts for the whole test; an unnamed temporary would
  // end before the command ran.
  ScopedVolumeOverride o(system_disk_only());
  const json d = ok("catalog_asset_detail", {{"assetId", first}});
  // Joining the keys into one string pins their order as well as their names. The expected order
  // is not alphabetical, so the answer has to keep the order in which its keys were added.
  std::string keys;
  for (const auto& [k, v] : d.items())
    keys += k + " ";
  EXPECT_EQ(keys, "asset meta instances preview_path pending_edits ");
  EXPECT_EQ(d["asset"]["capture_at"], 1000);
  EXPECT_EQ(d["meta"]["city"], "Bern");
  // fill() sets only the caption and the city, and a column without a value must arrive as null.
  EXPECT_TRUE(d["meta"]["personality"].is_null());
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(d["instances"].size(), 2u);
  const json& on_disk = d["instances"][0]; // jpeg before raw
  EXPECT_EQ(on_disk["volume_label"], "Internal Disk");
  EXPECT_EQ(on_disk["volume_online"], true);
  EXPECT_EQ(on_disk["absolute_path"], "/DCIM/0.jpg"); // one "/" after the mount path "/"
  const json& on_card = d["instances"][1];
  EXPECT_EQ(on_card["role"], "raw");
  EXPECT_EQ(on_card["volume_label"], "CARD");
  EXPECT_EQ(on_card["volume_online"], false);
  // The copy on the unplugged card is still listed with its label and role; only its path is
  // withheld.
  EXPECT_TRUE(on_card["absolute_path"].is_null());
  EXPECT_TRUE(d["preview_path"].is_null());

  // fill(1) made a single asset, so id 99 matches no row, and the error text names the id that was
  // asked for.
  EXPECT_EQ(err("catalog_asset_detail", {{"assetId", 99}}), "asset 99: Query returned no rows");
}

TEST_F(CatalogCommands, OverviewAnswers) {
  // The empty answers have to be taken before fill(). Comparing the dumped text also pins the key
  // order and shows that an empty catalog gives zeros and an empty list, not nulls.
  EXPECT_EQ(
      ok("catalog_stats").dump(),
      R"({"asset_count":0,"instance_count":0,"volume_count":0,"derivative_bytes":0,"drives":[]})");
  EXPECT_EQ(ok("catalog_volumes"), json::array());
  fill(2);
  ScopedVolumeOverride o(system_disk_only());
  const json volumes = ok("catalog_volumes");
  ASSERT_EQ(volumes.size(), 2u);
  // CARD was inserted second but comes first, so the volumes are not listed in insertion order.
  EXPECT_EQ(volumes[0]["label"], "CARD");
  EXPECT_EQ(volumes[0]["is_online"], false);
  EXPECT_EQ(volumes[1]["is_online"], true);
  // In the format string, doubled braces print as JSON braces, while {0} and {1} take the volume
  // ids. The bytes are 2 × 7 = 14 and 2 × 9 = 18.
  EXPECT_EQ(ok("catalog_folders").dump(),
            fmt::format(R"([{{"volume_id":{0},"folder":"DCIM","asset_count":2,"bytes":14}},)"
                        R"({{"volume_id":{1},"folder":"DCIM","asset_count":2,"bytes":18}}])",
                        system_disk, card));
  // Each drive holds a copy of every photo: two photos on each, two in all.
  EXPECT_EQ(ok("catalog_stats")["drives"].dump(),
            fmt::format(R"([{{"volume_id":{},"asset_count":2,"bytes":14}},)"
                        R"({{"volume_id":{},"asset_count":2,"bytes":18}}])",
                        system_disk, card));
  // has_children is false because the files lie directly in DCIM, with no folder below it.
  EXPECT_EQ(ok("catalog_subfolders", {{"volumeId", card}, {"parent", ""}}).dump(),
            fmt::format(R"([{{"volume_id":{},"path":"DCIM","name":"DCIM","asset_count":2,)"
                        R"("bytes":18,"has_children":false}}])",
                        card));
  EXPECT_EQ(ok("catalog_roots"), json::array());
  {
    // The inner block destroys the writer before the next command runs.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO cat_roots (volume_id, rel_path, label) VALUES (?1, 'DCIM', 'x')",
                {card});
  }
  // The card's DCIM is now a root: only the system disk's is outside every root.
  EXPECT_EQ(ok("catalog_folders", {{"outsideRoots", true}}).dump(),
            fmt::format(R"([{{"volume_id":{},"folder":"DCIM","asset_count":2,"bytes":14}}])",
                        system_disk));
}

// The page names the source of a single-file export: the application's own
// files stay where they are, whatever path leads to them.
TEST_F(CatalogCommands, ASingleFileExportNeverCopiesOutTheApplicationsOwnFiles) {
  testing::TempHome home;
  const fs::path data = *platform::data_dir();
  fs::create_directories(data);
  testing::write_file(data / "secrets.dat", "sealed");
  testing::write_file(dir / "photo.jpg", "jpeg bytes");
  // The link has a harmless name and lies outside the data folder, so only following it reveals
  // what it leads to.
  fs::create_symlink(data / "secrets.dat", dir / "innocent.jpg");
  const std::string own =
      "This file can't be opened here: it belongs to the application's own data, settings or logs";
  // Three spellings of one file: the plain path, a link, and a path that leaves the data folder
  // through ".." and enters it again by name.
  const std::pair<fs::path, std::string> cases[] = {
      {data / "secrets.dat", own},
      {dir / "innocent.jpg", own},
      {data / ".." / fs::path(data).filename() / "secrets.dat", own},
  };
  for (const auto& [source, refusal] : cases) {
    const fs::path dest = dir / "out" / "copy.jpg";
    EXPECT_EQ(
        err("catalog_export_file", {{"srcPath", source.string()}, {"destPath", dest.string()}}),
        refusal)
        << source;
    // The error alone is not enough: a refusal must come before anything is written to the
    // destination.
    EXPECT_FALSE(fs::exists(dest)) << source;
  }
  // The counterpart to the refusals: an ordinary photo in the same folder as the link is exported.
  // The test never creates the out folder itself.
  ok("catalog_export_file", {{"srcPath", (dir / "photo.jpg").string()},
                             {"destPath", (dir / "out" / "photo.jpg").string()}});
  EXPECT_EQ(testing::read_file(dir / "out" / "photo.jpg"), "jpeg bytes");
}

TEST_F(CatalogCommands, TheEstimateSamplesNoFolderOfTheApplicationsOwn) {
  testing::TempHome home;
  const fs::path data = *platform::data_dir();
  fs::create_directories(data);
  fs::create_directory_symlink(data, dir / "shoot");
  const std::string own =
      "This folder can't be opened here: it belongs to the application's own data, settings or "
      "logs";
  // The data folder by its own path, then through a link named like a photo folder; both must give
  // the same refusal.
  for (const fs::path& root : {data, dir / "shoot"})
    EXPECT_EQ(err("catalog_estimate_previews", {{"root", root.string()}}), own) << root;
  // A folder of the user's own is sampled (an empty one has nothing to sample).
  fs::create_directories(dir / "card");
  // This different error shows that the folder got past the ownership check and was searched for
  // photos.
  EXPECT_EQ(err("catalog_estimate_previews", {{"root", (dir / "card").string()}}),
            "no supported photos found in " + (dir / "card").string());
}

} // namespace
} // namespace lumora
