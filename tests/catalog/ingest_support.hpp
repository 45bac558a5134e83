#pragma once
// A catalogued card for the ingest and refresh tests: a folder that the mount
// table says is a drive of its own, the shared state over a migrated
// database, and small photos written on the fly.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "platform/volumes.hpp"
#include "processing/catalog/ingest.hpp"
#include "temp_home.hpp"

namespace lumora::processing::catalog::testing {

// The device files and UUID links of the system disk and two cards in home.
void make_devices(const std::filesystem::path& home);
// Mounts card as the card with this UUID (CARD-1111 or CARD-2222), or nothing at it.
void mount_card_at(std::optional<platform::ScopedVolumeOverride>& mounts,
                   const std::filesystem::path& home, const std::filesystem::path& card,
                   const std::optional<std::string>& uuid);
// A JPEG of w × h whose pixels follow seed (different seeds, different bytes).
void write_seeded_jpeg(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                       int seed, std::optional<std::uint32_t> orientation = std::nullopt);

class CatalogCard : public ::testing::Test {
protected:
  CatalogCard();
  ~CatalogCard() override;

  // Mounts the card folder as the drive with this UUID, or nothing at it.
  void mount_card(const std::optional<std::string>& uuid);

  void jpeg(const std::string& rel, std::uint32_t w = 24, std::uint32_t h = 16, int seed = 0,
            std::optional<std::uint32_t> orientation = std::nullopt);
  void bytes(const std::string& rel, const std::string& data);
  std::filesystem::path at(const std::string& rel) const { return card / rel; }

  IngestResult ingest(const std::string& rel_root = "");
  std::int64_t count(const std::string& sql, const db::Params& params = {});
  // rel_path → (role, asset id) of every instance.
  std::map<std::string, std::pair<std::string, std::int64_t>> instances();
  std::optional<std::string> asset_text(std::int64_t asset, const std::string& column);

  lumora::testing::TempHome home;
  std::filesystem::path card;
  std::shared_ptr<lumora::testing::RecordingSink> sink =
      std::make_shared<lumora::testing::RecordingSink>();
  AppState app{sink};
  std::optional<platform::ScopedVolumeOverride> mounts;
};

// The card mounted beside a dispatcher over the commands fill registers.
struct CatalogCardHarness {
  explicit CatalogCardHarness(void (*fill)(CommandTable&));
  void jpeg(const std::string& rel, std::uint32_t w, std::uint32_t h, int seed) {
    write_seeded_jpeg(card / rel, w, h, seed);
  }
  lumora::testing::TempHome home;
  std::filesystem::path card;
  std::optional<platform::ScopedVolumeOverride> mounts;
  lumora::testing::Harness h;
};

} // namespace lumora::processing::catalog::testing
