#pragma once
// The ingest commands: the copy of a card chunk and its cancel, the checks the
// ingest dialog makes before and after a copy, the ledger lookup of frames
// ingested before, and the volume ids and indexing of landed files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora {

class CommandTable;

void register_ingest(CommandTable& table);

namespace ingest_commands {
void register_run(CommandTable& table);
void register_checks(CommandTable& table);
void register_ledger(CommandTable& table);
void register_volumes(CommandTable& table);

// One card frame asked about.
struct FrameQuery {
  std::string name; // the file name on the card
  std::uint64_t size = 0;
  std::optional<std::int32_t> subsec_ms;
  std::optional<std::int64_t> capture_at;
};

// What the ledger knows of one frame.
struct FrameLookup {
  bool hit = false;
  bool skip = false;
  std::optional<std::string> dest_path;
  bool dest_exists = false;
  bool dest_offline = false;
  bool dest_unknown = false;
  bool via_index = false;
};
json to_json(const FrameLookup& lookup);

// One answer per frame, in order. Earlier copies that are gone from a mounted
// drive lose their rows. Throws the database's error when the rows cannot be read.
std::vector<FrameLookup> lookup_frames(db::DbPool& pool, const std::vector<FrameQuery>& frames);
} // namespace ingest_commands

} // namespace lumora
