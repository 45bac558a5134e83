/*
 * Runs one FTP send from its arguments to its finished database row, and lets another command
 * cancel it meanwhile. ftp_send_with builds a SendCommand, whose run checks the arguments, loads
 * the destination and inserts a row marked as running. prepare then fills the settings, edits and
 * callbacks, and the engine works inside a blocking step. Its end goes to engine_returned, which
 * stores the outcomes and answers, or to engine_failed, which stores the reason and throws. The
 * two commands share the map in RunningSends, where a send is listed from its insert until run is
 * left.
 */
#include "commands/ftp/send.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/delivery.hpp"
#include "db/photo_files.hpp"
#include "exif/exiftool_program.hpp"
#include "ftp/send/local_copy.hpp"
#include "ftp/send/source_stamp.hpp"
#include "ftp/send_failure.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/transfer/sharpen.hpp"
#include "processing/transfer_edits.hpp"
#include "secrets/secrets.hpp"
#include "watermark/watermark_preset.hpp"

namespace lumora::ftp {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::ftp";

constexpr std::string_view kStalledStopHeadline =
    "Stopped sending: the server stopped taking data from 3 files in a row.";

// The failed-file texts that mean the server, or the way to it, went away.
constexpr std::string_view kNetworkSigns[] = {
    "reconnecting failed", "stopped accepting connections", "Couldn't connect to"};

// The calendar day in the machine's local time zone, used for the local copy folder. std::tm
// counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is January 2024.
// localtime_r writes into the caller's buffer, so sends on different threads don't overwrite each
// other's result.
std::chrono::year_month_day today_local() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year{local.tm_year + 1900} /
         std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
         std::chrono::day{static_cast<unsigned>(local.tm_mday)};
}

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Cuts an engine outcome down to the row that is both encoded for the database and read by the
// failure summary.
OutcomeRow outcome_row(const SendOutcome& o) {
  OutcomeRow row;
  row.source_path = o.source_path;
  row.bytes = o.bytes;
  row.ok = o.ok;
  row.error = o.error;
  row.local_path = o.local_copy_path;
  row.local_error = o.local_copy_error;
  row.metadata_error = o.metadata_error;
  return row;
}

// Size and modification time, with the capture time for a photo.
std::optional<SourceStamp> stamp_of(const std::string& path, bool with_capture_time) {
  std::optional<SourceStamp> stamp = source_stamp_now(path);
  // Without a stamp there is nothing to add a capture time to. on_file asks for the capture time;
  // engine_failed doesn't, and gets the plain stamp back here.
  if (!stamp || !with_capture_time) return stamp;
  if (db::photo_file_class(path) == db::PhotoFileClass::Other) return stamp;
  try {
    if (auto taken = capture_time_for_stamp(path)) {
      stamp->taken = taken->seconds;
      if (taken->subsec_ms) stamp->subsec_ms = static_cast<std::int32_t>(*taken->subsec_ms);
    }
  } catch (const std::exception&) {
    // A photo whose date cannot be read is still told apart by size and time.
  }
  return stamp;
}

// Stands in for the engine when the watermark the dialog chose is gone: every
// file fails with the reason, so none leaves unmarked.
SendResult fail_every_file(const std::vector<std::string>& files, const std::string& reason,
                           const SendContext& context) {
  SendResult result;
  for (const std::string& path : files) {
    SendOutcome o;
    o.source_path = path;
    o.error = reason;
    // The callback sees the outcome before it is moved into the result, as o is no longer usable
    // after that.
    if (context.on_file) context.on_file(o);
    result.outcomes.push_back(std::move(o));
  }
  // A closing progress report, so that a listener waiting for done isn't left hanging. For 4 files
  // it says 4 of 4 with no bytes sent.
  if (context.on_progress) context.on_progress({files.size(), files.size(), 0, 0, true});
  result.status = "failed";
  result.failure_count = files.size();
  return result;
}

// The cancels of the sends running now, by send id.
class RunningSends {
public:
  // The flag is shared between the map and the caller, so it stays alive for the send even after
  // its entry is erased.
  std::shared_ptr<ftp::SendCancel> add(std::int64_t id) {
    auto flag = std::make_shared<ftp::SendCancel>();
    std::lock_guard g(lock_);
    flags_[id] = flag;
    return flag;
  }
  void remove(std::int64_t id) {
    std::lock_guard g(lock_);
    flags_.erase(id);
  }
  // false: no send of that id is running.
  bool cancel(std::int64_t id) {
    // The lock is held through the cancel call as well, so the entry can't be erased between
    // finding it and using it.
    std::lock_guard g(lock_);
    const auto it = flags_.find(id);
    if (it == flags_.end()) return false;
    it->second->cancel();
    return true;
  }

private:
  std::mutex lock_;
  std::map<std::int64_t, std::shared_ptr<ftp::SendCancel>> flags_;
};

// One registry for the whole process, built on first use. ftp_send and ftp_send_cancel have to
// reach the same one, or a cancel would find nothing.
RunningSends& running_sends() {
  static RunningSends sends;
  return sends;
}

// Carries the engine's end out of the blocking step. Exactly one member is set when the step
// returns, so run looks at error first and reads result if there is none.
struct EngineEnd {
  std::optional<SendResult> result;
  std::exception_ptr error; // what the engine reported instead of a result
};

// Holds the state of a single send and serves for one run, since run moves context_ into the
// engine. The app, pool and steps are kept as references and must outlive the object.
class SendCommand {
public:
  SendCommand(AppState& app, db::DbPool& pool, const SendSteps& steps)
      : app_(app), pool_(pool), steps_(steps) {}

  json run(const Args& args);

private:
  void prepare(const db::FtpDestination& d, const Args& args, std::uint8_t sharpen);
  [[noreturn]] void engine_failed(const std::exception& error);
  json engine_returned(SendResult& result);
  // Ends the row when the send stopped before a normal end could.
  void finish_failed(const std::string& text, const SendResult* result = nullptr) noexcept;

  AppState& app_;
  db::DbPool& pool_;
  const SendSteps& steps_;
  // Stays 0 until run has inserted the row; the methods that finish the row rely on it being set.
  std::int64_t send_id_ = 0;
  std::vector<std::string> files_;
  // When given, entry i of these two lists belongs to entry i of files_, which is why run compares
  // the sizes.
  std::optional<std::vector<std::string>> remote_dirs_;
  std::optional<std::vector<std::string>> remote_names_;
  std::optional<std::string> token_;
  SendSettings settings_;
  CropMap crops_;
  AdjustMap adjustments_;
  SendContext context_;
  // Set by prepare when a preset named in the arguments is missing. run then calls fail_every_file
  // in place of the engine.
  std::optional<std::string> watermark_gone_;
  // A problem with the local copy folder found before sending. It doesn't stop the send;
  // engine_returned reports it unless the engine has an error of its own.
  std::optional<std::string> copy_error_;
  // Filled by on_file while the engine runs, under the map's own lock. The callback refers to this
  // member, so the object must stay until the engine is done.
  SourceStampMap stamps_;
};

json SendCommand::run(const Args& args) {
  // Every argument is read before the first check, so a mistyped one fails
  // before anything else; prepare() reads the render overrides again.
  const auto destination_id = args.required<std::int64_t>("destinationId");
  files_ = args.required<std::vector<std::string>>("filePaths");
  (void)args.optional<bool>("includeSidecars");
  remote_dirs_ = args.optional<std::vector<std::string>>("remoteDirs");
  remote_names_ = args.optional<std::vector<std::string>>("remoteNames");
  (void)args.optional<bool>("applyEdits");
  (void)args.optional<bool>("applyWatermark");
  (void)args.optional<std::int64_t>("watermarkPresetId");
  const auto sharpen = args.optional<std::string>("sharpen");
  token_ = args.optional<std::string>("progressToken");
  (void)args.optional<std::int64_t>("maxLongEdge");
  (void)args.optional<bool>("dontEnlarge");
  (void)args.optional<std::int64_t>("jpegQuality");
  (void)args.optional<std::int64_t>("maxFileSizeKb");

  // These checks come before the insert, so a refused call leaves no row behind. Three files with
  // two names, for instance, fail with "remote_names (2) must match file_paths (3)".
  if (files_.empty()) throw CommandError("no files selected");
  if (remote_names_ && remote_names_->size() != files_.size())
    throw CommandError(fmt::format("remote_names ({}) must match file_paths ({})",
                                   remote_names_->size(), files_.size()));
  if (remote_dirs_ && remote_dirs_->size() != files_.size())
    throw CommandError(fmt::format("remote_dirs ({}) must match file_paths ({})",
                                   remote_dirs_->size(), files_.size()));

  std::optional<db::FtpDestination> destination;
  try {
    destination = db::ftp_destination_by_id(pool_, destination_id);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  if (!destination) throw CommandError(fmt::format("destination {} not found", destination_id));
  const db::FtpDestination& d = *destination;
  // Read before the row is inserted, so a failing secrets store ends the command without a row to
  // clean up.
  settings_.password = secrets::ftp_password_get(destination_id);

  std::uint8_t level = 0;
  // An unknown name in the arguments is refused, while an unknown name in the destination's row
  // falls back to level 0 and the send goes on.
  if (sharpen) {
    const auto parsed = processing::transfer::sharpen_level_parse(*sharpen);
    if (!parsed) throw CommandError(fmt::format("invalid sharpen: {}", *sharpen));
    level = *parsed;
  } else {
    level = processing::transfer::sharpen_level_parse(d.sharpen).value_or(0);
  }

  std::string paths_json;
  try {
    // Encoded ahead of the insert, which needs the text; a path that can't be encoded therefore
    // fails with no row written.
    paths_json = json(files_).dump();
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("encoding file paths: {}", e.what()));
  }
  try {
    send_id_ = db::ftp_send_insert_running(pool_, destination_id, d.name, d.host,
                                           static_cast<std::int64_t>(files_.size()), paths_json);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }

  // From here on the row exists: no way out may leave it 'running'.
  const std::shared_ptr<ftp::SendCancel> cancel = running_sends().add(send_id_);
  // The destructor takes the id off the list on every way out of run, by return or by exception.
  // It is declared after cancel and so is destroyed before it.
  struct Unlist {
    std::int64_t id;
    ~Unlist() { running_sends().remove(id); }
  } unlist{send_id_};
  // A plain pointer with no ownership. It stays valid because the local cancel holds the flag
  // until run returns.
  context_.cancel = cancel.get();
  EngineEnd end;
  try {
    // Inside the try because the row already exists: an exception from prepare must end it as
    // failed too.
    prepare(d, args, level);
    end = blocking_step("send task join", [&] {
      EngineEnd e;
      try {
        if (watermark_gone_)
          e.result = fail_every_file(files_, *watermark_gone_, context_);
        else
          e.result = steps_.engine(settings_, crops_, adjustments_, files_, remote_dirs_,
                                   remote_names_, std::move(context_));
        // What the engine reports (connections, folders, bad input) fails the
        // send; a logic error or anything else is a send that did not end.
      } catch (const std::runtime_error&) {
        // Kept as a pointer rather than as text, so that engine_failed can examine the original
        // exception.
        e.error = std::current_exception();
      } catch (const std::invalid_argument&) {
        e.error = std::current_exception();
      }
      return e;
    });
  } catch (const std::exception& e) {
    // The row is ended before the error goes out to the caller.
    finish_failed(e.what());
    throw CommandError(e.what());
  } catch (...) {
    // An exception outside std::exception offers no message to store, so the row gets a fixed one
    // and the exception goes on unchanged.
    finish_failed("send task join: the send stopped unexpectedly");
    throw;
  }
  if (end.error) {
    try {
      // Rethrowing is the way to get from the pointer back to the exception itself. Both kinds
      // caught in the step derive from std::exception, so the handler below takes them, and
      // engine_failed doesn't return; the line after this block is reached just with a result.
      std::rethrow_exception(end.error);
    } catch (const std::exception& e) {
      engine_failed(e);
    }
  }
  return engine_returned(*end.result);
}

// Builds what the engine gets. For the render options an argument wins over the destination's
// value, and the limits apply to whichever was taken.
void SendCommand::prepare(const db::FtpDestination& d, const Args& args, std::uint8_t sharpen) {
  SendSettings& s = settings_;
  s.host = d.host;
  // Raised to 0 before the cast, since a negative port would wrap to a huge unsigned number.
  s.port = static_cast<std::uint64_t>(std::max<std::int64_t>(d.port, 0));
  s.username = d.username;
  s.transport = d.transport;
  s.remote_path = d.remote_path;
  s.secure = d.secure;
  s.embed_metadata = args.optional<bool>("includeSidecars").value_or(d.embed_metadata);
  s.max_long_edge = std::max<std::int64_t>(
      args.optional<std::int64_t>("maxLongEdge").value_or(d.max_long_edge), 0);
  s.dont_enlarge = args.optional<bool>("dontEnlarge").value_or(d.dont_enlarge);
  // Quality is held to 1 to 100, so 0 becomes 1 and 150 becomes 100.
  s.jpeg_quality = std::clamp<std::int64_t>(
      args.optional<std::int64_t>("jpegQuality").value_or(d.jpeg_quality), 1, 100);
  s.max_file_size_kb = std::max<std::int64_t>(
      args.optional<std::int64_t>("maxFileSizeKb").value_or(d.max_file_size_kb), 0);
  // Limited here as well as on saving, so the engine gets 1 to 8 whatever number the row holds.
  s.parallel_uploads =
      static_cast<std::uint64_t>(std::clamp<std::int64_t>(d.parallel_uploads, 1, 8));
  s.sharpen = sharpen;
  try {
    s.exiftool = exif::exiftool_path();
  } catch (const std::exception& e) {
    log::warn(kTarget, "send {}: ExifTool not found, sending without it: {}", send_id_, e.what());
  }

  // With applyWatermark false no preset is looked up, so a missing one can't fail the send either.
  if (args.optional<bool>("applyWatermark").value_or(true)) {
    const auto chosen = args.optional<std::int64_t>("watermarkPresetId");
    s.watermark =
        watermark::watermark_preset_for_destination(pool_, chosen ? chosen : d.watermark_preset_id);
    // A mark chosen for this send that is gone must not let the photos out unmarked.
    if (chosen && !s.watermark)
      watermark_gone_ = fmt::format("watermark preset {} no longer exists", *chosen);
  }

  if (args.optional<bool>("applyEdits").value_or(true)) {
    for (const std::string& path : files_) {
      // The map is keyed by path, so a file listed twice has one entry and the later lookup
      // decides. Erasing drops a crop the earlier lookup may have left; the adjustments below work
      // the same way.
      if (auto crop = processing::crop_for_path(pool_, path))
        crops_[path] = std::move(*crop);
      else
        crops_.erase(path);
      if (auto adjust = processing::adjustments_for_path(pool_, path))
        adjustments_[path] = std::move(*adjust);
      else
        adjustments_.erase(path);
    }
  }

  // A folder that is blank after trimming means no local copy, and the check is skipped.
  const std::string configured(trim_unicode_white_space(d.local_copy_dir));
  if (!configured.empty()) {
    try {
      // Checked again at each send: a row may hold a folder saved before saving checked it.
      require_page_target(configured, PageTarget::Folder);
      context_.local_copy = local_copy_start(
          local_copy_folder_for_send(configured, d.local_copy_dated, today_local(), d.name));
    } catch (const LocalCopyFolderError& e) {
      // Delivery goes on without the copy. Exceptions other than the two caught here leave prepare
      // and make run fail the send.
      copy_error_ = e.what();
    } catch (const CommandError& e) {
      copy_error_ = e.what();
    }
  }

  const json token = text_or_null(token_);
  const std::int64_t send_id = send_id_;
  AppState& app = app_;
  // Token and id are copied into the callbacks, while app and the stamp map are referred to. That
  // holds because run waits for the engine's step before this object goes away.
  context_.on_progress = [&app, token, send_id](const ProgressSnapshot& p) {
    json payload;
    payload["send_id"] = send_id;
    payload["token"] = token;
    payload["file_idx"] = p.file_idx;
    payload["files_total"] = p.files_total;
    payload["bytes_sent"] = p.bytes_sent;
    payload["bytes_total"] = p.bytes_total;
    payload["done"] = p.done;
    app.emit("ftp-send-progress", payload);
  };
  SourceStampMap& stamps = stamps_;
  context_.on_file = [&app, token, send_id, &stamps](const SendOutcome& o) {
    // The file is read before the lock is taken, so a slow read doesn't block others using the
    // map. A file without a stamp gets no entry but is still reported below.
    if (auto stamp = stamp_of(o.source_path, true)) {
      std::lock_guard lock(stamps.lock);
      stamps.stamps[o.source_path] = *stamp;
    }
    json payload;
    payload["send_id"] = send_id;
    payload["token"] = token;
    payload["source_path"] = o.source_path;
    payload["ok"] = o.ok;
    payload["error"] = text_or_null(o.error);
    app.emit("ftp-send-file", payload);
  };
}

// Called from handlers that are about to throw the real error, so a database failure here is
// logged and not thrown in its place. With a result, failures are counted from the file list: 10
// files with 4 successes are stored as 4 and 6. Without one, all 10 count as failed.
void SendCommand::finish_failed(const std::string& text, const SendResult* result) noexcept {
  try {
    const auto n = static_cast<std::int64_t>(files_.size());
    if (result)
      db::ftp_send_finish(pool_, send_id_, "failed",
                          static_cast<std::int64_t>(result->success_count),
                          n - static_cast<std::int64_t>(result->success_count),
                          static_cast<std::int64_t>(result->total_bytes), text, "[]", "{}");
    else
      db::ftp_send_finish(pool_, send_id_, "failed", 0, n, 0, text, "[]", "{}");
  } catch (const std::exception& e) {
    log::warn(kTarget, "finishing send {} as failed: {}", send_id_, error_chain_text(e));
  }
}

// Ends the row for an engine that threw, then throws the worded message to the caller. The network
// is probed just for failures that probe_worthy_failure picks out; otherwise the diagnosis gets an
// unset state.
void SendCommand::engine_failed(const std::exception& error) {
  std::optional<NetworkState> state;
  if (probe_worthy_failure(error) != nullptr) state = network_probe(pool_);
  const FailureWording wording = network_diagnose(error, state);
  const std::string message = join_headline_detail(wording.headline, wording.detail);

  {
    // The inner block gives up the lock before the map is passed to source_stamps_store.
    std::lock_guard lock(stamps_.lock);
    for (const std::string& path : files_)
      if (auto stamp = stamp_of(path, false)) stamps_.stamps[path] = *stamp;
  }
  source_stamps_store(pool_, send_id_, stamps_);
  try {
    db::ftp_send_finish(pool_, send_id_, "failed", 0, static_cast<std::int64_t>(files_.size()), 0,
                        message, "[]", "{}");
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  throw CommandError(message);
}

// Ends the row for an engine that returned, which includes sends with failed files and cancelled
// ones. The counts and status come from the result, and the error text is built here from the
// rows.
json SendCommand::engine_returned(SendResult& result) {
  std::vector<OutcomeRow> rows;
  rows.reserve(result.outcomes.size());
  for (const SendOutcome& o : result.outcomes)
    rows.push_back(outcome_row(o));

  std::string outcomes_json;
  try {
    outcomes_json = steps_.encode_outcomes(rows);
  } catch (const std::exception& e) {
    const std::string text = fmt::format("encoding outcomes: {}", e.what());
    source_stamps_store(pool_, send_id_, stamps_);
    // Without encoded outcomes the row can't be finished normally. It ends as failed but keeps the
    // number of files that did arrive.
    finish_failed(text, &result);
    throw CommandError(text);
  }
  const std::string recipe_json =
      result.recipe.version == 0 ? "{}" : recipe_json_or_empty(result.recipe, send_id_);

  std::optional<std::string> error = send_failure_summary(rows);
  // A cancelled send gets this text in place of the failure summary and is never probed. The total
  // is the number of outcomes: 3 successes among 10 outcomes read "3 of 10 files were sent".
  if (result.status == "cancelled") {
    error = fmt::format("Send cancelled: {} of {} files were sent.", result.success_count,
                        result.outcomes.size());
  } else if (error) {
    // One failed row is enough. The match is a plain, case-sensitive search for the texts in
    // kNetworkSigns, so rewording those errors where they are made would silently stop the probe.
    const bool network_sign = std::any_of(rows.begin(), rows.end(), [](const OutcomeRow& o) {
      if (o.ok || !o.error) return false;
      return std::any_of(
          std::begin(kNetworkSigns), std::end(kNetworkSigns),
          [&](std::string_view sign) { return o.error->find(sign) != std::string::npos; });
    });
    // Each headline goes in front of the text so far. A stalled send that also turns out to be
    // offline reads: offline headline, stalled headline, then the summary.
    if (result.stalled_stop) error = fmt::format("{}\n{}", kStalledStopHeadline, *error);
    // The probe is run when a row hints at the network and the engine hasn't already ruled out
    // being offline.
    if (network_sign && !result.offline_ruled_out) {
      const NetworkState state = network_probe(pool_);
      if (state == NetworkState::Offline)
        error = fmt::format("{}\n{}", kOfflineHeadline, *error);
      else if (state == NetworkState::CaptivePortal)
        error = fmt::format("{}\n{}", kCaptivePortalHeadline, *error);
    }
  }

  source_stamps_store(pool_, send_id_, stamps_);
  try {
    db::ftp_send_finish(
        pool_, send_id_, result.status, static_cast<std::int64_t>(result.success_count),
        static_cast<std::int64_t>(result.failure_count),
        static_cast<std::int64_t>(result.total_bytes), error, outcomes_json, recipe_json);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }

  // The engine's own error comes first; the one found by prepare is used if the engine reported
  // none.
  const std::optional<std::string> copy_error =
      result.local_copy_error ? result.local_copy_error : copy_error_;
  if (result.local_copy_dir || copy_error) {
    try {
      db::ftp_send_record_local_copy(pool_, send_id_, result.local_copy_dir, copy_error);
    } catch (const std::exception& e) {
      // The row is already finished and the files are sent, so failing to note the copy is logged
      // and doesn't turn the answer into an error.
      log::warn(kTarget, "recording local copy result for send {}: {}", send_id_,
                error_chain_text(e));
    }
  }

  json out;
  out["send_id"] = send_id_;
  out["status"] = result.status;
  out["success_count"] = result.success_count;
  out["failure_count"] = result.failure_count;
  out["total_bytes"] = result.total_bytes;
  // Parsed back from the stored text, so the answer and the row carry the same outcomes.
  out["outcomes"] = json::parse(outcomes_json);
  out["error"] = text_or_null(error);
  out["local_copy_dir"] = text_or_null(result.local_copy_dir);
  out["local_copy_error"] = text_or_null(copy_error);
  return out;
}

json ftp_send(AppState& app, const Args& args) {
  // Static because SendCommand keeps a reference to the steps; built once and shared by the sends
  // that follow.
  static const SendSteps real;
  return ftp_send_with(app, args, real);
}

} // namespace

json ftp_send_with(AppState& app, const Args& args, const SendSteps& steps) {
  SendCommand command(app, args.state(app.db, "pool"), steps);
  return command.run(args);
}

// Stops a running send within seconds; its row ends 'cancelled' when ftp_send
// answers. A send that has already ended is left as it is.
json ftp_send_cancel(AppState&, const Args& args) {
  const auto send_id = args.required<std::int64_t>("sendId");
  // True means the running send was asked to stop, not that it has stopped. Its final status comes
  // with the answer of ftp_send.
  const bool running = running_sends().cancel(send_id);
  if (running) log::info(kTarget, "send {}: cancel asked for", send_id);
  json out;
  out["send_id"] = send_id;
  out["cancelled"] = running;
  return out;
}

void register_send(CommandTable& table) {
  table.add("ftp_send", ftp_send);
  table.add("ftp_send_cancel", ftp_send_cancel);
}

} // namespace lumora::ftp
