/*
 * Ingests a batch of photos in three stages. The calling thread first plans a name for each
 * source, then a small pool of workers copies or moves the files, while one collector thread
 * writes what landed to the database. The stages share one run state: workers claim items by an
 * atomic counter, write each result into that item's slot and only then send a message, because
 * the collector reads the slot. Planned items and names are not changed once workers start, so
 * they are read without a lock. After both joins the caller merges slots and planning failures
 * back into request order. A full disk stops the whole run, while other errors fail one file.
 */
#include "processing/ingest_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/progress_count.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/ingest_ledger.hpp"
#include "db/photo_files.hpp"
#include "exif/metadata_write.hpp"
#include "exif/write_target.hpp"
#include "exif/xmp_sidecar.hpp"
#include "lib/events.hpp"
#include "logging/log.hpp"
#include "platform/file_removal.hpp"
#include "platform/locked_flag.hpp"
#include "platform/volumes.hpp"
#include "processing/companion_files.hpp"
#include "processing/ingest_copy.hpp"
#include "processing/path_records.hpp"
#include "processing/rename_engine.hpp"
#include "vyn/stamp.hpp"

namespace lumora::processing {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::transfer";

// Guards the list below, which is shared by all runs of the process. An ingest only reads it, so
// an id stays cancelled until clear_cancelled_run takes it out.
std::mutex cancelled_lock;
std::vector<std::string> cancelled_runs;

// A used-up quota counts as a full disk: both stop the run instead of failing a single file.
bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

struct IngestItem {
  std::size_t index = 0;
  std::string source;
  fs::path destination; // as planned
  fs::path folder;
  std::string base_name; // the target's file name, before any suffix
  // 0 means the target name itself was free; the result count of renamed files relies on this.
  unsigned suffix = 0;   // of the planned destination
  // None sends the file down the plain copy or move path.
  std::optional<std::vector<vyn::WriteField>> fields;
  // 0 when the source could not be read at planning time.
  std::uint64_t size = 0;
};

struct PlanFailure {
  std::size_t index;
  std::string source;
  std::string error;
};

// CardKept: moved as a copy, the card file could not be deleted.
enum class Outcome { NotReported, Copied, CardKept, Failed, NotCopied };

// The result of the item at the same position. One still at NotReported after the joins is
// reported as a failure.
struct Slot {
  Outcome outcome = Outcome::NotReported;
  bool stamped = false;
  fs::path final_path;
  std::string error;
  // Wider than stamped: also set when ExifTool wrote the sidecar's tags into the copy.
  bool changed = false; // the copy's bytes differ from the card file's
};

struct Landed {
  std::size_t item;
  bool stamped;
  bool card_kept = false;
};

// Unbounded, many senders, one receiver; closed when every sender has closed.
class Channel {
public:
  // The sender count must match the number of close_sender calls to come; one call too few and the
  // receiver waits for good.
  explicit Channel(unsigned senders) : open_(senders) {}
  void send(Landed m) {
    std::lock_guard lock(mutex_);
    queue_.push_back(m);
    ready_.notify_one();
  }
  void close_sender() {
    std::lock_guard lock(mutex_);
    if (open_ > 0) --open_;
    ready_.notify_one();
  }
  // Waits for one message, then takes every one already waiting; empty once
  // the channel is closed and drained.
  std::vector<Landed> receive_batch() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a message or a close that came before the wait began. Since it
    // passes on an empty queue only when no sender is left, an empty batch is a reliable end mark.
    ready_.wait(lock, [&] { return !queue_.empty() || open_ == 0; });
    std::vector<Landed> batch(queue_.begin(), queue_.end());
    queue_.clear();
    return batch;
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Landed> queue_;
  unsigned open_;
};

// Stamp refusals per code, with at most three sample files for the log. Workers add to it
// together, hence the lock.
struct StampStats {
  std::mutex lock;
  std::map<std::string, std::int64_t> counts;
  std::vector<std::pair<std::string, std::string>> examples;
};

// Holds the request by reference, so it must not outlive the ingest_batch call that made it.
struct RunState {
  const IngestRequest& request;
  EventSink* events;
  std::vector<IngestItem> items;
  PlannedNames planned;
  std::atomic<bool> stop{false};
  std::mutex first_lock;
  std::optional<std::string> first_source;
  std::mutex slot_lock;
  std::vector<Slot> slots;
  // The next position in items to claim; setting it to the item count makes workers finish.
  std::atomic<std::size_t> next{0};
  ProgressCount done;
  StampStats stamp_stats;

  RunState(const IngestRequest& r, EventSink* e) : request(r), events(e) {}

  // True for the caller that stopped the run.
  bool stop_run(const std::string& source) {
    // The exchange lets exactly one caller through, so several workers hitting a full disk
    // together give one log line and one first source.
    if (stop.exchange(true)) return false;
    std::lock_guard lock(first_lock);
    first_source = source;
    return true;
  }
  void set_slot(std::size_t i, Slot slot) {
    std::lock_guard lock(slot_lock);
    slots[i] = std::move(slot);
  }
};

// The request's optional per-file lists may be shorter than sources or empty; null then means no
// value for this file.
template <class T> const T* entry(const std::vector<T>& list, std::size_t j) {
  return j < list.size() ? &list[j] : nullptr;
}

// The planned name, then the following suffixes that no other file of this
// call has planned.
NameRule names_of(const IngestItem& item, const PlannedNames& planned) {
  // The rule keeps references to the item and the planned names, so both must stay in place while
  // it is used. With planned suffix 2, attempt 1 offers suffix 3, or 4 when another file has
  // planned 3.
  return [&item, &planned](unsigned attempt) -> std::optional<fs::path> {
    if (attempt == 0) return item.destination;
    for (unsigned n = item.suffix + attempt; n <= kMaxNameSuffix; ++n) {
      // Names are compared in lower case, so two that differ in case alone count as the same, as
      // they would on a case-insensitive drive.
      fs::path candidate = item.folder / suffixed_name(item.base_name, n);
      if (!planned.count(lower_case(candidate.native()))) return candidate;
    }
    return std::nullopt;
  };
}

std::optional<std::vector<vyn::WriteField>> stamp_fields(const IngestRequest& r, std::size_t j,
                                                         const fs::path& source) {
  // Stamping needs a copy, not a move, and a JPEG by the source's extension.
  if (!r.stamp || !r.copy || !has_jpeg_extension(r.sources[j])) return std::nullopt;
  // With a sidecar to apply, the metadata is left to apply_card_sidecar, which writes into the
  // finished copy.
  if (r.apply_xmp && exif::xmp_sidecar_find(source)) return std::nullopt;
  std::vector<vyn::WriteField> fields = r.stamp->fields;
  if (const std::string* name = entry(r.stamp->card_names, j); name && !name->empty())
    fields.push_back({"XMP-xmpMM:PreservedFileName", *name, false});
  // The card folder accompanies other fields but is no reason to stamp by itself. For
  // /card/DCIM/100ABC/x.jpg it is 100ABC; a name that is not valid UTF-8 is left out.
  if (!fields.empty() && source.has_parent_path()) {
    const std::string card_folder = source.parent_path().filename().native();
    if (!card_folder.empty() && is_valid_utf8(card_folder))
      fields.push_back({"XMP-Lumora:CardFolder", card_folder, false});
  }
  // Unlike the card folder, a protected frame is enough on its own to have the file stamped.
  if (j < r.stamp->protected_frames.size() && r.stamp->protected_frames[j])
    fields.push_back({"XMP-photomech:Tagged", "True", false});
  if (fields.empty()) return std::nullopt;
  return fields;
}

// The sink may be null, in which case the run goes on without events.
void emit(EventSink* events, std::string_view name, json payload) {
  if (events) events->emit(name, payload);
}

// The copy's bytes in memory with the fields stamped in; the unchanged bytes
// when the stamp is refused, counted under its code.
Placed stamped_copy(RunState& run, const IngestItem& item, bool& stamped) {
  std::string bytes = read_whole_file(item.source);
  struct stat st {};
  const bool card_read = ::stat(item.source.c_str(), &st) == 0;
  // Without the card file's status the copy gets mode 0644 and, through the null times below, the
  // current time.
  if (!card_read) st.st_mode = 0644;
  const NameRule names = names_of(item, run.planned);
  vyn::Expected<vyn::StampResult> out = vyn::stamp_xmp_into_jpeg(bytes, *item.fields);
  if (out) {
    stamped = true;
    if (out->iim_left_out)
      log::info(kTarget, "ingest: IPTC block too large for {}, fields kept in XMP only",
                item.source);
    const auto& b = out->bytes;
    return write_into_place(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()),
                            copy_mode(st.st_mode), item.destination, names,
                            card_read ? &st : nullptr);
  }
  {
    // Scoped so that the lock is released before the file is written; other workers can count
    // their refusals meanwhile.
    std::lock_guard lock(run.stamp_stats.lock);
    ++run.stamp_stats.counts[out.error()];
    if (run.stamp_stats.examples.size() < 3)
      run.stamp_stats.examples.emplace_back(item.source, out.error());
  }
  // A refused stamp still gives a whole copy. The caller's stamped flag stays false, so the file
  // is not announced as stamped.
  return write_into_place(bytes, copy_mode(st.st_mode), item.destination, names,
                          card_read ? &st : nullptr);
}

// Needed on a move because the metadata write comes after the copy was placed: the new bytes must
// be on disk before the card's sidecar, their other source, is deleted.
void sync_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0)
    throw std::system_error(errno, std::generic_category(), "sync " + path_text(path));
  if (auto ec = sync_folder(path.parent_path()))
    throw std::system_error(ec, "sync folder of " + path_text(path));
}

void keep_card_dates(const struct stat& dates, const fs::path& copy) {
  try {
    // A failure costs the copy its date and nothing else, so it is logged and not passed on.
    set_file_times(copy, dates);
  } catch (const std::exception& e) {
    log::warn(kTarget, "ingest: {} keeps the date of its metadata write: {}", path_text(copy),
              e.what());
  }
}

void delete_card_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "delete " + path_text(path));
}

// `moving`: the card's photo is gone, so its sidecar goes too. True when the
// sidecar's tags went into the copy itself.
bool apply_card_sidecar(const RunState& run, const IngestItem& item, const fs::path& copy,
                        bool moving) {
  const fs::path source(item.source);
  std::optional<fs::path> sidecar = exif::xmp_sidecar_find(source);
  if (!sidecar) return false;
  // A photo that is not RAW but has a RAW beside it leaves the sidecar to that RAW: it is neither
  // applied here nor deleted on a move.
  if (db::photo_file_class(source.filename().native()) != db::PhotoFileClass::Raw &&
      has_raw_companion(source))
    return false;
  bool written = false;
  try {
    // The class is taken from the copy's name: standard photos get the tags written in, a RAW gets
    // the sidecar as a file beside it.
    switch (db::photo_file_class(copy.filename().native())) {
    case db::PhotoFileClass::Standard: {
      // The copy has the card file's dates by now; the write must not take them.
      struct stat dates {};
      const bool dated = ::stat(copy.c_str(), &dates) == 0;
      exif::exiftool_tags_from_file(*run.request.exiftool, *sidecar, {}, copy,
                                    run.request.xmp_overwrite);
      // Set before the dates and the sync, so that if the sync throws, the caller still learns
      // that the copy's bytes have changed.
      written = true;
      if (dated) keep_card_dates(dates, copy);
      if (moving) sync_file(copy);
      break;
    }
    case db::PhotoFileClass::Raw: {
      std::optional<fs::path> target = exif::xmp_sidecar_path(copy);
      // When source and target sidecar are the same file there is nothing to copy, and going on
      // would delete it on a move.
      if (!target || *target == *sidecar) return false;
      copy_replacing(*sidecar, *target);
      break;
    }
    case db::PhotoFileClass::Other: return false;
    }
    // Reached only once the tags or the sidecar copy are in place and synced; an exception above
    // skips it and the card keeps its sidecar.
    if (moving) ::unlink(sidecar->c_str());
  } catch (const std::exception& e) {
    log::warn(kTarget, "ingest xmp sidecar handling failed for {}: {}", item.source, e.what());
  }
  return written;
}

void carry_voice_memo(const IngestItem& item, const fs::path& copy, bool moving) {
  std::optional<fs::path> memo = find_voice_memo(item.source);
  if (!memo) return;
  // The memo follows the copy's final name, suffix included, so the pair stays together; an
  // existing WAV of that name is replaced.
  fs::path target = copy;
  target.replace_extension("WAV");
  try {
    copy_replacing(*memo, target);
    // copy_replacing returns after syncing the memo and its folder, so the card's memo goes only
    // when its copy is durable.
    if (moving) delete_card_file(*memo);
    log::info(kTarget, "ingest: carried voice memo {} -> {}", path_text(*memo), path_text(target));
  } catch (const std::exception& e) {
    log::warn(kTarget, "ingest: voice memo {} did not copy: {}", path_text(*memo), e.what());
  }
}

// One planned file: produced, unlocked, with its sidecar and memo.
void copy_one(RunState& run, std::size_t i) {
  const IngestItem& item = run.items[i];
  const IngestRequest& r = run.request;
  // Checked once per file, before work starts: a stop or cancel lets a file already in progress
  // finish.
  if (run.stop.load() || is_run_cancelled(r.run_id)) {
    run.set_slot(i, Slot{Outcome::NotCopied, false, {}, {}});
    return;
  }
  bool stamped = false;
  bool card_kept = false;
  fs::path landed;
  try {
    if (item.fields) {
      Placed placed = stamped_copy(run, item, stamped);
      landed = placed.path;
      // Only a warning, because a copy leaves the card file where it is. move_file is stricter and
      // keeps the card file in this case.
      if (placed.folder_sync)
        log::warn(kTarget, "ingest: could not sync the folder of {}: {}", path_text(landed),
                  placed.folder_sync.message());
    } else if (r.copy) {
      Placed placed = copy_into_place(item.source, names_of(item, run.planned));
      landed = placed.path;
      if (placed.folder_sync)
        log::warn(kTarget, "ingest: could not sync the folder of {}: {}", path_text(landed),
                  placed.folder_sync.message());
    } else {
      // Caught here, ahead of the outer handler, so that a move whose card file could not be
      // deleted still goes on to the steps below.
      try {
        landed = move_file(item.source, names_of(item, run.planned));
      } catch (const SourceKeptError& e) {
        // The copy is whole: it counts as ingested, so a retry skips the frame.
        log::warn(kTarget, "ingest: {} copied to {} but the card file stays: {}", item.source,
                  path_text(e.landed), e.what());
        landed = e.landed;
        card_kept = true;
      }
    }
  } catch (const std::system_error& e) {
    // The category is checked first because the number is an errno only in the generic category.
    if (e.code().category() == std::generic_category() && is_disk_full(e.code().value())) {
      if (run.stop_run(item.source))
        log::error(kTarget, "ingest: destination is full ({}) at {} — stopping this run",
                   e.code().message(), item.source);
      // NotCopied rather than Failed: the file itself was not at fault, and it is listed with
      // those left for another run. A worker that was not first to stop the run ends here too.
      run.set_slot(i, Slot{Outcome::NotCopied, false, {}, {}});
      return;
    }
    run.set_slot(i, Slot{Outcome::Failed, false, {}, e.what()});
    return;
  }
  // Must come before the sidecar step, since ExifTool may have to write into this file. Failing to
  // unlock does not fail the copy.
  try {
    if (platform::set_file_unlocked(landed))
      log::info(kTarget, "ingest: cleared write protection on {}", path_text(landed));
  } catch (const std::exception& e) {
    log::warn(kTarget,
              "ingest: could not clear write protection on {}: {} — metadata writes to this file "
              "will fail",
              path_text(landed), e.what());
  }
  // When the card photo stays, its sidecar and memo stay with it, so they are copied and not
  // deleted.
  const bool moving = !r.copy && !card_kept;
  bool changed = stamped;
  if (r.apply_xmp && r.exiftool && apply_card_sidecar(run, item, landed, moving)) changed = true;
  carry_voice_memo(item, landed, moving);
  if (card_kept)
    run.set_slot(i, Slot{Outcome::CardKept, false, landed, std::string(kCardFileKept), changed});
  else
    run.set_slot(i, Slot{Outcome::Copied, stamped, landed, {}, changed});
}

void copy_worker(RunState& run, Channel& channel) {
  // Closes this worker's sender on whatever way it leaves, so the collector's wait can end.
  struct CloseOnExit {
    Channel& c;
    ~CloseOnExit() { c.close_sender(); }
  } close{channel};
  for (;;) {
    // The atomic add gives each item to one worker. The counter may run past the end, which is
    // harmless.
    const std::size_t i = run.next.fetch_add(1);
    if (i >= run.items.size()) return;
    // An exception leaving a thread function would end the process, so what copy_one lets through
    // becomes this file's failure.
    try {
      copy_one(run, i);
    } catch (const std::exception& e) {
      run.set_slot(i, Slot{Outcome::Failed, false, {}, e.what()});
    } catch (...) {
      run.set_slot(i, Slot{Outcome::Failed, false, {}, "copy worker failed"});
    }
    bool copied = false, stamped = false, card_kept = false;
    {
      std::lock_guard lock(run.slot_lock);
      card_kept = run.slots[i].outcome == Outcome::CardKept;
      copied = run.slots[i].outcome == Outcome::Copied || card_kept;
      stamped = run.slots[i].stamped;
    }
    // Sent after the slot is filled and its lock released; the collector looks up the final path
    // there.
    if (copied) channel.send({i, stamped, card_kept});
    // Failed and skipped items are counted too, so progress moves on whatever the outcome.
    run.done.step([&](std::uint64_t done) {
      emit(run.events, "ingest-progress",
           json{{"run_id", run.request.run_id},
                {"done", static_cast<std::int64_t>(done)},
                {"total", static_cast<std::int64_t>(run.request.sources.size())},
                {"phase", "copy"}});
    });
  }
}

void record_batch(db::DbPool& pool, RunState& run, platform::VolumeIdentityCache& identities,
                  const std::vector<Landed>& batch) {
  const IngestRequest& r = run.request;
  std::vector<db::LedgerRow> rows;
  std::vector<std::string> announced;
  for (const Landed& m : batch) {
    const IngestItem& item = run.items[m.item];
    fs::path landed;
    {
      std::lock_guard lock(run.slot_lock);
      landed = run.slots[m.item].final_path;
    }
    const std::string dest = path_text(landed);
    // With the card file still in place, a failed deletion is recorded like a copy, so the
    // source's records are not moved away from it.
    const CarryMode mode = r.copy || m.card_kept ? CarryMode::Copy : CarryMode::Move;
    // Rating and focus are carried in separate tries, so losing one costs neither the other nor
    // the ledger row.
    try {
      carry_photo_rating(pool, mode, item.source, dest);
    } catch (const std::exception&) {
    }
    try {
      carry_photo_focus(pool, mode, item.source, dest);
    } catch (const std::exception&) {
    }
    // The capture lists run parallel to the request's sources, so they are read by item.index and
    // not by m.item.
    const std::optional<std::int64_t>* at = entry(r.capture.capture_ats, item.index);
    const std::optional<std::int32_t>* subsec = entry(r.capture.capture_subsecs, item.index);
    // The key uses the size taken in planning because a moved source no longer exists by now.
    rows.push_back(db::LedgerRow{
        db::ledger_frame_key(item.source, at ? *at : std::nullopt, item.size), dest, r.run_id,
        platform::volume_uuid_cached(identities, landed),
        platform::volume_uuid_cached(identities, item.source), subsec ? *subsec : std::nullopt});
    if (m.stamped) announced.push_back(dest);
  }
  // The files are already in place, so a failed ledger write is logged and does not turn them into
  // failures.
  try {
    db::write_ledger_rows(pool, rows);
  } catch (const std::exception& e) {
    log::warn(kTarget, "ingest: ledger write failed ({} row(s)): {}", rows.size(), e.what());
  }
  // Announced after the ledger attempt, so a listener normally finds the row when the event
  // arrives.
  for (const std::string& path : announced)
    emit(run.events, "ingest-landed", json{{"run_id", r.run_id}, {"path", path}});
}

void collector(db::DbPool& pool, RunState& run, Channel& channel) {
  // Used by this thread alone and kept for the whole run, so it needs no lock.
  platform::VolumeIdentityCache identities;
  for (;;) {
    std::vector<Landed> batch = channel.receive_batch();
    if (batch.empty()) return;
    // A failing batch must not end the loop, or later files would go unrecorded.
    try {
      record_batch(pool, run, identities, batch);
    } catch (const std::exception& e) {
      log::warn(kTarget, "ingest: recording {} copied file(s) failed: {}", batch.size(), e.what());
    }
  }
}

// Two refusals under code a and one under b give {"a": 2, "b": 1} followed by the examples, with
// total set to 3.
std::string format_stamp_summary(const StampStats& stats, std::int64_t& total) {
  std::string counts, examples;
  total = 0;
  for (const auto& [code, n] : stats.counts) {
    total += n;
    counts += fmt::format("{}\"{}\": {}", counts.empty() ? "" : ", ", code, n);
  }
  for (const auto& [source, code] : stats.examples)
    examples += fmt::format("{}(\"{}\", \"{}\")", examples.empty() ? "" : ", ", source, code);
  return fmt::format("{{{}}}; e.g. [{}]", counts, examples);
}

} // namespace

// Works by id alone, so it may come before the run starts; planning then puts all its sources
// among those not copied.
void cancel_run(const std::string& run_id) {
  std::lock_guard lock(cancelled_lock);
  if (std::find(cancelled_runs.begin(), cancelled_runs.end(), run_id) == cancelled_runs.end())
    cancelled_runs.push_back(run_id);
}

// An id must be cleared before it is used again, or the new run counts as cancelled from its first
// file.
void clear_cancelled_run(const std::string& run_id) {
  std::lock_guard lock(cancelled_lock);
  std::erase(cancelled_runs, run_id);
}

bool is_run_cancelled(const std::string& run_id) {
  std::lock_guard lock(cancelled_lock);
  return std::find(cancelled_runs.begin(), cancelled_runs.end(), run_id) != cancelled_runs.end();
}

// Gives a message meant for the user, none on success; a folder that already exists is a success.
std::optional<std::string> create_destination(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (!ec) return std::nullopt;
  const std::string dest_text = path_text(dest);
  log::error(kTarget, "ingest: create destination {} failed: {}", dest_text, ec.message());
  // Tested before the permission case because a missing drive can also show up as a refusal to
  // create its mount folder.
  if (std::optional<fs::path> root = platform::volume_mount_root(dest);
      root && !platform::is_on_mounted_volume_within(*root))
    return fmt::format("The drive \"{}\" isn't connected. Connect it, or choose another "
                       "destination. ({})",
                       path_text(root->filename()), dest_text);
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return fmt::format("Can't create the destination folder {}. The system doesn't allow writing "
                       "there ({}). Check the folder's permissions, or choose another destination.",
                       dest_text, ec.message());
  return fmt::format("Can't create the destination folder {}: {}", dest_text, ec.message());
}

// A forecast for planning. Another process may still take the name afterwards, which is why
// placement never replaces a file and the name rule has further suffixes.
bool name_taken(const fs::path& path, const PlannedNames& planned) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || planned.count(lower_case(path.native())) > 0;
}

bool has_jpeg_extension(const std::string& path) {
  const std::string lower = lower_case(path);
  return lower.size() >= 4 &&
         (lower.ends_with(".jpg") || lower.ends_with(".jpeg") || lower.ends_with(".jpe"));
}

// For 100 items, 16 processors give 6 workers, 1 gives 2 and an unknown count gives 4. Three items
// need at most 3. With no items one worker still starts, finds nothing and closes the channel.
unsigned ingest_worker_count(long processors, std::size_t items) {
  const unsigned cap = processors <= 0 ? 4u : static_cast<unsigned>(std::clamp(processors, 2L, 6L));
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(cap, items)));
}

fs::path move_file(const fs::path& source, const NameRule& names) {
  // Only a photo file moves: never a folder, FIFO or device named as one.
  open_user_file(source);
  // Placing the source directly is tried first; errors other than a taken name, such as a
  // different file system, fall through to the copy.
  try {
    fs::path moved = place_without_replacing(source, names);
    if (auto ec = sync_folder(moved.parent_path()))
      log::warn(kTarget, "ingest: could not sync the folder of {}: {}", path_text(moved),
                ec.message());
    return moved;
  } catch (const std::system_error& e) {
    // Every name taken: a copy would find them taken too.
    if (e.code() == std::errc::file_exists) throw;
  }
  Placed placed = copy_into_place(source, names);
  // The card file goes only once its copy is sure to survive a power cut.
  if (placed.folder_sync)
    throw std::system_error(placed.folder_sync,
                            "sync the folder of " + path_text(placed.path) + ", card file kept");
  // The copy is whole and synced at this point, so the error carries its path and the caller can
  // record it as landed.
  if (::unlink(source.c_str()) != 0)
    throw SourceKeptError(errno, "delete " + path_text(source), placed.path);
  return placed.path;
}

void move_file(const fs::path& source, const fs::path& destination) {
  // Offers one name and no suffix, so a taken destination ends in an error.
  move_file(source, [&](unsigned attempt) -> std::optional<fs::path> {
    if (attempt > 0) return std::nullopt;
    return destination;
  });
}

void refuse_unremovable_sources(const std::vector<std::string>& sources) {
  std::set<fs::path> folders;
  for (const std::string& source : sources) {
    const fs::path folder = fs::path(source).parent_path();
    // Each folder is asked once, however many of its files are in the batch.
    if (folders.insert(folder).second && !platform::folder_allows_removal(folder))
      throw std::runtime_error(std::string(kCardWriteProtected));
  }
}

TransferResult ingest_batch(db::DbPool& pool, EventSink* events, const IngestRequest& r) {
  if (r.sources.size() != r.target_names.size())
    throw std::runtime_error(
        fmt::format("ingest: sources ({}) and target_names ({}) length mismatch", r.sources.size(),
                    r.target_names.size()));
  // Comes before the destination is created, so a write-protected card fails the move with nothing
  // changed on disk.
  if (!r.copy) refuse_unremovable_sources(r.sources);
  const fs::path dest(r.dest);
  if (std::optional<std::string> error = create_destination(dest)) throw std::runtime_error(*error);

  RunState run(r, events);
  TransferResult result;
  result.total = static_cast<std::int64_t>(r.sources.size());
  result.destination_folder = r.dest;
  std::vector<PlanFailure> plan_failures;
  std::vector<std::pair<std::size_t, std::string>> not_copied;
  std::set<fs::path> swept;

  for (std::size_t j = 0; j < r.sources.size(); ++j) {
    const std::string& source = r.sources[j];
    // During planning, stop can be set only by a full disk found while creating a folder.
    if (run.stop.load() || is_run_cancelled(r.run_id)) {
      not_copied.emplace_back(j, source);
      continue;
    }
    const std::string& target = r.target_names[j];
    if (std::optional<std::string> bad = check_target_name(target)) {
      plan_failures.push_back({j, source, *bad});
      continue;
    }
    const fs::path joined = dest / target;
    // A target may name subfolders: day1/A.jpg goes to folder day1 below the destination, with
    // A.jpg as base name.
    const fs::path folder = joined.has_parent_path() ? joined.parent_path() : dest;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      if (is_disk_full(ec.value())) {
        if (run.stop_run(source))
          log::error(kTarget, "ingest: destination is full ({}) creating {} — stopping this run",
                     ec.message(), path_text(folder));
        not_copied.emplace_back(j, source);
      } else {
        plan_failures.push_back({j, source, "create dir failed: " + ec.message()});
      }
      continue;
    }
    // Once per folder and before this run writes there; files of running processes are left alone.
    if (swept.insert(folder).second) remove_dead_run_debris(folder);
    IngestItem item;
    item.index = j;
    item.source = source;
    item.folder = folder;
    item.base_name = joined.has_filename() ? joined.filename().native() : target;
    item.destination = folder / item.base_name;
    if (name_taken(item.destination, run.planned)) {
      ++result.renamed;
      std::optional<unsigned> free;
      // Takes the lowest free suffix: with the plain name on disk and suffix 1 planned by an
      // earlier source, the file gets 2.
      for (unsigned n = 1; n <= kMaxNameSuffix && !free; ++n)
        if (!name_taken(folder / suffixed_name(item.base_name, n), run.planned)) free = n;
      if (!free) {
        plan_failures.push_back({j, source,
                                 fmt::format("no free name for {}: all {} suffixed names are taken",
                                             path_text(item.destination), kMaxNameSuffix)});
        continue;
      }
      item.suffix = *free;
      item.destination = folder / suffixed_name(item.base_name, *free);
    }
    // Stored in lower case, so A.JPG followed by a.jpg in one batch gives the second a suffix.
    run.planned.insert(lower_case(item.destination.native()));
    item.fields = stamp_fields(r, j, fs::path(source));
    struct stat st {};
    // Has to be read now, since a move takes the source away before the ledger key is built.
    item.size = ::stat(source.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    run.items.push_back(std::move(item));
  }

  // Sized once, before any worker starts; workers replace elements but do not resize the list.
  run.slots.assign(run.items.size(), Slot{});
  // Progress counts against all sources, so refused ones are done from the start: with 10 sources
  // and 2 refusals, the 8 items start from a count of 2.
  run.done.reset(plan_failures.size());
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned workers = ingest_worker_count(processors, run.items.size());
  Channel channel(workers);
  {
    std::thread collecting;
    // Started before the workers, so a failure here can throw at once with no thread left to join.
    try {
      collecting = std::thread([&] { collector(pool, run, channel); });
    } catch (const std::system_error& e) {
      throw std::runtime_error(fmt::format("ingest: could not start the collector: {}", e.what()));
    }
    std::vector<std::thread> copying;
    std::optional<std::string> start_failure;
    for (unsigned w = 0; w < workers; ++w) {
      try {
        copying.emplace_back([&] { copy_worker(run, channel); });
      } catch (const std::system_error& e) {
        start_failure = e.what();
        // Workers already running finish their current file and claim no more. The senders that
        // will not exist are closed for them: with 4 workers and a failure at w = 2, two are
        // closed here and two close themselves.
        run.next.store(run.items.size());
        for (unsigned rest = w; rest < workers; ++rest)
          channel.close_sender();
        break;
      }
    }
    // The workers close the channel as they end, which lets the collector drain it and return.
    // Throwing before these joins would destroy running threads and end the process.
    for (std::thread& t : copying)
      t.join();
    collecting.join();
    if (start_failure)
      throw std::runtime_error(
          fmt::format("ingest: could not start a copy worker: {}", *start_failure));
  }

  StampStats& stats = run.stamp_stats;
  if (!stats.counts.empty()) {
    std::int64_t total = 0;
    const std::string summary = format_stamp_summary(stats, total);
    log::warn(kTarget, "ingest stamp-on-copy: {} file(s) fell back to ExifTool — {}", total,
              summary);
    result.stamp_refused = total;
  }
  std::size_t next_failure = 0;
  // Planning failures and items both ascend by request index, so this merges them: with failures
  // at 1 and 4 and items 0, 2, 3, failure 1 is added before item 2 and failure 4 after the loop.
  auto emit_failures_before = [&](std::size_t index) {
    for (; next_failure < plan_failures.size() && plan_failures[next_failure].index < index;
         ++next_failure)
      result.failed.push_back(
          {lossy_utf8(plan_failures[next_failure].source), plan_failures[next_failure].error});
  };
  for (std::size_t i = 0; i < run.items.size(); ++i) {
    const IngestItem& item = run.items[i];
    const Slot& slot = run.slots[i];
    emit_failures_before(item.index);
    switch (slot.outcome) {
    case Outcome::Copied:
      result.final_paths.push_back(path_text(slot.final_path));
      if (slot.stamped) result.stamped_paths.push_back(path_text(slot.final_path));
      if (slot.changed) result.changed_paths.push_back(path_text(slot.final_path));
      // Another run took the first name between planning and copying.
      if (item.suffix == 0 && slot.final_path != item.destination) ++result.renamed;
      ++result.succeeded;
      break;
    // Reported as failed so the user learns the card file is still there, although the copy has
    // been recorded.
    case Outcome::CardKept:
    case Outcome::Failed:
      result.failed.push_back({lossy_utf8(item.source), lossy_utf8(slot.error)});
      break;
    case Outcome::NotCopied: not_copied.emplace_back(item.index, item.source); break;
    case Outcome::NotReported:
      result.failed.push_back({lossy_utf8(item.source), "copy worker did not report a result"});
      break;
    }
  }
  emit_failures_before(r.sources.size());
  // Sources skipped in planning were added before those skipped by workers; sorting restores
  // request order.
  std::stable_sort(not_copied.begin(), not_copied.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> not_copied_sources;
  for (const auto& [index, source] : not_copied)
    not_copied_sources.push_back(lossy_utf8(source));
  result.cancelled = is_run_cancelled(r.run_id);
  // A stopped run lists its uncopied files under disk_full, even if it was also cancelled;
  // otherwise they go to cancelled_sources.
  if (run.stop.load()) {
    DiskFullInfo full;
    {
      std::lock_guard lock(run.first_lock);
      full.first_source = lossy_utf8(run.first_source.value_or(""));
    }
    full.copied = result.succeeded;
    full.not_copied = static_cast<std::int64_t>(not_copied_sources.size());
    if (auto space = disk_free_space(nearest_existing_ancestor(dest)))
      full.free_bytes = space->available_bytes;
    full.not_copied_sources = std::move(not_copied_sources);
    result.disk_full = std::move(full);
  } else {
    result.cancelled_sources = std::move(not_copied_sources);
  }
  return result;
}

} // namespace lumora::processing
