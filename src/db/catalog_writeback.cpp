/*
 * Takes queued edits out of cat_pending_edits as QueuedEdit values and later changes those same
 * rows by what was read. The marking and deleting calls find a row by id, value and created_at
 * together, so their counts can be lower than the number of edits passed. cat_edits_rebase moves
 * stored base times after a write, and cat_queued_edits_show copies queued values into cat_assets.
 * No transaction is opened here: steps that must hold together need one from the caller.
 */
#include "db/catalog_writeback.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "db/catalog_edits.hpp"
#include "db/query.hpp"

namespace lumora::db {

using std::int64_t;

namespace {

// A statement with one IN list, run over the ids kEditIdBatch at a time; rows changed.
int64_t run_in_batches(Connection& conn, std::string_view sql_template,
                       const std::vector<int64_t>& ids, const Params& leading = {}) {
  int64_t changed = 0;
  // Empty ids skip the loop, so no statement with an empty list is run and the result is 0. If
  // kEditIdBatch were 500, 1200 ids would go as 500, 500 and 200.
  for (std::size_t start = 0; start < ids.size(); start += kEditIdBatch) {
    const std::size_t n = std::min(kEditIdBatch, ids.size() - start);
    // Copied afresh for each batch; otherwise the ids of the batch before would stay bound ahead
    // of the new ones.
    Params params = leading;
    for (std::size_t i = start; i < start + n; ++i)
      params.add(ids[i]);
    execute(conn, fmt::format(fmt::runtime(sql_template), placeholders(n)), params);
    // SQLite reports the changes of the latest statement alone, so they are added up batch by
    // batch.
    changed += conn.changes();
  }
  return changed;
}

} // namespace

std::vector<QueuedEdit> cat_writeback_queue(Connection& conn) {
  return query_list(conn,
                    "SELECT id, asset_id, field_id, tag, value, is_list, base_mtime, status, "
                    "created_at FROM cat_pending_edits WHERE status IN ('waiting', 'approved', "
                    "'failed') ORDER BY asset_id, id",
                    {}, [](const Row& r) {
                      // The numbers are positions in the SELECT above; a column put in the middle
                      // shifts those after it.
                      QueuedEdit e;
                      e.id = r.get<int64_t>(0);
                      e.asset_id = r.get<int64_t>(1);
                      e.field_id = r.get<std::string>(2);
                      e.tag = r.get<std::string>(3);
                      e.value = r.get<std::string>(4);
                      e.is_list = r.get<int64_t>(5) != 0;
                      e.base_mtime = file_times_of(r, 6);
                      e.status = r.get<std::string>(7);
                      e.created_at = r.get<std::string>(8);
                      return e;
                    });
}

std::vector<QueuedEdit> cat_edits_still_queued(Connection& conn,
                                               const std::vector<QueuedEdit>& edits) {
  std::vector<QueuedEdit> out;
  Statement st = conn.prepare(
      "SELECT 1 FROM cat_pending_edits WHERE id = ?1 AND value = ?2 AND created_at = ?3");
  for (const QueuedEdit& e : edits) {
    // SQLite refuses new bindings on a statement that was stepped and not reset.
    st.reset();
    st.bind({e.id, e.value, e.created_at});
    if (st.step()) out.push_back(e);
  }
  return out;
}

int64_t cat_edits_mark_conflict(Connection& conn, const std::vector<QueuedEdit>& edits) {
  int64_t marked = 0;
  Statement st = conn.prepare("UPDATE cat_pending_edits SET status = 'conflict' "
                              "WHERE id = ?1 AND value = ?2 AND created_at = ?3");
  for (const QueuedEdit& e : edits) {
    execute(st, {e.id, e.value, e.created_at});
    marked += conn.changes();
  }
  return marked;
}

int64_t cat_edits_mark_failed(Connection& conn, const std::vector<QueuedEdit>& edits,
                              std::string_view error) {
  int64_t marked = 0;
  Statement st = conn.prepare("UPDATE cat_pending_edits SET status = 'failed', error = ?1 "
                              "WHERE id = ?2 AND value = ?3 AND created_at = ?4");
  for (const QueuedEdit& e : edits) {
    execute(st, {error, e.id, e.value, e.created_at});
    marked += conn.changes();
  }
  return marked;
}

int64_t cat_edits_delete_written(Connection& conn, const std::vector<QueuedEdit>& edits) {
  int64_t deleted = 0;
  // An edit taken with value 1 and saved as 2 meanwhile matches no row, adds 0 and stays.
  Statement st = conn.prepare(
      "DELETE FROM cat_pending_edits WHERE id = ?1 AND value = ?2 AND created_at = ?3");
  for (const QueuedEdit& e : edits) {
    execute(st, {e.id, e.value, e.created_at});
    deleted += conn.changes();
  }
  return deleted;
}

void cat_edits_rebase(Connection& conn, int64_t asset_id,
                      const std::map<int64_t, CopyTime>& checked,
                      std::optional<int64_t> checked_source,
                      const std::map<int64_t, CopyTime>& written,
                      const std::vector<QueuedEdit>& kept) {
  if (written.empty()) return;
  struct Based {
    int64_t id;
    FileTimes base;
    std::string value, created_at;
  };
  // Read in full before the first UPDATE, so no SELECT is still walking the rows being changed.
  const auto rows =
      query_list(conn,
                 "SELECT id, base_mtime, value, created_at FROM cat_pending_edits WHERE "
                 "asset_id = ?1 AND status <> 'conflict' AND base_mtime IS NOT NULL",
                 {asset_id}, [](const Row& r) {
                   return Based{r.get<int64_t>(0), file_times_of(r, 1), r.get<std::string>(2),
                                r.get<std::string>(3)};
                 });
  Statement move = conn.prepare("UPDATE cat_pending_edits SET base_mtime = ?1 WHERE id = ?2");
  for (const Based& b : rows) {
    // A row saved again since it was taken differs in value or created_at; it is not of the pass
    // and moves only if its base allows it.
    const bool of_pass = std::any_of(kept.begin(), kept.end(), [&](const QueuedEdit& e) {
      return e.id == b.id && e.value == b.value && e.created_at == b.created_at;
    });
    FileTimes next = b.base;
    if (b.base.copies.empty()) {
      // Stored bases may be whole seconds: matched at their own precision.
      if (!b.base.source ||
          !(of_pass || (checked_source && stored_time_matches(*b.base.source, *checked_source))))
        continue;
      // The single source time gives way to one time per written copy, so the next rebase of this
      // edit takes the other branch.
      next = FileTimes{std::nullopt, written};
    } else {
      // Base {1: 100, 2: 200}, checked {1: 100, 2: 250}, written {1: 300, 2: 310}: copy 1 moves to
      // 300, copy 2 stays at 200 because it had changed before the write. A kept edit takes both.
      for (const auto& [copy, time] : written) {
        const auto base = b.base.copies.find(copy);
        const auto seen = checked.find(copy);
        if (of_pass || base == b.base.copies.end() ||
            (seen != checked.end() && base->second == seen->second))
          next.copies[copy] = time;
      }
    }
    if (next != b.base) execute(move, {file_times_value(next), b.id});
  }
}

void cat_queued_edits_show(Connection& conn, int64_t asset_id) {
  const auto queued =
      query_list(conn, "SELECT field_id, value FROM cat_pending_edits WHERE asset_id = ?1",
                 {asset_id}, [](const Row& r) {
                   return std::pair{r.get<std::string>(0), r.get<std::string>(1)};
                 });
  for (const auto& [field_id, text] : queued) {
    const EditableField* field = find_editable_field(field_id);
    if (field == nullptr) continue;
    json value = json::parse(text, nullptr, false);
    // Text that does not parse is handled as a null value.
    if (value.is_discarded()) value = nullptr;
    // A column name cannot be bound, so it is formatted in, from the field found and not from the
    // row. IS NOT also compares NULL, so updated_at moves only when the value differs.
    execute(conn,
            fmt::format("UPDATE cat_assets SET {0} = ?1, updated_at = CURRENT_TIMESTAMP "
                        "WHERE id = ?2 AND {0} IS NOT ?1",
                        field->column),
            {edit_column_value(*field, value), asset_id});
  }
}

int64_t cat_conflicts_settle(Connection& conn, const std::vector<int64_t>& asset_ids, bool apply) {
  // Both texts test the status, so the other edits of these assets stay.
  return run_in_batches(conn,
                        apply ? "UPDATE cat_pending_edits SET status = 'approved', error = NULL "
                                "WHERE status = 'conflict' AND asset_id IN ({})"
                              : "DELETE FROM cat_pending_edits WHERE status = 'conflict' AND "
                                "asset_id IN ({})",
                        asset_ids);
}

} // namespace lumora::db
