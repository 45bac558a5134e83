/*
 * Builds a temporary home that passes for a machine with a system disk and a card, so that ingest
 * tests run without real drives. The order of setup matters: the device files and UUID links come
 * first, then a mount table that names those devices, then the database. The plain fixture and the
 * command harness both follow it through the same free functions. Cancel flag and walk fault are
 * shared by the whole process, so the constructors clear the first and the fixture's destructor
 * the second.
 */
#include "ingest_support.hpp"

#include <fmt/format.h>

#include "fixtures.hpp"

namespace lumora::processing::catalog::testing {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;

// Empty files serve as devices. What ties a device to its UUID is the name of the link that points
// at it, so sdb1 is CARD-1111 and sdc1 is CARD-2222.
void make_devices(const fs::path& home) {
  fs::create_directories(home / "dev");
  fs::create_directories(home / "by-uuid");
  for (const char* dev : {"sda1", "sdb1", "sdc1"})
    lumora::testing::write_file(home / "dev" / dev, "");
  fs::create_symlink(home / "dev" / "sda1", home / "by-uuid" / "ROOT-0000");
  fs::create_symlink(home / "dev" / "sdb1", home / "by-uuid" / "CARD-1111");
  fs::create_symlink(home / "dev" / "sdc1", home / "by-uuid" / "CARD-2222");
}

void mount_card_at(std::optional<platform::ScopedVolumeOverride>& mounts, const fs::path& home,
                   const fs::path& card, const std::optional<std::string>& uuid) {
  const fs::path dev = home / "dev";
  // The system disk at / is in each table. Without a UUID it is the only entry, and the card
  // folder then counts as part of that disk.
  std::string table = fmt::format("21 1 8:1 / / rw - ext4 {}/sda1 rw\n", dev.string());
  if (uuid) {
    // Whatever is not CARD-1111 gets sdc1, so CARD-2222 is the only other UUID that matches its
    // device.
    const char* device = *uuid == "CARD-1111" ? "sdb1" : "sdc1";
    table +=
        fmt::format("24 21 8:17 / {} rw - vfat {}/{} rw\n", card.string(), dev.string(), device);
  }
  // The old override ends before the next one is put in place, so two are never active together.
  mounts.reset();
  mounts.emplace(platform::ScopedVolumeOverride::Facts{
      platform::parse_mountinfo(table), {}, home / "by-uuid", false});
}

void write_seeded_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h, int seed,
                       std::optional<std::uint32_t> orientation) {
  // The cast comes first so that the product is computed in std::size_t and not in 32 bits.
  fx::Bytes rgb(static_cast<std::size_t>(w) * h * 3);
  // Seed 0 starts 0, 7, 14 and seed 1 starts 53, 60, 67. The remainder stays below 251 and fits a
  // byte. As 251 is prime, seeds from 0 to 250 all give different pixels; seed 251 would repeat
  // seed 0.
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 53) % 251);
  fx::Bytes exif;
  if (orientation) {
    fx::ExifFields f;
    f.orientation = *orientation;
    exif = fx::exif_block(f);
  }
  fs::create_directories(path.parent_path());
  fx::write(path, fx::jpeg(w, h, rgb, exif));
}

CatalogCard::CatalogCard() : card(home / "CARD") {
  fs::create_directories(card);
  make_devices(home.path());
  mount_card("CARD-1111");
  app.db = db::DbPool::open(home / "lumora-local.db");
  // An earlier test may have left the flag set.
  catalog_cancel.store(false);
}

// A test's fault may capture the fixture, so it must not outlive it.
CatalogCard::~CatalogCard() { set_catalog_walk_list_fault(nullptr); }

void CatalogCard::mount_card(const std::optional<std::string>& uuid) {
  mount_card_at(mounts, home.path(), card, uuid);
}

void CatalogCard::jpeg(const std::string& rel, std::uint32_t w, std::uint32_t h, int seed,
                       std::optional<std::uint32_t> orientation) {
  write_seeded_jpeg(at(rel), w, h, seed, orientation);
}

void CatalogCard::bytes(const std::string& rel, const std::string& data) {
  fs::create_directories(at(rel).parent_path());
  lumora::testing::write_file(at(rel), data);
}

CatalogCardHarness::CatalogCardHarness(void (*fill)(CommandTable&))
    : card(home / "CARD"), h([fill](CommandTable& t) { fill(t); }) {
  fs::create_directories(card);
  make_devices(home.path());
  mount_card_at(mounts, home.path(), card, "CARD-1111");
  // The commands are already registered at this point; the database only has to be there before
  // the first call.
  h.app.db = db::DbPool::open(home / "lumora-local.db");
  catalog_cancel.store(false);
}

IngestResult CatalogCard::ingest(const std::string& rel_root) {
  // An empty rel_root is handled apart because card / "" would add a trailing slash, and the root
  // in the result would no longer equal card.
  return catalog_ingest_guarded(app, (rel_root.empty() ? card : card / rel_root).string());
}

std::int64_t CatalogCard::count(const std::string& sql, const db::Params& params) {
  auto w = app.db->writer();
  return db::query_scalar<std::int64_t>(w.conn(), sql, params);
}

std::map<std::string, std::pair<std::string, std::int64_t>> CatalogCard::instances() {
  auto w = app.db->writer();
  // The key is the path alone, so a path present on two drives yields a single entry.
  return db::query_map<std::string>(
      w.conn(), "SELECT rel_path, role, asset_id FROM cat_file_instances", {},
      [](const db::Row& r) {
        return std::pair{r.get<std::string>(1), r.get<std::int64_t>(2)};
      });
}

std::optional<std::string> CatalogCard::asset_text(std::int64_t asset, const std::string& column) {
  auto w = app.db->writer();
  // column names come from the tests themselves
  return db::query_row(w.conn(), fmt::format("SELECT {} FROM cat_assets WHERE id = ?1", column),
                       {asset}, [](const db::Row& r) {
                         // NULL becomes nullopt, which keeps an unset column apart from an empty
                         // text.
                         return r.text_view(0) ? std::optional<std::string>(*r.text_view(0))
                                               : std::nullopt;
                       });
}

} // namespace lumora::processing::catalog::testing
