/*
 * Turns photo files, or tag values just written into them, into rows of the photo index. Indexing
 * joins what the file system says (index_file_facts) with what the tag reader says
 * (index_values_from_read); the two functions for applied fields take their texts from the caller
 * and look at the file for its facts alone. All four do their file work before they take the
 * database writer, so a slow disk holds up no other writer. Reader threads share a chunk counter
 * and the result slots, and rows are written from the calling thread once the readers have
 * finished.
 */
#include "processing/index_store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"
#include "db/query.hpp"
#include "exif/capture_time.hpp"
#include "exif/native_tags.hpp"
#include "exif/xmp_sidecar.hpp"
#include "logging/log.hpp"

namespace lumora::browse {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::processing::index";
// Rows per transaction in index_paths. A larger group means fewer commits but a longer hold on the
// writer, and more rows to redo one by one when the group fails.
constexpr std::size_t kUpsertGroup = 200;

// Gives the position of a tag among the text columns. It relies on kIndexTags[i] belonging to
// kIndexTextColumns[i], so both tables must keep the same order. The loop stops at the number of
// text columns, so a tag listed after them, or one not listed, gives none.
std::optional<std::size_t> text_column_of(std::string_view tag) {
  for (std::size_t i = 0; i < db::kIndexTextColumns.size(); ++i)
    if (db::kIndexTags[i] == tag) return i;
  return std::nullopt;
}

// Never more threads than chunks, and never fewer than one. With 8 processors and 3 chunks, 8 is
// cut to kMaxIndexWorkers (4) and then to 3. When sysconf can't tell (-1) or answers 0, two
// processors are assumed.
std::size_t index_worker_count(std::size_t chunks) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::size_t workers = online > 0 ? static_cast<std::size_t>(online) : 2;
  workers = std::min(workers, kMaxIndexWorkers);
  return std::max<std::size_t>(1, std::min(workers, chunks));
}

exif::ReadOptions index_read_options() {
  exif::ReadOptions options;
  options.use_sidecar = true;
  return options;
}

// Trimmed; none when nothing is left.
std::optional<std::string> trimmed_value(const std::string& value) {
  std::string_view t = trim_unicode_white_space(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// An item with its file's facts. The item is a pointer into the caller's vector, which must
// outlive this and must not grow meanwhile.
struct FactsOfItem {
  const PerFileApply* item;
  IndexFileFacts facts;
};

// Items whose file can't be looked at drop out here, so the result may be shorter than the input
// and positions in the two don't match.
std::vector<FactsOfItem> facts_of_items(const std::vector<PerFileApply>& items) {
  std::vector<FactsOfItem> out;
  for (const auto& item : items)
    if (auto facts = index_file_facts(item.file_path)) out.push_back({&item, *facts});
  return out;
}

} // namespace

std::vector<std::string> index_tags() { return {db::kIndexTags.begin(), db::kIndexTags.end()}; }

// On failure the reason goes to error when the caller passed one; on success error is left
// untouched. A missing capture time is no failure: capture_at just stays empty.
std::optional<IndexFileFacts> index_file_facts(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = "not a regular file";
    return std::nullopt;
  }
  IndexFileFacts facts;
  // Times before 1970 become 0, which index_listed_files treats as "unknown" and never as
  // unchanged, so such a file is read again on each sweep.
  facts.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  facts.file_size = static_cast<std::int64_t>(st.st_size);
  if (auto capture = exif::capture_time_of_file(path)) facts.capture_at = capture->seconds;
  return facts;
}

db::IndexValues index_values_from_read(const std::string& path, const IndexFileFacts& facts,
                                       const exif::TagRecord& record) {
  db::IndexValues v;
  v.file_path = path;
  v.mtime = facts.mtime;
  v.file_size = facts.file_size;
  v.capture_at = facts.capture_at;
  for (std::size_t i = 0; i < db::kIndexTextColumns.size(); ++i) {
    // A tag the record lacks leaves both the text and its lower-case twin unset; the two are
    // filled together so that they can't disagree.
    auto it = record.fields.find(std::string(db::kIndexTags[i]));
    if (it == record.fields.end()) continue;
    v.texts[i] = it->second;
    v.texts_lc[i] = lower_case(it->second);
  }
  // Three states have to stay apart: a name, "" for a file that was read and has none, and unset
  // for a file whose reading failed. clear_too_broad_roots deletes rows on the strength of "", so
  // a failed read must not end up as "".
  if (record.reported && !record.error) {
    auto it = record.fields.find(std::string(db::kPreservedNameTag));
    v.preserved_name_lc =
        it == record.fields.end() ? "" : lower_case(trim_unicode_white_space(it->second));
  }
  return v;
}

std::size_t index_paths(db::DbPool& pool, const std::filesystem::path& exiftool,
                        const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  const auto tags = index_tags();
  // Rounds up, so a last partial chunk counts: 450 paths give (450 + 199) / 200 = 3 chunks. The
  // early return above keeps this at 1 or more.
  const std::size_t chunks = (paths.size() + kIndexChunkPaths - 1) / kIndexChunkPaths;
  const std::size_t workers = index_worker_count(chunks);
  // One slot per chunk, filled by chunk number, so rows later come out in the order of the paths
  // whichever thread finishes first. A chunk that failed leaves its slot empty.
  std::vector<std::vector<exif::TagRecord>> results(chunks);
  std::mutex results_mutex;
  std::atomic<std::size_t> next{0};
  // Declared before the threads because each worker joins it through a pointer; it must outlive
  // them all.
  const exif::SidecarListingScope listing;
  auto work = [&] {
    const exif::SidecarListingScope joined(&listing);
    for (;;) {
      // fetch_add hands each chunk number to exactly one worker. Since the workers pull chunks
      // instead of being given a share, fewer threads than planned still get through all of them.
      const std::size_t chunk = next.fetch_add(1);
      if (chunk >= chunks) return;
      const auto first = paths.begin() + static_cast<std::ptrdiff_t>(chunk * kIndexChunkPaths);
      const auto last = paths.begin() + static_cast<std::ptrdiff_t>(
                                            std::min(paths.size(), (chunk + 1) * kIndexChunkPaths));
      // The exception must be caught here: one that leaves a thread's function ends the whole
      // program.
      try {
        auto records = exif::read_tags_native_first(
            exiftool, std::vector<std::string>(first, last), tags, index_read_options());
        std::lock_guard lock(results_mutex);
        results[chunk] = std::move(records);
      } catch (const std::exception& e) {
        log::warn(kTarget, "index_paths: batch read failed ({}); skipping chunk", e.what());
      }
    }
  };
  {
    // The jthreads join when this block ends, so everything below reads results with no worker
    // left running.
    std::vector<std::jthread> threads;
    try {
      for (std::size_t i = 0; i < workers; ++i)
        threads.emplace_back(work);
    } catch (const std::system_error& e) {
      log::warn(kTarget, "index_paths: could not start a reader: {}", e.what());
      // With at least one reader started, that one drains the counter. With none, the calling
      // thread does the work itself.
      if (threads.empty()) work();
    }
  }

  std::vector<db::IndexValues> rows;
  for (const auto& chunk : results) {
    for (const auto& record : chunk) {
      // A file that has vanished or can't be looked at by now gives no row, so the number written
      // can be smaller than the number of paths.
      auto facts = index_file_facts(record.path);
      if (!facts) continue;
      rows.push_back(index_values_from_read(record.path, *facts, record));
    }
  }
  auto upsert_one = [&](const db::IndexValues& values) {
    try {
      pool.with_writer([&](db::Connection& c) { db::photo_index_upsert(c, values); });
      return true;
    } catch (const std::exception& e) {
      log::warn(kTarget, "index_paths: upsert failed for {}: {}", path_text(values.file_path),
                e.what());
      return false;
    }
  };
  // A commit per row, each waiting for the writer anew, cost more than the rows
  // themselves; a short group per hold keeps other writers' waits short.
  std::size_t written = 0;
  // 450 rows are written as 0 to 199, 200 to 399 and 400 to 449, with the writer given back after
  // each group.
  for (std::size_t at = 0; at < rows.size(); at += kUpsertGroup) {
    const std::size_t end = std::min(rows.size(), at + kUpsertGroup);
    std::size_t done = 0;
    try {
      // One statement for the group: the search index then writes one segment, not one per row.
      const std::vector<db::IndexValues> group(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                               rows.begin() + static_cast<std::ptrdiff_t>(end));
      pool.with_writer([&](db::Connection& c) {
        db::transaction(c, [&] { db::photo_index_upsert_rows(c, group); });
      });
      done = end - at;
    } catch (const std::exception&) {
      // One row the group could not take: each row on its own, as it would have gone.
      done = 0;
      for (std::size_t i = at; i < end; ++i)
        if (upsert_one(rows[i])) ++done;
    }
    written += done;
  }
  return written;
}

db::IndexRow index_files_upsert(db::DbPool& pool, const std::filesystem::path& exiftool,
                                const std::string& path) {
  std::string reason;
  // Comes before the tag reading so that a missing path is reported with the system's reason and
  // without running ExifTool.
  auto facts = index_file_facts(path, &reason);
  if (!facts) throw IndexError(fmt::format("stat {}: {}", path_text(path), reason));
  std::vector<exif::TagRecord> records;
  try {
    records = exif::run_chunks_parallel(exiftool, {path}, index_tags(), index_read_options());
  } catch (const exif::ReadError&) {
    throw IndexError(fmt::format("read tags {}", path_text(path)));
  }
  const db::IndexValues values = index_values_from_read(path, *facts, records.at(0));
  pool.with_writer([&](db::Connection& c) { db::photo_index_upsert(c, values); });
  return values.row();
}

UpdatedFields photo_index_update_fields(db::DbPool& pool, const std::vector<PerFileApply>& items) {
  if (items.empty()) return {};
  // The files are looked at before the writer is taken, not under it.
  const auto facts = facts_of_items(items);
  auto w = pool.writer();
  db::Connection& c = w.conn();
  return db::transaction(c, [&] {
    UpdatedFields result;
    for (const auto& [item, f] : facts) {
      // The assignments and the parameters grow in step: time, size, two per matched field, then
      // the path for the WHERE clause. The time and size are refreshed even when no field has a
      // column.
      std::string assignments = "mtime = ?, file_size = ?, indexed_at = CURRENT_TIMESTAMP";
      db::Params params{f.mtime, f.file_size};
      for (const auto& field : item->fields) {
        auto column = text_column_of(field.tag);
        if (!column) continue;
        const std::string name(db::kIndexTextColumns[*column]);
        assignments += fmt::format(", {0} = ?, {0}_lc = ?", name);
        // Trimming only decides whether the value is blank: " Ann " is stored with its spaces,
        // while "  " sets both columns to NULL.
        if (trimmed_value(field.value)) {
          params.add(field.value);
          params.add(lower_case(field.value));
        } else {
          params.add(nullptr);
          params.add(nullptr);
        }
      }
      params.add(item->file_path);
      // SQLite keeps the rightmost of two assignments to one column: the later field wins.
      db::execute(c, fmt::format("UPDATE photo_index SET {} WHERE file_path = ?", assignments),
                  params);
      // SQLite counts a matched row as changed even when its values stay the same, so 0 means that
      // the path has no row.
      if (c.changes() > 0)
        ++result.updated;
      else
        result.missing.push_back(item->file_path);
    }
    return result;
  });
}

std::int64_t photo_index_insert_missing(db::DbPool& pool, const std::vector<PerFileApply>& items) {
  if (items.empty()) return 0;
  const auto facts = facts_of_items(items);
  std::vector<db::IndexValues> rows;
  rows.reserve(facts.size());
  for (const auto& [item, f] : facts) {
    db::IndexValues v;
    v.file_path = item->file_path;
    v.mtime = f.mtime;
    v.file_size = f.file_size;
    v.capture_at = f.capture_at;
    // One flag per text column; the size must not fall below that of kIndexTextColumns. The first
    // field for a column decides it here, and a blank one leaves the column unset.
    std::array<bool, 5> taken{};
    bool name_taken = false;
    for (const auto& field : item->fields) {
      if (field.tag == db::kPreservedNameTag) {
        if (name_taken) continue;
        name_taken = true;
        if (auto t = trimmed_value(field.value)) v.preserved_name_lc = lower_case(*t);
        continue;
      }
      auto column = text_column_of(field.tag);
      if (!column || taken[*column]) continue;
      taken[*column] = true;
      if (auto t = trimmed_value(field.value)) {
        v.texts[*column] = *t;
        v.texts_lc[*column] = lower_case(*t);
      }
    }
    rows.push_back(std::move(v));
  }
  auto w = pool.writer();
  db::Connection& c = w.conn();
  return db::transaction(c, [&] { return db::photo_index_insert_rows_or_ignore(c, rows); });
}

} // namespace lumora::browse
