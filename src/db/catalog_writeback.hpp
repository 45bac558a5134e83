#pragma once
// The queue as the write-back takes it: the edits it may write, conflicts held
// and settled, failures kept with their texts, written edits removed.
//
// Statements run on the writer the caller holds, except cat_writeback_queue
// (any connection). Removing and marking as failed or conflict act only on
// rows still as they were taken (same value and created_at): an edit saved
// again meanwhile is a newer value that was not written, on its own base, and
// stays queued as it is.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/catalog_edits.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

struct QueuedEdit {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::string field_id;
  std::string tag;
  std::string value; // JSON text
  bool is_list = false;
  FileTimes base_mtime;
  std::string status; // "waiting", "approved" or "failed"
  std::string created_at;
};

// Waiting, approved and failed edits (never conflicts) by asset_id, then id.
std::vector<QueuedEdit> cat_writeback_queue(Connection& conn);

// Those of one asset's edits still queued as taken: a discarded edit, or one
// saved again, is not written from what was taken.
std::vector<QueuedEdit> cat_edits_still_queued(Connection& conn,
                                               const std::vector<QueuedEdit>& edits);

// Marks the edits conflict where still as taken (nothing else of them
// changes); the number marked.
std::int64_t cat_edits_mark_conflict(Connection& conn, const std::vector<QueuedEdit>& edits);

// Marks the edits failed with error where still as taken; the number marked.
std::int64_t cat_edits_mark_failed(Connection& conn, const std::vector<QueuedEdit>& edits,
                                   std::string_view error);

// Deletes the edits still as taken; the number deleted.
std::int64_t cat_edits_delete_written(Connection& conn, const std::vector<QueuedEdit>& edits);

// After the application wrote some of an asset's files: in each queued edit
// of the asset with a base (conflicts aside), a written copy takes its time
// after the write where the base held the time checked before it, or did not
// name the copy; a base of one source time that matched checked_source takes
// the written copies' times. The kept edits of the pass take them whatever
// their base. So the application's own write is not held as another tool's change.
void cat_edits_rebase(Connection& conn, std::int64_t asset_id,
                      const std::map<std::int64_t, CopyTime>& checked,
                      std::optional<std::int64_t> checked_source,
                      const std::map<std::int64_t, CopyTime>& written,
                      const std::vector<QueuedEdit>& kept);

// Puts the values of the asset's queued edits back into cat_assets, after a
// re-read of its files gave it the files' values instead.
void cat_queued_edits_show(Connection& conn, std::int64_t asset_id);

// Conflicts of these assets approved (error cleared) or deleted; the number changed.
std::int64_t cat_conflicts_settle(Connection& conn, const std::vector<std::int64_t>& asset_ids,
                                  bool apply);

} // namespace lumora::db
