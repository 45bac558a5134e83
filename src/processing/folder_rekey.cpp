#include "processing/folder_rekey.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json.hpp"
#include "db/query.hpp"
#include "db/wal_frames.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::folder_rekey";

// Characters (Unicode scalar values) of UTF-8 text, as SQLite's substr counts.
std::int64_t char_count(std::string_view text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

bool strictly_under(std::string_view value, std::string_view folder) {
  return value.size() > folder.size() && value.starts_with(folder) && value[folder.size()] == '/';
}

// The folder and the half-open range [P/, P0) of everything below it: "0"
// follows "/" in byte order, so the range is exactly the texts starting "P/".
struct FolderPrefix {
  std::string folder;
  std::string low;
  std::string high;
  std::int64_t substr_start;
  explicit FolderPrefix(const std::string& p)
      : folder(p), low(p + "/"), high(p + "0"), substr_start(char_count(p) + 1) {}
};

// A leaf that JSON text holds byte for byte, so a row without it cannot name
// a file of the folder and need not be parsed.
bool plain_leaf(std::string_view leaf) {
  if (leaf.empty()) return false;
  return std::none_of(leaf.begin(), leaf.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '"' || b == '\\' || b < 0x20 || b >= 0x7F;
  });
}

std::string_view leaf_of(std::string_view folder) {
  const auto slash = folder.rfind('/');
  return slash == std::string_view::npos ? folder : folder.substr(slash + 1);
}

// The ok source paths of one outcomes_json text; false when it does not parse.
bool sent_paths(const std::string& text, std::vector<std::string>& out) {
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return false;
  std::vector<std::string> found;
  for (const json& e : parsed) {
    const json* path = nullptr;
    const json* ok = nullptr;
    if (e.is_object()) {
      if (auto it = e.find("source_path"); it != e.end()) path = &*it;
      if (auto it = e.find("ok"); it != e.end()) ok = &*it;
    } else if (e.is_array() && e.size() == 2) {
      path = &e[0];
      ok = &e[1];
    }
    if (path == nullptr || !path->is_string()) return false;
    if (ok != nullptr && !ok->is_boolean() && !ok->is_null()) return false;
    if (ok != nullptr && ok->is_boolean() && ok->get<bool>())
      found.push_back(path->get<std::string>());
  }
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

// The ids of the breadcrumbs it wrote, so that a re-key that cannot finish
// can take them back.
std::vector<std::int64_t> write_breadcrumbs(db::Connection& conn, const FolderPrefix& old_p,
                                            const FolderPrefix& new_p) {
  std::set<std::string> sent;
  const std::string_view leaf = leaf_of(old_p.folder);
  const bool filter = plain_leaf(leaf);
  {
    db::Statement stmt =
        conn.prepare("SELECT outcomes_json FROM ftp_sends WHERE success_count > 0");
    stmt.bind({});
    while (stmt.step()) {
      const auto text = stmt.row().get<std::string>(0);
      if (filter && text.find(leaf) == std::string::npos) continue;
      std::vector<std::string> paths;
      if (!sent_paths(text, paths)) continue;
      for (auto& p : paths)
        if (strictly_under(p, old_p.folder)) sent.insert(std::move(p));
    }
  }
  for (auto& p : db::query_list(
           conn,
           "SELECT DISTINCT new_path FROM path_renames WHERE new_path >= ?1 AND new_path < ?2",
           {old_p.low, old_p.high}, [](const db::Row& r) { return r.get<std::string>(0); }))
    sent.insert(std::move(p));

  // The set is already in byte order, and each old path has one rebased path.
  std::vector<std::int64_t> ids;
  for (const std::string& p : sent) {
    const std::string rebased = new_p.folder + p.substr(old_p.folder.size());
    if (rebased == p) continue;
    db::execute(conn, "INSERT INTO path_renames (old_path, new_path) VALUES (?1, ?2)",
                {p, rebased});
    ids.push_back(conn.last_insert_rowid());
  }
  return ids;
}

// A step holds the writer for a few milliseconds, so the other writes of the
// application never wait long behind a large folder.
constexpr std::int64_t kRowsPerStep = kRekeyRowsPerStep;

// What the steps so far changed in one column, for putting it back.
struct ColumnStep {
  bool staged = false;    // rows found at the destination are kept in the temp table
  std::int64_t moved = 0; // rows moved from the old folder
};

std::string staged_table(std::size_t i) { return fmt::format("rekey_destination_{}", i); }

// Rows at or under the new folder before the move: cleared columns keep the
// whole rows aside and drop them, the others remember which rows were there.
void stage_destination(db::Connection& conn, std::size_t i, const FolderKeyedColumn& c,
                       const FolderPrefix& new_p) {
  const std::string under = fmt::format("({0} = ?1 OR ({0} >= ?2 AND {0} < ?3))", c.column);
  const db::Params params{new_p.folder, new_p.low, new_p.high};
  conn.exec_script(fmt::format("DROP TABLE IF EXISTS temp.{}", staged_table(i)));
  if (c.clear_destination) {
    db::execute(conn,
                fmt::format("CREATE TEMP TABLE {} AS SELECT * FROM {} WHERE {}", staged_table(i),
                            c.table, under),
                params);
    db::execute(conn, fmt::format("DELETE FROM {} WHERE {}", c.table, under), params);
  } else {
    db::execute(conn,
                fmt::format("CREATE TEMP TABLE {} AS SELECT rowid AS kept FROM {} WHERE {}",
                            staged_table(i), c.table, under),
                params);
  }
}

// Between two steps: waiting writers go first, and once the steps have put
// 64 MiB of pages in the log since the last copy, the log is copied
// into the database from a connection of its own, so that its syncs never
// happen while the writer is held. A copy costs two syncs and one write of
// each page changed since the one before: a page that a run of steps keeps
// changing (the places in an index where the moved paths go) is copied once
// for all of them. The writer's log count stands in for its automatic
// checkpoint meanwhile.
class Pause {
public:
  explicit Pause(db::DbPool& pool) : pool_(pool) {
    try {
      side_ = db::Connection::open(pool.path(), db::Connection::Mode::ReadWrite);
      pool.with_writer([&](db::Connection& conn) {
        autocheckpoint_ = db::query_scalar<std::int64_t>(conn, "PRAGMA wal_autocheckpoint");
        frames_per_copy_ =
            kCheckpointBytes / std::max<std::int64_t>(
                                   1, db::query_scalar<std::int64_t>(conn, "PRAGMA page_size"));
        db::count_wal_frames(conn, frames_);
        hooked_ = true;
      });
      own_checkpoints_ = true;
    } catch (const std::exception& e) {
      log::debug(kTarget, "folder move: the writer keeps its own checkpoints: {}", e.what());
    }
  }
  ~Pause() {
    if (!hooked_) {
      delete frames_;
      return;
    }
    // Copied first, so that the automatic checkpoint, once back, does not
    // find the whole log to copy inside some other write's hold.
    checkpoint();
    bool unhooked = false;
    try {
      pool_.with_writer([&](db::Connection& conn) {
        db::count_wal_frames(conn, nullptr);
        unhooked = true;
        conn.exec_script(fmt::format("PRAGMA wal_autocheckpoint = {}", autocheckpoint_));
      });
    } catch (const std::exception& e) {
      log::warn(kTarget, "folder move: automatic checkpoints not restored: {}", e.what());
    }
    // A count the writer may still write into is left to it rather than freed.
    if (unhooked) delete frames_;
  }
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  void operator()() {
    pool_.let_waiting_writers_in();
    if (!own_checkpoints_) return;
    const std::int64_t frames = frames_->load();
    if (frames < copied_) copied_ = 0; // the log started over after a copy
    if (frames - copied_ < frames_per_copy_) return;
    checkpoint();
    copied_ = frames;
  }

private:
  static constexpr std::int64_t kCheckpointBytes = 64 << 20;

  void checkpoint() {
    try {
      side_.exec_script("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const std::exception& e) {
      log::debug(kTarget, "folder move: checkpoint skipped: {}", e.what());
    }
  }
  db::DbPool& pool_;
  db::Connection side_;
  bool own_checkpoints_ = false;
  bool hooked_ = false; // the writer counts its log into *frames_
  std::int64_t autocheckpoint_ = 1000;
  std::int64_t frames_per_copy_ = 0;
  std::atomic<std::int64_t>* frames_ = new std::atomic<std::int64_t>(0);
  std::int64_t copied_ = 0;
};

// The writer's page cache, widened while a re-key runs. Each step rewrites
// rows in the table and in every index that holds the path; the index pages
// of the places a step ends stay in use for the next one, and once those no
// longer fit the default cache (a folder of some tens of thousands of photos)
// every step reads them back and spills them to the log half written, and the
// whole re-key grows faster than the folder.
class WideWriterCache {
public:
  explicit WideWriterCache(db::DbPool& pool) : pool_(pool) {
    try {
      pool.with_writer([&](db::Connection& conn) {
        before_ = db::query_scalar<std::int64_t>(conn, "PRAGMA cache_size");
        conn.exec_script(fmt::format("PRAGMA cache_size = {}", kRekeyCacheKib));
      });
    } catch (const std::exception& e) {
      log::debug(kTarget, "folder move: the writer keeps its page cache: {}", e.what());
    }
  }
  ~WideWriterCache() {
    if (!before_) return;
    try {
      pool_.with_writer([&](db::Connection& conn) {
        conn.exec_script(fmt::format("PRAGMA cache_size = {}", *before_));
      });
    } catch (const std::exception& e) {
      log::warn(kTarget, "folder move: the writer's page cache stays widened: {}", e.what());
    }
  }
  WideWriterCache(const WideWriterCache&) = delete;
  WideWriterCache& operator=(const WideWriterCache&) = delete;

private:
  // Negative: KiB rather than pages, as SQLite reads it.
  static constexpr std::int64_t kRekeyCacheKib = -65536;
  db::DbPool& pool_;
  std::optional<std::int64_t> before_;
};

// The move of one column, one step at a time: the folder's own value, then the
// rows below it in windows of consecutive rowids, so that a step rewrites few
// table pages. The window grows or shrinks to keep a step near 30 ms. Cleared
// columns replace a row that a write of the meantime put at the destination,
// as the clearing would have dropped it. Each step is one statement outside
// any BEGIN, so it is its own transaction: inside one, SQLite would also keep
// a statement journal of every page the step changes, in a temporary file
// once past a few pages, which costs a quarter of the step.
std::int64_t move_column(db::DbPool& pool, Pause& pause, const FolderKeyedColumn& c,
                         const FolderPrefix& old_p, const FolderPrefix& new_p, ColumnStep& step) {
  using Clock = std::chrono::steady_clock;
  const std::string_view verb = c.clear_destination ? "UPDATE OR REPLACE" : "UPDATE";
  const std::string itself = fmt::format("{0} {1} SET {2} = ?1 || substr({2}, ?2) WHERE {2} = ?3",
                                         verb, c.table, c.column);
  const std::string rows_below =
      fmt::format("SELECT rowid FROM {0} WHERE {1} >= ?1 AND {1} < ?2", c.table, c.column);
  // "+" keeps the planner on the rowid window instead of the column's index.
  const std::string below = fmt::format("{0} {1} SET {2} = ?1 || substr({2}, ?2) WHERE rowid "
                                        "BETWEEN ?3 AND ?4 AND +{2} >= ?5 AND +{2} < ?6",
                                        verb, c.table, c.column);
  std::int64_t changed = pool.with_writer([&](db::Connection& conn) {
    db::execute(conn, itself, {new_p.folder, old_p.substr_start, old_p.folder});
    return conn.changes();
  });
  step.moved += changed;
  std::size_t window = static_cast<std::size_t>(kRowsPerStep);
  // Rows written under the old folder meanwhile are found by the next look.
  for (;;) {
    std::vector<std::int64_t> ids = pool.with_reader([&](db::Connection& conn) {
      return db::query_list(conn, rows_below, {old_p.low, old_p.high},
                            [](const db::Row& r) { return r.get<std::int64_t>(0); });
    });
    if (ids.empty()) return changed;
    std::sort(ids.begin(), ids.end());
    std::int64_t moved_now = 0;
    for (std::size_t at = 0; at < ids.size();) {
      const std::size_t last = std::min(at + window, ids.size()) - 1;
      pause();
      const auto start = Clock::now();
      const std::int64_t n = pool.with_writer([&](db::Connection& conn) {
        db::execute(conn, below,
                    {new_p.folder, old_p.substr_start, ids[at], ids[last], old_p.low, old_p.high});
        return conn.changes();
      });
      const auto took = Clock::now() - start;
      step.moved += n;
      changed += n;
      moved_now += n;
      at = last + 1;
      if (took < std::chrono::milliseconds(15) && window < 64 * kRowsPerStep)
        window *= 2;
      else if (took > std::chrono::milliseconds(50) && window > kRowsPerStep / 4)
        window /= 2;
    }
    if (moved_now == 0) return changed; // rows that will not move are not looked at again
  }
}

// Puts back what the finished steps of a failed re-key changed, in one
// transaction, so that the rows agree with the folder at its old place again.
void undo_steps(db::DbPool& pool, const std::vector<ColumnStep>& steps,
                const std::vector<std::int64_t>& breadcrumbs, const FolderPrefix& old_p,
                const FolderPrefix& new_p) {
  pool.with_writer([&](db::Connection& conn) {
    db::transaction(conn, [&] {
      for (std::size_t i = steps.size(); i-- > 0;) {
        if (!steps[i].staged) continue;
        const FolderKeyedColumn& c = FOLDER_KEYED_COLUMNS[i];
        if (steps[i].moved > 0) {
          const std::string under = fmt::format("({0} = ?3 OR ({0} >= ?4 AND {0} < ?5))", c.column);
          if (c.clear_destination)
            db::execute(conn,
                        fmt::format("UPDATE OR REPLACE {0} SET {1} = ?1 || substr({1}, ?2) "
                                    "WHERE {2}",
                                    c.table, c.column, under),
                        {old_p.folder, new_p.substr_start, new_p.folder, new_p.low, new_p.high});
          else
            db::execute(conn,
                        fmt::format("UPDATE {0} SET {1} = ?1 || substr({1}, ?2) WHERE {2} AND "
                                    "rowid NOT IN (SELECT kept FROM temp.{3})",
                                    c.table, c.column, under, staged_table(i)),
                        {old_p.folder, new_p.substr_start, new_p.folder, new_p.low, new_p.high});
        }
        if (c.clear_destination)
          conn.exec_script(fmt::format("INSERT OR REPLACE INTO {} SELECT * FROM temp.{}", c.table,
                                       staged_table(i)));
      }
      for (const std::int64_t id : breadcrumbs)
        db::execute(conn, "DELETE FROM path_renames WHERE id = ?1", {id});
    });
  });
}

void drop_staged(db::DbPool& pool, std::size_t count) {
  try {
    pool.with_writer([&](db::Connection& conn) {
      for (std::size_t i = 0; i < count; ++i)
        conn.exec_script(fmt::format("DROP TABLE IF EXISTS temp.{}", staged_table(i)));
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "folder move: temporary tables of the re-key stay until restart: {}",
              e.what());
  }
}

} // namespace

std::string rekey_summary_text(const RekeySummary& summary) {
  if (summary.columns.empty() && summary.breadcrumbs == 0) return "nothing was keyed under it";
  std::string out;
  for (const auto& [name, rows] : summary.columns) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", name, rows);
  }
  out += fmt::format("; sent-history breadcrumbs {}", summary.breadcrumbs);
  return out;
}

std::string normalize_rekey_folder(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/')
    p.remove_suffix(1);
  if (p.empty() || (p.size() == 2 && p[1] == ':'))
    throw std::runtime_error(fmt::format("refusing to re-key a root or empty folder: {}", path));
  return std::string(p);
}

RekeySummary rekey_folder_data(db::DbPool& pool, const std::string& old_folder,
                               const std::string& new_folder) {
  const std::string old_norm = normalize_rekey_folder(old_folder);
  const std::string new_norm = normalize_rekey_folder(new_folder);
  if (old_norm == new_norm) return {};
  if (strictly_under(old_norm, new_norm) || strictly_under(new_norm, old_norm))
    throw std::runtime_error(
        fmt::format("refusing to re-key nested folders: {} -> {}", old_norm, new_norm));

  // In steps that each hold the writer briefly; when a step fails, the steps
  // already made are put back, so that nothing of the re-key stays.
  const FolderPrefix old_p(old_norm);
  const FolderPrefix new_p(new_norm);
  RekeySummary summary;
  std::vector<std::int64_t> breadcrumbs;
  std::vector<ColumnStep> steps;
  steps.reserve(FOLDER_KEYED_COLUMNS.size());
  WideWriterCache cache(pool);
  Pause pause(pool);
  try {
    breadcrumbs = pool.with_writer([&](db::Connection& conn) {
      return db::transaction(conn, [&] { return write_breadcrumbs(conn, old_p, new_p); });
    });
    summary.breadcrumbs = static_cast<std::int64_t>(breadcrumbs.size());
    for (std::size_t i = 0; i < FOLDER_KEYED_COLUMNS.size(); ++i) {
      const FolderKeyedColumn& c = FOLDER_KEYED_COLUMNS[i];
      ColumnStep& step = steps.emplace_back();
      pause();
      pool.with_writer([&](db::Connection& conn) {
        db::transaction(conn, [&] { stage_destination(conn, i, c, new_p); });
      });
      step.staged = true;
      if (const std::int64_t changed = move_column(pool, pause, c, old_p, new_p, step); changed > 0)
        summary.columns.emplace_back(fmt::format("{}.{}", c.table, c.column), changed);
    }
  } catch (const std::exception& e) {
    try {
      undo_steps(pool, steps, breadcrumbs, old_p, new_p);
    } catch (const std::exception& undo) {
      log::error(kTarget, "folder move: rows already moved from {} to {} could not go back: {}",
                 old_norm, new_norm, undo.what());
    }
    drop_staged(pool, steps.size());
    throw;
  }
  drop_staged(pool, steps.size());
  return summary;
}

std::optional<std::string> rekey_after_folder_change(db::DbPool& pool,
                                                     const std::string& old_folder,
                                                     const std::string& new_folder) {
  try {
    const RekeySummary summary = rekey_folder_data(pool, old_folder, new_folder);
    log::info(kTarget, "folder move {} -> {}: {}", old_folder, new_folder,
              rekey_summary_text(summary));
    return std::nullopt;
  } catch (const std::exception& e) {
    log::warn(kTarget, "folder move: data keyed under {} did not follow to {}: {}", old_folder,
              new_folder, e.what());
    return e.what();
  }
}

} // namespace lumora::processing
