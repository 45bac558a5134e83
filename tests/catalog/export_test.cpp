// Exporting from the catalog: originals byte for byte under free names, never
// through a link; previews with the asset's metadata; and a single-file
// export that refuses to overwrite its own source.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "db/catalog.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/read.hpp"
#include "ingest_support.hpp"
#include "processing/catalog/export.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::read_file;
using std::string;

// Puts small photos on a test card, ingests them, exports by asset id and compares the result with
// the card's files or with the metadata read back. catalog_export_assets takes a batch and reports
// counts and errors, while catalog_export_file writes one file and throws when it cannot. Whether
// the card is mounted matters: without it originals cannot be reached, but stored previews still
// export. The metadata tests need ExifTool, both through exiftool_path() and as a shell command.
class CatalogExport : public CatalogCard {
protected:
  // Works only after ingest(): at() throws for a path the catalog does not hold.
  std::int64_t asset(const string& rel) { return instances().at(rel).second; }
  // Leaves the preferred volume and folder unset, so the export picks the copy by itself.
  CatalogExportResult run(std::vector<std::int64_t> ids, const fs::path& dest, const string& kind) {
    ExportRequest req;
    req.asset_ids = std::move(ids);
    req.dest_dir = dest.string();
    req.kind = kind;
    return catalog_export_assets(*app.db, req);
  }
  exif::CatalogFields read_back(const fs::path& file) {
    const auto program = exif::exiftool_path();
    EXPECT_TRUE(program);
    return exif::exif_read_catalog_fields(*program, {file.string()}).at(0);
  }
  // The caption has spaces around it so that the export can be seen to trim it. Keywords and
  // people are stored as JSON arrays in text, the form their columns use.
  void catalogue_metadata(std::int64_t id) {
    auto w = app.db->writer();
    db::execute(w.conn(),
                "UPDATE cat_assets SET caption = ' From the catalog ', keywords = ?2, people = ?3, "
                "city = 'Leeds', capture_at = 1716040989 WHERE id = ?1",
                {id, string(R"(["final","relay"])"), string(R"(["Ann Lee"])")});
  }
};

TEST_F(CatalogExport, OriginalsAreByteIdenticalUnderFreeNamesAndNeverThroughALink) {
  // Two different photos share a file name, so they compete for one name in the flat destination.
  jpeg("DCIM/a.jpg", 24, 16, 1);
  jpeg("OTHER/a.jpg", 24, 16, 2);
  ingest();
  const fs::path dest = home / "out";
  fs::create_directories(dest);
  // A dangling link where the first name would go: followed, it would create its target.
  fs::create_symlink(home / "planted-target", dest / "a.jpg");
  // The link occupies a.jpg although it points nowhere, so the names start at "a 2.jpg". A plain
  // exists() follows links and would report the name as free.
  const CatalogExportResult r = run({asset("DCIM/a.jpg"), asset("OTHER/a.jpg")}, dest, "original");
  EXPECT_EQ(r.files_exported, 2u);
  EXPECT_EQ(r.assets_skipped, 0u);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(fs::is_symlink(dest / "a.jpg"));
  EXPECT_FALSE(fs::exists(home / "planted-target"));
  EXPECT_EQ(read_file(dest / "a 2.jpg"), read_file(at("DCIM/a.jpg")));
  EXPECT_EQ(read_file(dest / "a 3.jpg"), read_file(at("OTHER/a.jpg")));
  // Names with a leading dot would be temporary files left over from the copying.
  std::size_t temps = 0;
  for (const auto& e : fs::directory_iterator(dest))
    if (e.path().filename().string().starts_with(".")) ++temps;
  EXPECT_EQ(temps, 0u);

  mount_card(std::nullopt);
  // An original on an unplugged drive is counted as skipped and is not reported as an error.
  const CatalogExportResult offline = run({asset("DCIM/a.jpg")}, dest, "original");
  EXPECT_EQ(offline.files_exported, 0u);
  EXPECT_EQ(offline.assets_skipped, 1u);
  EXPECT_TRUE(offline.errors.empty());
}

TEST_F(CatalogExport, PreviewsCarryTheCatalogsMetadata) {
  jpeg("DCIM/a.jpg", 40, 30, 1);
  ingest();
  const auto id = asset("DCIM/a.jpg");
  catalogue_metadata(id);
  // With the drive unplugged the metadata comes from the catalog's columns.
  mount_card(std::nullopt);
  const fs::path dest = home / "previews";
  // The same id twice gives two files, the second numbered, and the destination folder is created
  // on the way.
  const CatalogExportResult r = run({id, id}, dest, "preview");
  EXPECT_EQ(r.files_exported, 2u);
  // front() is evaluated only when the check fails, as gtest builds the message then; the list is
  // not empty in that case.
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_TRUE(fs::is_regular_file(dest / "a_preview 2.jpg"));
  const exif::CatalogFields baked = read_back(dest / "a_preview.jpg");
  EXPECT_EQ(baked.caption, "From the catalog");
  EXPECT_EQ(baked.city, "Leeds");
  EXPECT_EQ(baked.keywords, (std::vector<string>{"final", "relay"}));
  EXPECT_EQ(baked.people, (std::vector<string>{"Ann Lee"}));

  // With it plugged in, the original's own metadata is copied whole.
  mount_card("CARD-1111");
  // The card's file is changed after the ingest, so its tags and the catalog's columns now
  // disagree and the result shows which of them was used. The single quotes keep the shell from
  // splitting values with spaces.
  const string cmd = fmt::format("exiftool -q -overwrite_original '-XMP-dc:Description=From the "
                                 "card' '-XMP-dc:Subject=card keyword' '{}'",
                                 at("DCIM/a.jpg").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const fs::path file = home / "one" / "copy.jpg";
  string preview;
  {
    // The block gives the writer back before the export runs.
    auto w = app.db->writer();
    preview = *db::cat_derivative_path(w.conn(), id, "preview");
  }
  catalog_export_file(*app.db, preview, file.string(), id);
  const exif::CatalogFields copied = read_back(file);
  EXPECT_EQ(copied.caption, "From the card");
  EXPECT_EQ(copied.keywords, (std::vector<string>{"card keyword"}));
  EXPECT_EQ(read_back(preview).caption, std::nullopt); // the store's own file is untouched

  // A link the user chose is written through, and stays a link.
  const fs::path link = home / "one" / "link.jpg";
  const fs::path linked = home / "one" / "linked.jpg";
  lumora::testing::write_file(linked, "old bytes");
  fs::create_symlink(linked, link);
  // The batch export goes round an existing link, but here the destination is one exact path, so
  // the link's target gets the new content.
  catalog_export_file(*app.db, preview, link.string(), id);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_back(linked).caption, "From the card");
}

TEST_F(CatalogExport, PreviewExportSkipsAssetsWithoutAPreviewAndRefusesOddKinds) {
  jpeg("DCIM/a.jpg", 24, 16, 1);
  ingest();
  const auto id = asset("DCIM/a.jpg");
  {
    auto w = app.db->writer();
    // Only the row goes; without it the asset counts as having no preview and is skipped without
    // an error.
    db::execute(w.conn(), "DELETE FROM cat_derivatives WHERE kind = 'preview'");
  }
  const CatalogExportResult r = run({id}, home / "empty-out", "preview");
  EXPECT_EQ(r.files_exported, 0u);
  EXPECT_EQ(r.assets_skipped, 1u);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(fs::is_directory(home / "empty-out"));
  try {
    // The kind is compared with its case, and it is checked before the destination is created, so
    // "never" must not exist afterwards.
    run({id}, home / "never", "Preview");
    ADD_FAILURE() << "accepted Preview";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "unknown export kind: Preview");
  }
  EXPECT_FALSE(fs::exists(home / "never"));
}

TEST_F(CatalogExport, ThePreferredDriveAndFolderChooseTheOriginal) {
  // The folder names share the prefix 2024/Finals, so a match on the bare string would take B.jpg
  // as lying in the preferred folder as well.
  jpeg("2024/Finals/A.jpg", 24, 16, 7);
  jpeg("2024/Finals-B/B.jpg", 24, 16, 7); // the same photo: one asset, two copies
  ingest();
  const auto id = asset("2024/Finals/A.jpg");
  ASSERT_EQ(asset("2024/Finals-B/B.jpg"), id);
  const auto volume = count("SELECT volume_id FROM cat_file_instances LIMIT 1");
  {
    // Listed first, so only a preference for 2024/Finals passes it over.
    auto w = app.db->writer();
    db::execute(w.conn(), "UPDATE cat_file_instances SET role = 'jpeg' WHERE filename = 'B.jpg'");
  }
  struct Case {
    std::optional<std::int64_t> volume;
    std::optional<string> folder;
    string chosen;
  };
  int n = 0;
  // A folder counts only together with a volume, so the fourth case still gives B.jpg. An empty
  // folder prefers neither copy, and a volume that holds no copy falls back to the usual order
  // instead of skipping the asset.
  for (const Case& c : {Case{volume, "2024/Finals", "A.jpg"}, Case{volume, std::nullopt, "B.jpg"},
                        Case{volume, "", "B.jpg"}, Case{std::nullopt, "2024/Finals", "B.jpg"},
                        Case{volume + 1000, std::nullopt, "B.jpg"}}) {
    // A folder per case keeps the exported name free of a number.
    const fs::path dest = home / ("pick-" + std::to_string(n++));
    ExportRequest req{{id}, dest.string(), "original", c.volume, c.folder};
    EXPECT_EQ(catalog_export_assets(*app.db, req).files_exported, 1u);
    EXPECT_TRUE(fs::is_regular_file(dest / c.chosen))
        << c.folder.value_or("(none)") << " should choose " << c.chosen;
  }
}

TEST_F(CatalogExport, AnUnreadableSourceFailsOnlyItsOwnFile) {
  jpeg("DCIM/good.jpg", 24, 16, 1);
  ingest();
  std::vector<std::int64_t> ids;
  {
    auto w = app.db->writer();
    const auto volume = db::query_scalar<std::int64_t>(
        w.conn(), "SELECT volume_id FROM cat_file_instances LIMIT 1");
    // Preview rows that name a folder: each copy fails on its own.
    for (int i = 0; i < 25; ++i) {
      const auto a = db::cat_asset_insert(w.conn(), fmt::format("{:064d}", i), std::nullopt);
      // The preview's name is built from this file name: B0.JPG becomes B0_preview.jpg.
      db::cat_instance_upsert(w.conn(), a, volume, fmt::format("X/B{}.JPG", i),
                              fmt::format("B{}.JPG", i), 1, "original");
      db::cat_derivative_upsert(w.conn(), a, "preview", home.path().string(), 1, 2048, 80);
      ids.push_back(a);
    }
  }
  // The good photo comes last, so it is exported only if the run goes on after 25 failures.
  ids.push_back(asset("DCIM/good.jpg"));
  const CatalogExportResult r = run(ids, home / "mixed", "preview");
  EXPECT_EQ(r.files_exported, 1u);
  EXPECT_EQ(r.assets_skipped, 25u);
  // Each failed copy counts as skipped, but the messages stop at 20, so 25 failures leave 20
  // errors.
  ASSERT_EQ(r.errors.size(), 20u);
  EXPECT_EQ(r.errors.front(), "B0_preview.jpg: Is a directory");
  EXPECT_TRUE(fs::is_regular_file(home / "mixed" / "good_preview.jpg"));
}

TEST_F(CatalogExport, ASingleFileExportNeverOverwritesItsOwnSource) {
  jpeg("DCIM/a.jpg", 24, 16, 1);
  const string original = read_file(at("DCIM/a.jpg"));
  fs::create_symlink(at("DCIM/a.jpg"), home / "link.jpg");
  // The link resolves to the source, so comparing the two paths as text would not catch the second
  // case. Opening it for writing would empty the photo before it was read.
  for (const fs::path& dest : {at("DCIM/a.jpg"), home / "link.jpg"}) {
    try {
      catalog_export_file(*app.db, at("DCIM/a.jpg").string(), dest.string(), std::nullopt);
      ADD_FAILURE() << "copied onto " << dest;
    } catch (const CommandError& e) {
      // The message names the destination as the caller gave it, not the file the link leads to.
      EXPECT_EQ(string(e.what()), "copy to " + dest.string() + ": that is the source file itself");
    }
    EXPECT_EQ(read_file(at("DCIM/a.jpg")), original);
  }
  // An existing file is replaced and keeps its mode; a missing source is named.
  lumora::testing::write_file(home / "old.jpg", "old");
  fs::permissions(home / "old.jpg", fs::perms(0640));
  // Without an asset id no metadata is written, so the copy equals the source byte for byte.
  catalog_export_file(*app.db, at("DCIM/a.jpg").string(), (home / "old.jpg").string(),
                      std::nullopt);
  EXPECT_EQ(read_file(home / "old.jpg"), original);
  EXPECT_EQ(fs::status(home / "old.jpg").permissions() & fs::perms::all, fs::perms(0640));
  try {
    catalog_export_file(*app.db, at("nope.jpg").string(), (home / "x.jpg").string(), std::nullopt);
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(string(e.what()), "source not found: " + at("nope.jpg").string());
  }
}

} // namespace
} // namespace lumora::processing::catalog::testing
