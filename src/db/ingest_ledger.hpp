#pragma once
// The ingest ledger: every card frame an ingest copied or moved and where the
// copy landed, so a later ingest of the card can skip what is already there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace lumora::db {

// "name|capture seconds|size": the card file's name lower-cased, its capture
// time (empty when absent) and its size, joined without escaping.
std::string ledger_frame_key(const std::filesystem::path& card_file,
                             std::optional<std::int64_t> capture_seconds, std::uint64_t size);

struct LedgerRow {
  std::string frame_key;
  std::string dest_path;
  std::string run_id;
  std::string dest_volume_uuid;
  std::string card_vol_uuid;
  std::optional<std::int32_t> capture_subsec_ms;
};

// Writes the rows in one transaction: a path forgets the rows of other frames,
// and a frame written again to the same path refreshes its row. Returns how
// many rows the writes changed; on an error no row of the list stays written.
std::int64_t write_ledger_rows(DbPool& pool, const std::vector<LedgerRow>& rows);

} // namespace lumora::db
