// The plain apply commands: one field list into a few files, one field list into
// many, and a list of its own per file; each brings the photo index, the catalog
// and the browse cache up to date for what it wrote before it answers.
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>

#include "commands/command_table.hpp"
#include "commands/metadata/apply_common.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/blocking_step.hpp"
#include "core/text.hpp"
#include "exif/metadata_write.hpp"
#include "exif/native_write.hpp"
#include "exif/write_target.hpp"
#include "exif/xmp_sidecar.hpp"
#include "lib/app_state.hpp"
#include "lib/catalog_refresh.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/ingest_copy.hpp"
#include "processing/pair_siblings.hpp"
#include "processing/photo_identity.hpp"

namespace lumora::metadata {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, cut off and not rounded: 1.9 ms gives 1. The steady clock keeps a change of
// the system time out of the timings.
std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Keeps the order of the outcomes and uses the path each outcome carries, so it needs no parallel
// list of requested paths.
std::vector<std::string> ok_paths(const std::vector<exif::WriteOutcome>& outcomes) {
  std::vector<std::string> out;
  for (const auto& o : outcomes)
    if (o.ok) out.push_back(o.path);
  return out;
}

// A failed refresh is only logged: the files are already written by then, and the command still
// has to report that. The who text is the command name for the log line.
void refresh_catalog(AppState& app, const std::vector<std::string>& paths, std::string_view who) {
  if (auto error = catalog_refresh_paths(app, paths))
    log::warn(kLogTarget, "{}: catalog refresh failed: {}", who, *error);
}

json outcomes_json(const std::vector<exif::WriteOutcome>& outcomes) {
  json out = json::array();
  for (const auto& o : outcomes)
    out.push_back(outcome_json(o));
  return out;
}

// Pairs each chosen item with its own fields in the form the index takes. Items outside the chosen
// set are skipped, and the order of the items is kept.
std::vector<browse::PerFileApply> index_items(const std::vector<exif::WriteItem>& items,
                                              const std::set<std::string>& chosen) {
  std::vector<browse::PerFileApply> out;
  for (const exif::WriteItem& item : items)
    if (chosen.count(item.path)) out.push_back({item.path, index_fields(item.fields)});
  return out;
}

// Writes one field list into the given files and then always into their pair siblings. The answer
// has one entry per requested path; a sibling never gets an entry of its own, and its failure is
// attached to the photo that brought it in.
json metadata_apply(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("filePaths");
  const auto inputs = read_field_list(args, "fields");
  return blocking_step("metadata apply task join", [&] {
    require_page_targets(paths, PageTarget::File);
    db::DbPool& pool = database(app);
    const std::filesystem::path program = locate_exiftool();
    const std::vector<vyn::WriteField> fields = write_fields(inputs);
    const auto start = Clock::now();

    auto step = Clock::now();
    // Must come before the write, which changes the files: the re-key at the end starts from the
    // keys they had until then.
    const std::vector<browse::FileStamp> keys = file_keys(paths);
    // Opened before the write and renewed straight after it, before the index work. The siblings
    // below follow the same order with a scope of their own.
    processing::OwnWrite own(&pool, paths);
    const std::vector<exif::WriteOutcome> outcomes = fields_write_many(program, paths, fields);
    own.renew();
    const auto write_ms = ms_since(step);

    step = Clock::now();
    std::vector<std::string> written;
    // Outcomes belong to paths by position, so the loop stops at the shorter of the two lists.
    for (std::size_t i = 0; i < outcomes.size() && i < paths.size(); ++i) {
      if (!outcomes[i].ok) continue;
      written.push_back(paths[i]);
      // The path is already in the written list at this point. If indexing throws, the file still
      // counts as written and still reaches the catalog refresh and the re-key, and the loop goes
      // on with the next file.
      try {
        browse::index_files_upsert(pool, program, paths[i]);
      } catch (const std::exception& e) {
        log::warn(kLogTarget, "metadata_apply: re-index failed for {}: {}", lossy_utf8(paths[i]),
                  e.what());
      }
    }
    const auto index_ms = ms_since(step);

    step = Clock::now();
    // One slot per requested path, indexed by a sibling's owner. With two paths, a failed sibling
    // of the second has owner 1 and lands in slot 1, while slot 0 stays empty.
    std::vector<std::vector<exif::WriteOutcome>> sibling_failures(paths.size());
    std::vector<browse::FileStamp> all_keys = keys;
    // The pairs are looked up from the full request, not from the written list, so a sibling is
    // attempted whatever the outcome of its owner.
    const std::vector<processing::PairSibling> siblings = processing::paths_expand_pairs(paths);
    if (!siblings.empty()) {
      std::vector<std::string> sibling_paths;
      for (const auto& s : siblings)
        sibling_paths.push_back(s.path);
      // Taken before the sibling write for the same reason as the keys of the photos themselves.
      for (auto& k : file_keys(sibling_paths))
        all_keys.push_back(std::move(k));
      processing::OwnWrite own_siblings(&pool, sibling_paths);
      const std::vector<exif::WriteOutcome> done =
          fields_write_many(program, sibling_paths, fields);
      own_siblings.renew();
      for (std::size_t k = 0; k < done.size() && k < siblings.size(); ++k) {
        if (!done[k].ok) {
          log::warn(kLogTarget, "metadata_apply: pair sibling {} failed: {}",
                    lossy_utf8(siblings[k].path), done[k].error.value_or(""));
          sibling_failures[siblings[k].owner].push_back(done[k]);
          // A failed sibling skips the index and stays out of the written list, so its catalog
          // entry and cache key are left alone.
          continue;
        }
        written.push_back(siblings[k].path);
        try {
          browse::index_files_upsert(pool, program, siblings[k].path);
        } catch (const std::exception& e) {
          log::warn(kLogTarget, "metadata_apply: sibling re-index failed for {}: {}",
                    lossy_utf8(siblings[k].path), e.what());
        }
      }
    }
    const auto siblings_ms = ms_since(step);

    step = Clock::now();
    // One refresh for photos and siblings together, after the last write and index update.
    refresh_catalog(app, written, "metadata_apply");
    const auto refresh_ms = ms_since(step);

    step = Clock::now();
    // The keys cover all the files that were looked at; written_keys cuts them down to those whose
    // write succeeded.
    browse::rekey_browse_cache(app, written_keys(all_keys, written));
    const auto reclaim_ms = ms_since(step);

    log::info(kLogTarget,
              "metadata_apply timing: {} file(s) in {}ms [write {}ms | index {}ms | siblings {}ms "
              "| refresh {}ms | reclaim {}ms]",
              paths.size(), ms_since(start), write_ms, index_ms, siblings_ms, refresh_ms,
              reclaim_ms);

    json out = json::array();
    for (std::size_t i = 0; i < outcomes.size() && i < sibling_failures.size(); ++i) {
      json r = outcome_json(outcomes[i]);
      // The extra member exists only when a sibling failed, so its absence means there is nothing
      // to report. For two photos where only the second has a failed sibling, only the second
      // entry carries it.
      if (!sibling_failures[i].empty()) r["sibling_failures"] = outcomes_json(sibling_failures[i]);
      out.push_back(std::move(r));
    }
    return out;
  });
}

// Sends the whole list through one ExifTool call and indexes the written files together, where
// metadata_apply first tries the native writer and indexes file by file. Siblings are written only
// when expandPairs is set, and their failures go to the log, not into the answer.
json metadata_apply_same(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("filePaths");
  const auto inputs = read_field_list(args, "fields");
  const bool expand = args.optional<bool>("expandPairs").value_or(false);
  return blocking_step("metadata apply_same task join", [&] {
    require_page_targets(paths, PageTarget::File);
    db::DbPool& pool = database(app);
    const std::filesystem::path program = locate_exiftool();
    const std::vector<vyn::WriteField> fields = write_fields(inputs);

    std::vector<browse::FileStamp> keys = file_keys(paths);
    processing::OwnWrite own(&pool, paths);
    const std::vector<exif::WriteOutcome> outcomes =
        exif::exiftool_write_many(program, paths, fields);
    own.renew();
    std::vector<std::string> written = ok_paths(outcomes);
    // With nothing written there are no rows to bring up to date, so the index is not called.
    if (!written.empty()) browse::index_paths(pool, program, written);

    if (expand) {
      std::vector<std::string> sibling_paths;
      for (const auto& s : processing::paths_expand_pairs(paths))
        sibling_paths.push_back(s.path);
      if (!sibling_paths.empty()) {
        for (auto& k : file_keys(sibling_paths))
          keys.push_back(std::move(k));
        processing::OwnWrite own_siblings(&pool, sibling_paths);
        const auto done = exif::exiftool_write_many(program, sibling_paths, fields);
        own_siblings.renew();
        for (const auto& o : done)
          if (!o.ok)
            log::warn(kLogTarget, "metadata_apply_same: pair sibling {} failed: {}",
                      lossy_utf8(o.path), o.error.value_or(""));
        const std::vector<std::string> siblings_written = ok_paths(done);
        if (!siblings_written.empty()) browse::index_paths(pool, program, siblings_written);
        // The siblings join the list only after their own index call, so no photo is indexed
        // twice, and the catalog refresh and the re-key below then cover both groups.
        written.insert(written.end(), siblings_written.begin(), siblings_written.end());
      }
    }
    refresh_catalog(app, written, "metadata_apply_same");
    browse::rekey_browse_cache(app, written_keys(keys, written));
    return outcomes_json(outcomes);
  });
}

// The full rows of files that only got provisional ones, read back in the background.
void index_read_tail(AppState& app, const std::filesystem::path& program,
                     const std::vector<std::string>& paths) {
  // The program and the paths are copied into the closure because the work can run after the
  // command has returned. The application is held by reference and must outlive the tail.
  start_metadata_tail(app, "index-read-tail", [&app, program, paths](std::stop_token stop) {
    std::lock_guard lock(metadata_tail_lock());
    // Checked after the lock is held: the wait for another tail can be long, and a shut-down may
    // have begun meanwhile.
    if (stop.stop_requested() || !app.db) return;
    const auto start = Clock::now();
    const std::size_t rows = browse::index_paths(*app.db, program, paths);
    log::info(kLogTarget, "index read tail: {} of {} row(s) completed in {}ms", rows, paths.size(),
              ms_since(start));
  });
}

// Puts back the times each written file had before the write (the ingest pass
// stamps fresh copies that keep their card file's dates, as cp -p does).
struct Dated {
  std::filesystem::path file; // the photo, or the raw's sidecar the write goes into
  struct stat times;
};

// Keyed by the photo's path, not by the file that is stamped, because the outcomes name the photo.
// A target that cannot be looked at, such as a sidecar that does not exist yet, gets no entry, so
// it has no earlier date to restore.
std::map<std::string, Dated> dates_before(const std::vector<std::string>& paths) {
  std::map<std::string, Dated> out;
  for (const std::string& path : paths) {
    Dated d{exif::write_target_path(path), {}};
    if (::stat(d.file.c_str(), &d.times) == 0) out.emplace(path, std::move(d));
  }
  return out;
}

// Touches only files whose write succeeded and whose times were noted. A failure here leaves the
// outcome at ok, since the metadata itself is in the file.
void restore_dates(const std::map<std::string, Dated>& before,
                   const std::vector<exif::WriteOutcome>& outcomes) {
  for (const exif::WriteOutcome& o : outcomes) {
    const auto it = before.find(o.path);
    if (!o.ok || it == before.end()) continue;
    try {
      processing::set_file_times(it->second.file, it->second.times);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "metadata_apply_per_file: {} keeps the date of the write: {}",
                lossy_utf8(o.path), e.what());
    }
  }
}

// Writes all items in one batch and feeds the index from the values just written instead of
// reading the files back. Only files the index could not update that way are read again, on a
// background tail after the answer.
json metadata_apply_per_file(AppState& app, const Args& args) {
  const auto inputs = read_item_list(args, "items");
  const bool keep_dates = args.optional<bool>("keepDates").value_or(false);
  return blocking_step("per-file apply task join", [&] {
    std::vector<std::string> paths;
    paths.reserve(inputs.size());
    for (const PerFileApply& in : inputs)
      paths.push_back(in.file_path);
    // The application's own folders are resolved once for the whole list.
    require_page_targets(paths, PageTarget::File);
    // The dates, the writes and the index look up the same sidecars.
    const exif::SidecarListingScope listing;
    db::DbPool& pool = database(app);
    const std::filesystem::path program = locate_exiftool();
    std::vector<exif::WriteItem> items;
    items.reserve(inputs.size());
    for (const PerFileApply& in : inputs)
      items.push_back({in.file_path, write_fields(in.fields)});
    auto step = Clock::now();
    const std::vector<browse::FileStamp> keys = file_keys(paths);
    // Without keepDates the map is empty, which turns restore_dates into a loop that changes
    // nothing.
    const std::map<std::string, Dated> before =
        keep_dates ? dates_before(paths) : std::map<std::string, Dated>{};
    processing::OwnWrite own(&pool, paths);
    const std::vector<exif::WriteOutcome> outcomes = exif::write_metadata_batch(program, items);
    // Setting the times changes the files once more, so it comes before the renewal; the renewal
    // then follows the last change this command makes to them.
    restore_dates(before, outcomes);
    own.renew();
    const auto write_ms = ms_since(step);

    const std::vector<std::string> written = ok_paths(outcomes);
    // Nothing changed on disk, so index, catalog and cache stay as they are and the answer only
    // lists the failures.
    if (written.empty()) return outcomes_json(outcomes);

    step = Clock::now();
    std::vector<std::string> reread;
    const std::set<std::string> written_set(written.begin(), written.end());
    try {
      const browse::UpdatedFields updated =
          browse::photo_index_update_fields(pool, index_items(items, written_set));
      // Example: of three written files the index reports one as missing. The other two are done,
      // the third gets a provisional row below, and index_read_tail then completes it from the
      // file.
      reread = updated.missing;
      if (!reread.empty()) {
        // Has its own handler so that a failed insert keeps the short list of missing files; the
        // outer handler would replace it with every written file.
        try {
          browse::photo_index_insert_missing(
              pool, index_items(items, std::set<std::string>(reread.begin(), reread.end())));
        } catch (const std::exception& e) {
          log::warn(kLogTarget, "metadata_apply_per_file: provisional index failed: {}", e.what());
        }
      }
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "metadata_apply_per_file: index from written values failed: {}",
                e.what());
      // How far the update got is unknown after an exception, so all written files are read back.
      reread = written;
    }
    const auto index_ms = ms_since(step);
    // Queued, not awaited: the catalog refresh and the re-key below do not wait for the complete
    // rows.
    if (!reread.empty()) index_read_tail(app, program, reread);

    log::info(kLogTarget, "metadata_apply_per_file: {} file(s) — write {}ms | index {}ms",
              written.size(), write_ms, index_ms);
    refresh_catalog(app, written, "metadata_apply_per_file");
    browse::rekey_browse_cache(app, written_keys(keys, written));
    return outcomes_json(outcomes);
  });
}

} // namespace

// Gives one outcome per path, in the order of the paths; metadata_apply relies on that to match
// results by position. The native writer gets the whole list first, and ExifTool then handles, one
// file at a time, what it left open.
std::vector<exif::WriteOutcome> fields_write_many(const std::filesystem::path& program,
                                                  const std::vector<std::string>& paths,
                                                  const std::vector<vyn::WriteField>& fields) {
  std::vector<exif::WriteOutcome> out;
  // With no fields there is nothing to write: each path is reported as a success without its file
  // being touched. Callers therefore treat these files as written and still index and refresh
  // them.
  if (fields.empty()) {
    for (const auto& p : paths)
      out.push_back(exif::WriteOutcome::success(p));
    return out;
  }
  std::vector<exif::WriteItem> items;
  for (const auto& p : paths)
    items.push_back({p, fields});
  std::vector<std::optional<exif::WriteOutcome>> native = exif::native_write_batch(items);
  // An empty slot means the native writer did not settle that file. For three paths with results
  // set, empty, set, only the second goes to ExifTool. Slots beyond a shorter native list count as
  // empty too.
  for (std::size_t i = 0; i < items.size(); ++i)
    out.push_back(i < native.size() && native[i]
                      ? std::move(*native[i])
                      : exif::exiftool_write_one(program, paths[i], fields));
  // Runs after all writes, over each outcome by reference, whether the native writer or ExifTool
  // produced it.
  if (exif::fields_clear_tagged(fields))
    for (auto& o : out)
      exif::unprotect_after_untag(o);
  return out;
}

void add_apply_commands(CommandTable& table) {
  table.add("metadata_apply", metadata_apply);
  table.add("metadata_apply_same", metadata_apply_same);
  table.add("metadata_apply_per_file", metadata_apply_per_file);
}

} // namespace lumora::metadata
