// metadata_apply_resolved: every photo's own fields, in batches of 100 that a
// cancel can stop between, one run at a time; the photo index takes the written
// values before the answer, and a background tail does the slower rest.
#include <atomic>
#include <chrono>

#include "commands/command_table.hpp"
#include "commands/metadata/apply_common.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "exif/metadata_write.hpp"
#include "lib/app_state.hpp"
#include "lib/catalog_refresh.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/pair_siblings.hpp"
#include "processing/photo_identity.hpp"

namespace lumora::metadata {
namespace {

using Clock = std::chrono::steady_clock;

// Counts requested photos only. Siblings come on top, so a batch handed to the writer can be
// larger.
constexpr std::size_t kBatchItems = 100;
constexpr std::string_view kProgressEvent = "metadata-apply-progress";
constexpr std::string_view kBackgroundEvent = "metadata-apply-background";

std::atomic<bool> apply_running{false};
// Read only between batches and cleared when a run starts.
std::atomic<bool> apply_cancel_requested{false};

// Empty until a test sets a writer; run_resolved_apply uses exif::write_metadata_batch in that
// case.
BatchWriter& batch_writer() {
  static BatchWriter writer;
  return writer;
}

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Both numbers count requested photos, not their siblings, so done never exceeds total.
void emit_apply_progress(AppState& app, std::size_t total, std::size_t done,
                         std::string_view phase) {
  json p = json::object();
  p["done"] = done;
  p["total"] = total;
  p["phase"] = phase;
  app.emit(kProgressEvent, p);
}

void emit_apply_background(AppState& app, std::string_view phase, std::size_t total) {
  json p = json::object();
  p["phase"] = phase;
  p["total"] = total;
  app.emit(kBackgroundEvent, p);
}

// Owns all its data because the tail outlives the run that built it. The written list includes
// siblings, index_later holds the files whose rows must be read from disk, and keys are the ones
// from before the write.
struct ApplyTailJob {
  std::vector<std::string> written;
  std::vector<std::string> index_later;
  std::filesystem::path program;
  std::vector<browse::FileStamp> keys;
};

void metadata_apply_tail(AppState& app, const ApplyTailJob& job, std::stop_token stop) {
  // Taken before the first event, so "catalog" is sent when this tail really starts and the
  // measured total leaves out the wait for other tails.
  std::lock_guard lock(metadata_tail_lock());
  emit_apply_background(app, "catalog", job.written.size());
  const auto start = Clock::now();
  std::int64_t index_ms = 0, refresh_ms = 0, rekey_ms = 0;
  // At shut-down the files stay written; the next index sweep catches up.
  if (!stop.stop_requested() && app.db && !job.index_later.empty()) {
    const auto step = Clock::now();
    browse::index_paths(*app.db, job.program, job.index_later);
    index_ms = ms_since(step);
  }
  // Each step asks again, so a shut-down during one step skips those after it. The "done" event
  // below is sent even when steps were skipped.
  if (!stop.stop_requested()) {
    const auto step = Clock::now();
    if (auto error = catalog_refresh_paths(app, job.written))
      log::warn(kLogTarget, "apply tail: catalog refresh failed: {}", *error);
    refresh_ms = ms_since(step);
  }
  if (!stop.stop_requested()) {
    const auto step = Clock::now();
    browse::rekey_browse_cache(app, job.keys);
    rekey_ms = ms_since(step);
  }
  log::info(kLogTarget,
            "apply tail: {} file(s) — TOTAL {}ms [index-missing {} in {}ms | refresh {}ms | "
            "rekey {}ms]",
            job.written.size(), ms_since(start), job.index_later.size(), index_ms, refresh_ms,
            rekey_ms);
  emit_apply_background(app, "done", job.written.size());
}

// The quoted form escapes special characters, which keeps the error on one log line: the text no
// space becomes Some("no space"), and no error becomes None.
std::string debug_error(const std::optional<std::string>& error) {
  return error ? fmt::format("Some({:?})", *error) : "None";
}

// Writes in batches, then updates the index once for everything written, then leaves the catalog
// and the cache to metadata_apply_tail. A failed batch or a cancel ends the writing but not the
// steps after it, so files already changed are still followed up.
json run_resolved_apply(AppState& app, const std::vector<PerFileApply>& inputs, bool expand) {
  const std::filesystem::path program = locate_exiftool();
  db::DbPool& pool = database(app);
  std::vector<exif::WriteItem> items;
  std::vector<std::string> item_paths;
  for (const PerFileApply& in : inputs) {
    items.push_back({in.file_path, write_fields(in.fields)});
    item_paths.push_back(in.file_path);
  }
  const std::vector<processing::PairSibling> siblings =
      expand ? processing::paths_expand_pairs(item_paths) : std::vector<processing::PairSibling>{};
  std::vector<std::string> keyed = item_paths;
  for (const auto& s : siblings)
    keyed.push_back(s.path);
  // Taken for all photos and siblings before the first batch, since each batch changes files.
  const std::vector<browse::FileStamp> keys = file_keys(keyed);

  const auto start = Clock::now();
  const std::size_t total = items.size();
  std::vector<exif::WriteOutcome> results;
  std::vector<std::string> written;
  std::vector<browse::PerFileApply> index_entries;
  bool cancelled = false;
  std::size_t done = 0;
  std::int64_t write_ms = 0;
  emit_apply_progress(app, total, 0, "writing");

  std::size_t next_sibling = 0; // siblings come in item order
  while (done < total) {
    // A batch that has begun is finished. With 250 photos and a cancel during the second batch,
    // the run stops at done = 200 and answers with not_attempted = 50.
    if (apply_cancel_requested.load(std::memory_order_acquire)) {
      cancelled = true;
      break;
    }
    // 250 photos give the ranges 0 to 100, 100 to 200 and 200 to 250, the end being exclusive.
    const std::size_t end = std::min(total, done + kBatchItems);
    std::vector<exif::WriteItem> batch(items.begin() + static_cast<std::ptrdiff_t>(done),
                                       items.begin() + static_cast<std::ptrdiff_t>(end));
    // Siblings go behind the photos of their batch and take their owner's fields. In a full batch,
    // siblings of photos 4 and 7 sit at positions 100 and 101. The index is not reset between
    // batches, which works only while owners come in ascending order.
    for (; next_sibling < siblings.size() && siblings[next_sibling].owner < end; ++next_sibling)
      batch.push_back({siblings[next_sibling].path, items[siblings[next_sibling].owner].fields});
    const std::size_t batch_items = end - done;

    const auto step = Clock::now();
    std::vector<exif::WriteOutcome> outcomes;
    std::optional<std::string> batch_error;
    std::vector<std::string> batch_paths;
    for (const exif::WriteItem& item : batch)
      batch_paths.push_back(item.path);
    processing::OwnWrite own(&pool, batch_paths);
    try {
      outcomes = batch_writer() ? batch_writer()(program, batch)
                                : exif::write_metadata_batch(program, batch);
    } catch (const std::exception& e) {
      batch_error = e.what();
    }
    // Also reached after a failed batch, which may have changed some of its files before it threw.
    own.renew();
    write_ms += ms_since(step);
    if (batch_error) {
      // The files of earlier batches did change: their index, catalog and cache
      // updates must still run, so the run ends here instead of failing whole.
      log::warn(kLogTarget, "apply: batch of {} photo(s) failed: {}", batch_items, *batch_error);
      // Each photo of the batch gets the same error, as it is not known which ones were reached.
      // If the second batch of 250 photos fails, the answer holds 200 results and not_attempted is
      // 50, with cancelled still false.
      for (std::size_t k = 0; k < batch_items; ++k)
        results.push_back(exif::WriteOutcome::failure(batch[k].path, *batch_error));
      done = end;
      emit_apply_progress(app, total, done, "writing");
      break;
    }
    for (std::size_t k = 0; k < outcomes.size() && k < batch.size(); ++k) {
      const exif::WriteOutcome& o = outcomes[k];
      if (o.ok) {
        // Written siblings are recorded like photos, so index, catalog and re-key cover them too.
        written.push_back(batch[k].path);
        index_entries.push_back({batch[k].path, index_fields(batch[k].fields)});
      } else if (k >= batch_items) {
        log::warn(kLogTarget, "apply: sibling {} failed: {}", lossy_utf8(batch[k].path),
                  debug_error(o.error));
      }
      // Positions from batch_items on are siblings; keeping them out leaves one result per
      // attempted photo, in request order.
      if (k < batch_items) results.push_back(o);
    }
    done = end;
    emit_apply_progress(app, total, done, "writing");
  }

  std::int64_t index_ms = 0;
  std::vector<std::string> index_later;
  if (!index_entries.empty()) {
    emit_apply_progress(app, total, done, "indexing");
    const auto step = Clock::now();
    try {
      // The files without a row to update are left to the tail, which reads them from disk.
      index_later = browse::photo_index_update_fields(pool, index_entries).missing;
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "apply: index from written values failed: {}", e.what());
      // After an exception it is unknown which rows were updated, so the tail reads all written
      // files.
      index_later = written;
    }
    index_ms = ms_since(step);
  }
  // Differs from written.size(), which includes siblings: two photos and one sibling written give
  // 2 here and 3 there.
  std::size_t written_items = 0;
  for (const auto& r : results)
    written_items += r.ok ? 1 : 0;
  log::info(kLogTarget,
            "metadata_apply_resolved: {}/{} photo(s), {} file(s) written, siblings {}, cancelled "
            "{} — TOTAL {}ms [write {}ms | index {}ms] (catalog + re-key on the tail)",
            done, total, written.size(), siblings.size(), cancelled, ms_since(start), write_ms,
            index_ms);

  if (!written.empty()) {
    // The written list is copied because the log and the key filter still use it; index_later is
    // not needed again and is moved.
    ApplyTailJob job{written, std::move(index_later), program, written_keys(keys, written)};
    start_metadata_tail(app, "apply-tail", [&app, job = std::move(job)](std::stop_token stop) {
      metadata_apply_tail(app, job, stop);
    });
  }

  json answer = json::object();
  json list = json::array();
  for (const auto& r : results)
    list.push_back(outcome_json(r));
  answer["results"] = std::move(list);
  answer["cancelled"] = cancelled;
  answer["written"] = written_items;
  answer["not_attempted"] = total - done;
  return answer;
}

// Gives the one-run flag back however the run ends.
struct RunningFlag {
  ~RunningFlag() { apply_running.store(false, std::memory_order_release); }
};

json metadata_apply_resolved(AppState& app, const Args& args) {
  const auto items = read_item_list(args, "items");
  const bool expand = args.optional<bool>("expandSiblings").value_or(false);
  // Answers with the same members as a real run and leaves the running flag alone, so an empty
  // list is accepted even while another apply works.
  if (items.empty()) {
    json empty = json::object();
    empty["results"] = json::array();
    empty["cancelled"] = false;
    empty["written"] = 0;
    empty["not_attempted"] = 0;
    return empty;
  }
  // All targets are checked before the flag is taken, so one refused path stops the request before
  // any file is written.
  for (const PerFileApply& in : items)
    require_page_target(in.file_path, PageTarget::File);
  // Tests and sets in one step, so two calls at once cannot both start. The refused call throws
  // before its RunningFlag exists and therefore cannot release the flag of the run in progress.
  if (apply_running.exchange(true, std::memory_order_acq_rel))
    throw CommandError("An apply is already running.");
  RunningFlag release;
  // Cleared only once this run owns the flag: an old cancel does not stop it, and a refused second
  // call cannot wipe out a cancel meant for the active run.
  apply_cancel_requested.store(false, std::memory_order_release);
  // The flag is held until the answer is built, not until the tail ends, so a new run can start
  // while the last one's tail is still working.
  return blocking_step("apply task join", [&] { return run_resolved_apply(app, items, expand); });
}

} // namespace

// Returns at once without waiting for the run to stop. With no run active the request has no
// effect, as the next run clears it.
json metadata_apply_cancel(AppState&, const Args&) {
  apply_cancel_requested.store(true, std::memory_order_release);
  return nullptr;
}

// Passing an empty writer brings the normal one back. No lock guards the exchange, so it belongs
// between runs.
void set_resolved_batch_writer_for_tests(BatchWriter writer) { batch_writer() = std::move(writer); }

void add_resolved_apply_commands(CommandTable& table) {
  table.add("metadata_apply_resolved", metadata_apply_resolved);
  table.add("metadata_apply_cancel", metadata_apply_cancel);
}

} // namespace lumora::metadata
