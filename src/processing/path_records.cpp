/*
 * Re-keys database rows from an old file path to a new one, one writer session at a time. The
 * rating and focus functions let a database error reach the caller, while the two rekey functions
 * catch and log it. The larger rekey is a chain of independent steps, so a failure in one neither
 * undoes the earlier ones nor stops the later ones. Within a step, tables that must change
 * together share a transaction.
 */
#include "processing/path_records.hpp"

#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "db/query.hpp"
#include "logging/log.hpp"
#include "platform/volumes.hpp"

namespace lumora::processing {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::transfer";

// Used for both the insert list and the select list, which keeps names and values in the same
// order. updated_at stays out because the copy gets a fresh time.
constexpr std::string_view kFocusColumns =
    "frame_score, scored_w, scored_h, low_confidence, scored_mtime_ms, scored_at, blur_status, "
    "face_score, face_count, face_mtime_ms";

// Runs one step; a failure is logged with the given text and goes no further.
template <class F>
void step(std::string_view what, const std::string& old_path, const std::string& new_path, F&& f) {
  // Only exceptions derived from std::exception stop here; anything else would leave the whole
  // chain.
  try {
    f();
  } catch (const std::exception& e) {
    log::warn(kTarget, "move/rename: {} {} -> {}: {}", what, old_path, new_path, e.what());
  }
}

} // namespace

void carry_photo_rating(db::DbPool& pool, CarryMode mode, const std::string& old_path,
                        const std::string& new_path) {
  pool.with_writer([&](db::Connection& conn) {
    // OR REPLACE settles a uniqueness conflict by dropping the row in the way. The copy reads the
    // old row and leaves it in place.
    if (mode == CarryMode::Move)
      db::execute(conn,
                  "UPDATE OR REPLACE photo_ratings SET file_path = ?2, "
                  "updated_at = CURRENT_TIMESTAMP WHERE file_path = ?1",
                  {old_path, new_path});
    else
      db::execute(
          conn,
          "INSERT OR REPLACE INTO photo_ratings (file_path, rating, color_label, updated_at) "
          "SELECT ?2, rating, color_label, CURRENT_TIMESTAMP FROM photo_ratings "
          "WHERE file_path = ?1",
          {old_path, new_path});
  });
}

void carry_photo_focus(db::DbPool& pool, CarryMode mode, const std::string& old_path,
                       const std::string& new_path) {
  // A move is a replacing insert followed by a delete of the old row, so the transaction below
  // keeps a failure between them from leaving both rows. With equal paths the delete would remove
  // the row just written, which is why the two must differ.
  const std::string insert =
      fmt::format("INSERT OR {} INTO photo_focus (file_path, {}, updated_at) "
                  "SELECT ?2, {}, CURRENT_TIMESTAMP FROM photo_focus WHERE file_path = ?1",
                  mode == CarryMode::Move ? "REPLACE" : "IGNORE", kFocusColumns, kFocusColumns);
  pool.with_writer([&](db::Connection& conn) {
    db::transaction(conn, [&] {
      db::execute(conn, insert, {old_path, new_path});
      if (mode == CarryMode::Move)
        db::execute(conn, "DELETE FROM photo_focus WHERE file_path = ?1", {old_path});
    });
  });
}

void rekey_path_records(db::DbPool& pool, const std::string& old_path, const std::string& new_path,
                        bool breadcrumb) {
  step("crop + adjustment records did not follow", old_path, new_path, [&] {
    pool.with_writer([&](db::Connection& conn) {
      db::transaction(conn, [&] {
        // The new path's row is deleted first, even when the old path has no row to bring, so an
        // overwritten file's crop or adjustments never apply to its successor. Table names are
        // formatted in because SQL parameters cannot stand for identifiers; the paths are bound.
        for (std::string_view table : {"photo_crops", "photo_adjustments"}) {
          db::execute(conn, fmt::format("DELETE FROM {} WHERE file_path = ?1", table), {new_path});
          db::execute(conn,
                      fmt::format("UPDATE {} SET file_path = ?2, updated_at = CURRENT_TIMESTAMP "
                                  "WHERE file_path = ?1",
                                  table),
                      {old_path, new_path});
        }
      });
    });
  });

  step("ingest ledger did not follow", old_path, new_path, [&] {
    std::int64_t moved = pool.with_writer([&](db::Connection& conn) {
      db::execute(conn, "UPDATE OR REPLACE ingest_ledger SET dest_path = ?2 WHERE dest_path = ?1",
                  {old_path, new_path});
      // Read while the writer is still held, before another write on this connection can change
      // the count.
      return conn.changes();
    });
    // A file that was never in the ledger skips the drive lookup altogether.
    if (moved == 0) return;
    // The lookup may wait for a slow drive: never with the writer held.
    std::string identity = platform::volume_identity(std::filesystem::path(new_path));
    pool.with_writer([&](db::Connection& conn) {
      db::execute(conn, "UPDATE ingest_ledger SET dest_volume_uuid = ?2 WHERE dest_path = ?1",
                  {new_path, identity});
    });
  });

  step("tag ledger + job records did not follow", old_path, new_path, [&] {
    // All three tables are matched against the same two paths, so a transcript follows only when
    // the path being re-keyed is the memo's own.
    struct Keyed {
      std::string_view table, column;
      bool clear_new;
    };
    // A photo in several jobs keeps all its job rows.
    constexpr Keyed kKeyed[] = {{"photo_iptc_tags", "file_path", true},
                                {"job_photos", "file_path", false},
                                {"photo_memo_transcripts", "memo_path", true}};
    pool.with_writer([&](db::Connection& conn) {
      db::transaction(conn, [&] {
        for (const Keyed& k : kKeyed) {
          // Without clear_new, rows already at the new path stay and the moved ones join them.
          if (k.clear_new)
            db::execute(conn, fmt::format("DELETE FROM {} WHERE {} = ?1", k.table, k.column),
                        {new_path});
          db::execute(conn,
                      fmt::format("UPDATE {0} SET {1} = ?2 WHERE {1} = ?1", k.table, k.column),
                      {old_path, new_path});
        }
      });
    });
  });

  // Runs last and does not depend on the earlier steps: the rename is recorded even if some of
  // them failed.
  if (breadcrumb)
    step("sent-history breadcrumb not written for", old_path, new_path, [&] {
      pool.with_writer([&](db::Connection& conn) {
        db::execute(conn, "INSERT INTO path_renames (old_path, new_path) VALUES (?1, ?2)",
                    {old_path, new_path});
      });
    });
}

void rekey_photo_index(db::DbPool& pool, const std::string& old_path, const std::string& new_path) {
  try {
    pool.with_writer([&](db::Connection& conn) {
      db::transaction(conn, [&] {
        // With equal paths this delete would remove the very row that the update is meant to keep.
        if (new_path != old_path)
          db::execute(conn, "DELETE FROM photo_index WHERE file_path = ?1", {new_path});
        db::execute(conn, "UPDATE photo_index SET file_path = ?2 WHERE file_path = ?1",
                    {old_path, new_path});
      });
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename: index sync failed for {}: {}", old_path, e.what());
  }
}

} // namespace lumora::processing
