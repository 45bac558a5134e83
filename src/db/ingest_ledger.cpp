/*
 * Builds the text key that identifies a card frame and records where frames landed, clearing a
 * destination path's rows for other frames before each row is written.
 */
#include "db/ingest_ledger.hpp"

#include "core/text.hpp"
#include "db/query.hpp"

namespace lumora::db {

std::string ledger_frame_key(const std::filesystem::path& card_file,
                             std::optional<std::int64_t> capture_seconds, std::uint64_t size) {
  std::string key = lower_case(lossy_utf8(card_file.filename().string()));
  key += '|';
  // The separators stay even without a capture time: "IMG_1.JPG" of 2048 bytes gives
  // "img_1.jpg|1700|2048" with time 1700 and "img_1.jpg||2048" without one.
  if (capture_seconds) key += std::to_string(*capture_seconds);
  key += '|';
  key += std::to_string(size);
  return key;
}

std::int64_t write_ledger_rows(DbPool& pool, const std::vector<LedgerRow>& rows) {
  return pool.with_writer([&](Connection& conn) {
    return transaction(conn, [&] {
      Statement stale =
          conn.prepare("DELETE FROM ingest_ledger WHERE dest_path = ?1 AND frame_key <> ?2");
      Statement upsert = conn.prepare(
          "INSERT INTO ingest_ledger (frame_key, dest_path, run_id, dest_volume_uuid, "
          "card_vol_uuid, capture_subsec_ms, backfilled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0) "
          "ON CONFLICT (frame_key, dest_path) DO UPDATE SET "
          "dest_volume_uuid = excluded.dest_volume_uuid, card_vol_uuid = excluded.card_vol_uuid, "
          "capture_subsec_ms = excluded.capture_subsec_ms, run_id = excluded.run_id, "
          "ingested_at = CURRENT_TIMESTAMP, backfilled = 0");
      std::int64_t changed = 0;
      for (const LedgerRow& row : rows) {
        // Both statements get the same converted text; otherwise the delete could miss rows the
        // upsert had stored.
        std::string dest = lossy_utf8(row.dest_path);
        // The upsert's conflict target is the pair of key and path, so it would leave another
        // frame's row for this path standing.
        execute(stale, {dest, row.frame_key});
        execute(upsert, {row.frame_key, dest, row.run_id, row.dest_volume_uuid, row.card_vol_uuid,
                         row.capture_subsec_ms});
        changed += conn.changes();
      }
      return changed;
    });
  });
}

} // namespace lumora::db
