/*
 * Runs one send: it opens the first connection, starts a thread for each further channel, and lets
 * the workers take files from a shared counter until the list ends, the send stops or it is
 * cancelled. A worker enters the file's folder, stores it, and on a failure reconnects once and
 * tries again, then records an outcome in the file's own slot. The workers share a SendRun:
 * atomics carry the stop signals and failure counters, and separate mutexes guard outcomes, recipe
 * and progress. The result is built after the threads are joined, with files nobody took filled
 * in.
 */
#include "ftp/send/send_engine.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/file_name.hpp"
#include "logging/log.hpp"

namespace lumora::ftp {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::ftp::send";

// Sets exactly one of the two connections, which store() relies on when it picks the branch to
// dereference.
SendChannel open_channel(const SendSettings& s, bool sftp) {
  SendChannel ch;
  if (sftp) {
    // Checked before the cast to 16 bits, which would wrap: 65558 would become port 22.
    if (s.port > 65535) throw ChainedError(fmt::format("invalid port {}", s.port));
    ch.sftp.emplace(
        sftp_connect(s.host, static_cast<std::uint16_t>(s.port), s.username, s.password));
  } else {
    ch.ftp.emplace(ftp_connect(s.host, s.port, s.username, s.password, s.secure, ConnectLimits{}));
  }
  return ch;
}

// FTP throws when the folder cannot be entered or made; SFTP never does.
void enter_folder(SendChannel& ch, const std::string& folder) {
  if (ch.sftp)
    sftp_ensure_dir(*ch.sftp, folder);
  else
    remote_dir_ensure(*ch.ftp, folder);
  // Set last, so a folder that threw is never recorded as entered and send_one() cannot skip
  // entering it.
  ch.folder = folder;
}

// Every transfer of the channel answers to the worker's control.
void attach(SendChannel& ch, TransferControl* control) {
  if (ch.ftp) ch.ftp->set_transfer_control(control);
  if (ch.sftp) sftp_set_transfer_control(*ch.sftp, control);
}

// A cancelled send waits for no farewell: the sockets close at once.
void drop_channel(SendChannel& ch) noexcept {
  ch.ftp.reset();
  ch.sftp.reset();
}

// Moving out of an optional leaves it engaged, so each one is also reset to leave the channel
// without a connection.
void close_channel(SendChannel& ch) noexcept {
  if (ch.ftp) {
    ftp_quit(std::move(*ch.ftp));
    ch.ftp.reset();
  }
  if (ch.sftp) {
    sftp_close(std::move(*ch.sftp));
    ch.sftp.reset();
  }
}

// Returns a copy, or none when the photo has no edit. It uses find because the maps are const and
// shared by all channels, so a lookup must not insert.
template <class Map>
auto edit_of(const Map& map, const std::string& path) -> std::optional<typename Map::mapped_type> {
  const auto it = map.find(path);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

class Worker {
public:
  Worker(SendRun& run, SendChannel channel, std::size_t slot)
      : run_(run), ch_(std::move(channel)), slot_(slot) {
    control_.cancel = run_.cancel;
    attach(ch_, &control_);
  }

  // Never throws: a failure of its own becomes the outcome of the file held.
  void run() noexcept {
    try {
      // Stop flags are looked at only between files, so a stop raised by another channel lets the
      // file in flight here finish.
      while (!run_.stop.load() && !run_.cancelled()) {
        // The atomic add hands each index to one channel only. Channels that find the list used up
        // push the counter past the end, hence the test for >= rather than equality.
        const std::size_t i = run_.next_file.fetch_add(1);
        if (i >= run_.files.size()) break;
        held_ = i;
        if (!send_one(i)) break;
        held_.reset();
      }
    } catch (const std::exception& e) {
      fail_held(error_chain_text(e));
    } catch (...) {
      fail_held("the upload channel stopped unexpectedly");
    }
    if (run_.cancelled())
      drop_channel(ch_);
    else
      close_channel(ch_);
  }

private:
  // A per-file folder that normalizes to nothing falls back to the default folder.
  std::string folder_of(std::size_t i) const {
    if (run_.remote_dirs) {
      std::string f = remote_path_normalize((*run_.remote_dirs)[i]);
      if (!f.empty()) return f;
    }
    return run_.default_folder;
  }

  StoredFile store(std::size_t i, const std::optional<std::string>& name) {
    const std::string& path = run_.files[i];
    const auto crop = edit_of(run_.crops, path);
    const auto adjust = edit_of(run_.adjustments, path);
    const ProgressHandle handle{&run_.progress, slot_};
    if (ch_.sftp)
      return sftp_store_file(*ch_.sftp, run_.settings, crop, adjust, path, name, handle,
                             run_.local_copy);
    return ftp_store_file(*ch_.ftp, run_.settings, crop, adjust, path, name, handle,
                          run_.local_copy);
  }

  // The progress lock ends before the callback and the outcomes lock starts after it, so on_file
  // may take its time without blocking other channels on either. Several channels can be in
  // on_file at once. The outcome is moved only after the callback has read it.
  void deliver(std::size_t i, SendOutcome outcome) {
    {
      std::lock_guard g(run_.progress.lock);
      run_.progress.channels[slot_] = {};
    }
    if (run_.on_file) run_.on_file(outcome);
    std::lock_guard g(run_.outcomes_lock);
    run_.outcomes[i] = std::move(outcome);
  }

  // false: the send stops taking files.
  bool send_one(std::size_t i) {
    const std::string& path = run_.files[i];
    const std::string folder = folder_of(i);
    // Consecutive files in one folder cost no folder commands. A folder that fails costs only this
    // file: there is no reconnect, no count towards a stop, and the channel goes on to the next
    // file.
    if (folder != ch_.folder) {
      try {
        enter_folder(ch_, folder);
      } catch (const std::exception& e) {
        SendOutcome o;
        o.source_path = path;
        o.error = fmt::format("remote folder {}: {}", folder, error_chain_text(e));
        deliver(i, std::move(o));
        return true;
      }
    }
    {
      std::lock_guard g(run_.progress.lock);
      // Channels can get here out of order, so the maximum keeps the count from going back when
      // index 3 arrives after index 4.
      run_.progress.started = std::max(run_.progress.started, i + 1);
      run_.progress.channels[slot_] = {true, i, 0, 0};
      send_progress_report(run_.progress, false);
    }
    std::optional<std::string> name;
    if (run_.remote_names) {
      std::string n = sanitize_file_name((*run_.remote_names)[i]);
      if (!n.empty()) name = std::move(n);
    }
    {
      std::lock_guard g(run_.recipe_lock);
      // Written before the transfer with an empty remote name, which is filled in only on success,
      // so a failed file stays in the recipe without a name. The key is the path: a photo listed
      // twice has one entry.
      run_.recipe_files[path] =
          RecipeFile{edit_of(run_.crops, path), edit_of(run_.adjustments, path), std::string()};
    }

    SendOutcome o;
    o.source_path = path;
    std::optional<StoredFile> stored;
    bool stalled = false;
    try {
      stored = store(i, name);
    } catch (const std::exception& first) {
      // Cancelling shuts the sockets, which surfaces here as a transfer error. Testing for it
      // first reports the file as cancelled and avoids a pointless reconnect.
      if (run_.cancelled()) return cancelled(i, std::move(o));
      // Read and cleared in one step, so a stall of the first attempt is not taken for one of the
      // retry.
      stalled = control_.stalled.exchange(false);
      const std::string e = error_chain_text(first);
      std::optional<SendChannel> fresh;
      std::string reconnect_error;
      try {
        fresh = open_channel(run_.settings, run_.sftp);
        enter_folder(*fresh, folder);
      } catch (const std::exception& r) {
        reconnect_error = error_chain_text(r);
        // The connection may have opened and only the folder failed. Without the reset the test
        // below would take this channel as usable.
        fresh.reset(); // dropped without a farewell
        const ConnectFailure* failure = find_connect_failure(r);
        // Counts only connection failures that a lost network could explain; any other error
        // leaves the count alone, and ftp_send_batch() reads it for offline_ruled_out.
        if (failure != nullptr && !offline_ruled_out(*failure))
          run_.doubtful_reconnects.fetch_add(1);
      }
      if (!fresh) {
        // Shared by all channels and zeroed only by a successful reconnect, not by a delivered
        // file.
        run_.reconnect_failures.fetch_add(1);
        o.error = fmt::format("{} — reconnecting failed: {}", e, reconnect_error);
      } else {
        run_.reconnect_failures.store(0);
        ch_ = std::move(*fresh); // the old connection goes without QUIT
        // The worker's constructor attached only the old connection. Without this the retry would
        // run outside the worker's cancel and stall control.
        attach(ch_, &control_);
        // Catches a cancel that came during the reconnect, when the new connection was not yet
        // attached to the control.
        if (run_.cancelled()) return cancelled(i, std::move(o));
        log::warn(kTarget, "FTP {}: {} — reconnected, retrying once", path, e);
        try {
          stored = store(i, name);
        } catch (const std::exception& second) {
          if (run_.cancelled()) return cancelled(i, std::move(o));
          // The exchange stands on the left so that it always runs; after a stalled first attempt,
          // the other order would short-circuit and leave the flag set. A stall in either attempt
          // counts for the file.
          stalled = control_.stalled.exchange(false) || stalled;
          o.error = fmt::format("{} — retry after reconnect also failed: {}", e,
                                error_chain_text(second));
        }
      }
    }
    if (stored) {
      {
        std::lock_guard g(run_.recipe_lock);
        run_.recipe_files[path].remote_name = stored->remote_name;
      }
      {
        std::lock_guard g(run_.progress.lock);
        run_.progress.done_output += stored->bytes;
        run_.progress.done_source += run_.progress.sizes[i];
      }
      o.ok = true;
      o.bytes = stored->bytes;
      o.local_copy_path = stored->local_copy_path;
      o.local_copy_error = stored->local_copy_error;
      o.metadata_error = stored->metadata_error;
      if (o.metadata_error) log::warn(kTarget, "{}: {}", path, *o.metadata_error);
    }
    deliver(i, std::move(o));
    // A delivered file, or one that failed for another reason, breaks the row. fetch_add returns
    // the old value, so with two stalled files before this one, 2 + 1 reaches the limit of 3.
    if (stored || !stalled) {
      run_.stalled_in_row.store(0);
    } else if (run_.stalled_in_row.fetch_add(1) + 1 >= kStalledFilesToStop) {
      log::warn(kTarget, "FTP: {} files in a row stalled, the send stops", kStalledFilesToStop);
      run_.stalled_stop.store(true);
      run_.stop.store(true);
      return false;
    }
    // The third failed reconnect without a successful one in between, on whichever channels, ends
    // the send.
    if (run_.reconnect_failures.load() > 2) {
      run_.stop.store(true);
      return false;
    }
    return true;
  }

  // The file in flight when the send was cancelled; the worker ends.
  bool cancelled(std::size_t i, SendOutcome o) {
    o.error = std::string(cancelled_text);
    deliver(i, std::move(o));
    return false;
  }

  // Reached when something outside the handled transfer errors threw. The slot is filled, and
  // on_file called, only if it is still empty, so an outcome already stored is not overwritten.
  void fail_held(const std::string& why) noexcept {
    if (!held_) return;
    const std::size_t i = *held_;
    held_.reset();
    try {
      log::warn(kTarget, "upload channel {} stopped at {}: {}", slot_ + 1, run_.files[i], why);
      {
        std::lock_guard g(run_.progress.lock);
        run_.progress.channels[slot_] = {};
      }
      SendOutcome o;
      o.source_path = run_.files[i];
      o.error = why;
      bool stored = false;
      {
        std::lock_guard g(run_.outcomes_lock);
        if (!run_.outcomes[i]) {
          run_.outcomes[i] = o;
          stored = true;
        }
      }
      if (stored && run_.on_file) run_.on_file(o);
    } catch (...) {
      // The file keeps what was stored; the channel ends either way.
    }
  }

  SendRun& run_;
  SendChannel ch_;
  std::size_t slot_;
  // The file taken from the list and not yet finished; empty between files, when there is nothing
  // for fail_held() to report.
  std::optional<std::size_t> held_;
  // The connection holds a pointer to this member, so the worker must not move while it runs, and
  // run() ends the connection before the worker is destroyed.
  TransferControl control_;
};

} // namespace

// For example, 12 uploads asked for 5 files give 5 channels, and 20 for 100 files give 8.
std::size_t send_channel_count(std::uint64_t parallel_uploads, std::size_t files) {
  if (parallel_uploads == 0) return 1;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>({parallel_uploads, static_cast<std::uint64_t>(files), 8}));
}

// Folds ASCII letters by hand, so the locale plays no part: "SFTP" matches, "ftps" does not.
// Whatever does not match is sent over the FTP client.
bool transport_is_sftp(std::string_view t) {
  if (t.size() != 4) return false;
  constexpr std::string_view word = "sftp";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = t[i] >= 'A' && t[i] <= 'Z' ? static_cast<char>(t[i] - 'A' + 'a') : t[i];
    if (c != word[i]) return false;
  }
  return true;
}

// The settings, edit maps and lists are held by reference and the local copy state by plain
// pointer, so the caller's arguments and the context must outlive the run.
SendRun::SendRun(const SendSettings& settings_, const CropMap& crops_,
                 const AdjustMap& adjustments_, const std::vector<std::string>& files_,
                 const std::optional<std::vector<std::string>>& remote_dirs_,
                 const std::optional<std::vector<std::string>>& remote_names_, SendContext& context,
                 std::size_t channel_count_)
    : settings(settings_), crops(crops_), adjustments(adjustments_), files(files_),
      remote_dirs(remote_dirs_), remote_names(remote_names_),
      default_folder(remote_path_normalize(settings_.remote_path)),
      sftp(transport_is_sftp(settings_.transport)), channel_count(channel_count_),
      on_file(context.on_file), local_copy(context.local_copy.get()), cancel(context.cancel),
      outcomes(files_.size()),
      progress(files_, channel_count_,
               context.progress_interval.value_or(default_progress_interval), context.on_progress) {
  // A default folder with a placeholder such as {date} is a pattern, and entering it would use the
  // braces literally. The channel then starts with no folder, and each file's own folder is
  // entered in send_one().
  skip_default_folder = remote_dirs && default_folder.find('{') != std::string::npos;
}

SendChannel open_extra_connection(const SendRun& run) {
  SendChannel ch = open_channel(run.settings, run.sftp);
  if (!run.skip_default_folder) {
    try {
      enter_folder(ch, run.default_folder);
    } catch (...) {
      close_channel(ch);
      throw;
    }
  }
  return ch;
}

SendResult ftp_send_batch(const SendSettings& settings, const CropMap& crops,
                          const AdjustMap& adjustments, const std::vector<std::string>& files,
                          const std::optional<std::vector<std::string>>& remote_dirs,
                          const std::optional<std::vector<std::string>>& remote_names,
                          SendContext context) {
  if (files.empty()) throw ChainedError("no files selected");
  if (remote_dirs && remote_dirs->size() != files.size())
    throw ChainedError(fmt::format("remote_dirs ({}) must match file_paths ({})",
                                   remote_dirs->size(), files.size()));
  if (remote_names && remote_names->size() != files.size())
    throw ChainedError(fmt::format("remote_names ({}) must match file_paths ({})",
                                   remote_names->size(), files.size()));
  const std::size_t n = send_channel_count(settings.parallel_uploads, files.size());
  SendRun run(settings, crops, adjustments, files, remote_dirs, remote_names, context, n);
  {
    std::lock_guard g(run.progress.lock);
    send_progress_report(run.progress, true);
  }

  // Opened on the calling thread before any other, so a failure here throws out of the call with
  // no threads running. Failures of later connections only reduce the number of channels.
  SendChannel first = open_channel(settings, run.sftp);
  run.local_server =
      first.ftp ? first.ftp->peer_on_local_network() : sftp_peer_on_local_network(*first.sftp);
  if (!run.skip_default_folder) {
    try {
      enter_folder(first, run.default_folder);
    } catch (...) {
      close_channel(first);
      throw;
    }
  }

  {
    // Declared inside the block so that every thread is joined before the
    // results are read, on every path out of it.
    std::vector<std::jthread> threads;
    // Declared after threads and so destroyed before them: when an exception leaves the block,
    // stop is set first, and the joins wait only for files in flight instead of the whole list.
    struct StopOnUnwind {
      SendRun& run;
      ~StopOnUnwind() {
        if (std::uncaught_exceptions() > 0) run.stop.store(true);
      }
    } stop_guard{run};
    // Connection k reports in progress slot k - 1; with n = 3 the threads use slots 1 and 2, and
    // the calling thread has slot 0.
    for (std::size_t k = 2; k <= n; ++k) {
      try {
        threads.emplace_back([&run, k, n] {
          SendChannel ch;
          // An exception leaving a thread's function would end the process, so the failure is
          // caught inside the thread; the outer catch covers a thread that could not be started.
          try {
            ch = open_extra_connection(run);
          } catch (const std::exception& e) {
            log::warn(kTarget, "FTP: connection {} of {} not opened, sending with fewer: {}", k, n,
                      error_chain_text(e));
            return;
          }
          Worker(run, std::move(ch), k - 1).run();
        });
      } catch (const std::exception& e) {
        log::warn(kTarget, "FTP: connection {} of {} not opened, sending with fewer: {}", k, n,
                  e.what());
      }
    }
    Worker(run, std::move(first), 0).run();
  }

  SendResult result;
  result.outcomes.reserve(files.size());
  // Cancellation is tested first, so it names the reason even when the send had also stopped for
  // stalls.
  const std::string_view left_out = run.cancelled()           ? cancelled_text
                                    : run.stalled_stop.load() ? stalled_stop_text
                                                              : not_attempted_text;
  // The threads are joined, so the slots are read without the lock. Files never taken still get an
  // outcome and a callback, so the result has one entry per listed file.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!run.outcomes[i]) {
      SendOutcome o;
      o.source_path = files[i];
      o.error = std::string(left_out);
      if (run.on_file) run.on_file(o);
      run.outcomes[i] = std::move(o);
    }
    result.outcomes.push_back(std::move(*run.outcomes[i]));
  }
  send_progress_finish(run.progress);
  for (const SendOutcome& o : result.outcomes) {
    if (!o.ok) continue;
    ++result.success_count;
    result.total_bytes += o.bytes;
  }
  result.failure_count = files.size() - result.success_count;
  // A cancel that arrives after the last file was delivered leaves no outcome with this text, and
  // the send still counts as a success.
  result.cancelled = run.cancelled() &&
                     std::any_of(result.outcomes.begin(), result.outcomes.end(),
                                 [](const SendOutcome& o) { return o.error == cancelled_text; });
  result.stalled_stop = run.stalled_stop.load();
  // Also true when no reconnect failed at all, since the count is then zero.
  result.offline_ruled_out = run.local_server || run.doubtful_reconnects.load() == 0;
  // Cancelled outranks the counts: with 3 of 5 files delivered the status is "partial", but
  // "cancelled" if a cancel left the other two unsent.
  result.status = result.cancelled                        ? "cancelled"
                  : result.success_count == files.size() ? "success"
                  : result.success_count > 0             ? "partial"
                                                         : "failed";
  const LocalCopySummary copies = local_copy_summary(context.local_copy.get());
  result.local_copy_dir = copies.local_copy_dir;
  result.local_copy_error = copies.local_copy_error;

  SendRecipe& r = result.recipe;
  r.version = kRecipeVersion;
  r.max_long_edge = settings.max_long_edge;
  r.dont_enlarge = settings.dont_enlarge;
  r.jpeg_quality = settings.jpeg_quality;
  r.max_file_size_kb = settings.max_file_size_kb;
  r.sharpen = std::string(processing::transfer::sharpen_level_name(settings.sharpen));
  r.watermark = settings.watermark;
  r.embed_metadata = settings.embed_metadata;
  r.files = std::move(run.recipe_files);
  return result;
}

} // namespace lumora::ftp
