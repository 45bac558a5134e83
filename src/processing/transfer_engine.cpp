#include "processing/transfer_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/extension.hpp"
#include "core/file_name.hpp"
#include "core/fs.hpp"
#include "core/sync_batch.hpp"
#include "core/worker_threads.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/delivery.hpp"
#include "db/photo_files.hpp"
#include "exif/write_target.hpp"
#include "exif/xmp_sidecar.hpp"
#include "imaging/decode.hpp"
#include "logging/log.hpp"
#include "platform/locked_flag.hpp"
#include "processing/companion_files.hpp"
#include "processing/ingest_copy.hpp"
#include "processing/ingest_engine.hpp"
#include "processing/path_records.hpp"
#include "processing/rename_engine.hpp"
#include "processing/transfer/render.hpp"
#include "processing/transfer_edits.hpp"
#include "processing/transfer_render.hpp"

namespace lumora::processing {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::transfer";

// Every running transfer's own cancel flag: a cancel reaches all of them,
// and a run that starts later never clears one aimed at another.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
std::mutex running_lock;
std::vector<CancelFlag> running_runs;

class RunRegistration {
public:
  RunRegistration() : flag_(std::make_shared<std::atomic<bool>>(false)) {
    std::lock_guard lock(running_lock);
    running_runs.push_back(flag_);
  }
  ~RunRegistration() {
    std::lock_guard lock(running_lock);
    std::erase(running_runs, flag_);
  }
  RunRegistration(const RunRegistration&) = delete;
  RunRegistration& operator=(const RunRegistration&) = delete;
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }

private:
  CancelFlag flag_;
};

bool is_raw(std::string_view name) { return db::photo_file_class(name) == db::PhotoFileClass::Raw; }

// The type a file can be written back as, by its name.
std::optional<RenderedType> own_type(const std::string& name) {
  if (name.find('.') == std::string::npos) return std::nullopt;
  if (has_jpeg_extension(name)) return RenderedType::Jpeg;
  const std::string ext = extension_lower(name);
  if (ext == "png") return RenderedType::Png;
  if (ext == "tif" || ext == "tiff") return RenderedType::Tiff;
  return std::nullopt;
}

std::optional<RenderedType> asked_type(TransferFormat format, std::optional<RenderedType> own) {
  switch (format) {
  case TransferFormat::Original: return own;
  case TransferFormat::Jpeg: return RenderedType::Jpeg;
  case TransferFormat::Png: return RenderedType::Png;
  case TransferFormat::Tiff: return RenderedType::Tiff;
  }
  return own;
}

std::string_view extension_of(RenderedType type) {
  switch (type) {
  case RenderedType::Jpeg: return "jpg";
  case RenderedType::Png: return "png";
  case RenderedType::Tiff: return "tif";
  }
  return "jpg";
}

// The extension as the file name spells it, for messages.
std::string written_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return "these";
  std::string ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : "these";
}

// The new stem with the source's extension; the source's own name when the
// stem sanitises to nothing.
std::string target_name(const std::string& source_name, std::string_view stem_asked) {
  const std::string stem = sanitize_file_name(stem_asked);
  if (stem.empty()) return source_name;
  const auto dot = source_name.rfind('.');
  if (dot == std::string::npos || dot + 1 == source_name.size()) return stem;
  return stem + source_name.substr(dot);
}

std::string converted_name(const std::string& name, RenderedType type) {
  const auto dot = name.rfind('.');
  const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return base + "." + std::string(extension_of(type));
}

NameRule only(fs::path p) {
  return [p = std::move(p)](unsigned attempt) -> std::optional<fs::path> {
    if (attempt > 0) return std::nullopt;
    return p;
  };
}

bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The target is the source file itself: the same path, or the same file under
// another name (a case-only difference on a drive that ignores case, a link).
bool names_source(const fs::path& target, const fs::path& source,
                  const std::optional<struct stat>& source_info) {
  if (target == source) return true;
  struct stat st {};
  return source_info && ::stat(target.c_str(), &st) == 0 && st.st_dev == source_info->st_dev &&
         st.st_ino == source_info->st_ino;
}

// Only a regular file is ever replaced: a folder, FIFO or device where the
// target should be fails the file.
void refuse_odd_target(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  if (S_ISDIR(st.st_mode))
    throw UserFileError(UserFileError::Kind::Folder, 0, path_text(target) + " is a folder");
  throw UserFileError(UserFileError::Kind::NotRegular, 0,
                      path_text(target) + " is not a regular file");
}

void log_folder_sync(const fs::path& placed, std::error_code ec) {
  if (ec)
    log::warn(kTarget, "transfer: could not sync the folder of {}: {}", path_text(placed),
              ec.message());
}

// A byte copy over an existing file, made whole and synced beside it first.
void copy_over(const fs::path& source, const fs::path& target) {
  struct stat st {};
  UniqueFd in = open_user_file(source, &st);
  refuse_odd_target(target);
  UserFileStream out(target);
  if (::fchmod(out.fd(), copy_mode(st.st_mode)) != 0)
    throw std::system_error(errno, std::generic_category(), "write " + path_text(out.temp_path()));
  copy_file_contents(in.get(), out.fd(), source, out.temp_path());
  log_folder_sync(target, out.commit());
}

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> file_id(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The file an overwrite is about to replace, unlocked for the write; its lock
// goes back when the write fails and the file is still the one that was there.
class OverwriteTarget {
public:
  explicit OverwriteTarget(const fs::path& target)
      : id_(file_id(target)), guard_(platform::unlock_for_write(target)) {}
  void write_failed() {
    if (id_ && file_id(guard_.path) == id_) platform::relock_after_write(guard_);
  }

private:
  std::optional<FileId> id_;
  platform::WriteLockGuard guard_;
};

void unlock_copy(const fs::path& copy) {
  try {
    if (platform::set_file_unlocked(copy))
      log::info(kTarget, "transfer: cleared write protection on {}", path_text(copy));
  } catch (const std::exception& e) {
    log::warn(kTarget,
              "transfer: could not clear write protection on {}: {} — metadata writes to this "
              "file will fail",
              path_text(copy), e.what());
  }
}

template <class F> void ignore_failure(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

void carry_sidecar(TransferMode mode, const fs::path& source, const fs::path& landed) {
  if (!is_raw(source.filename().native()) || !is_raw(landed.filename().native())) return;
  const std::optional<fs::path> sidecar = exif::xmp_sidecar_find(source);
  const std::optional<fs::path> target = exif::xmp_sidecar_path(landed);
  if (!sidecar || !target || *sidecar == *target) return;
  try {
    copy_replacing(*sidecar, *target);
  } catch (const std::exception& e) {
    log::warn(kTarget, "transfer: sidecar {} → {} failed: {}", path_text(*sidecar),
              path_text(*target), e.what());
    return;
  }
  // A same-stem RAW file that stays behind still needs the sidecar.
  if (mode == TransferMode::Copy || has_raw_companion_outside(source, {})) return;
  if (::unlink(sidecar->c_str()) != 0)
    log::warn(kTarget, "transfer: source sidecar {} left behind after move: {}",
              path_text(*sidecar), std::generic_category().message(errno));
}

void carry_voice_memo(db::DbPool& pool, TransferMode mode, const fs::path& source,
                      const fs::path& landed) {
  const std::optional<fs::path> memo = find_voice_memo(source);
  if (!memo) return;
  fs::path target = landed;
  target.replace_extension("WAV");
  if (target == *memo) return;
  try {
    if (mode == TransferMode::Copy) {
      copy_replacing(*memo, target);
    } else if (!has_companion_outside(source, {})) {
      move_with_unlock(*memo, target);
      rekey_path_records(pool, path_text(*memo), path_text(target), false);
    } else if (is_photo_extension(source.filename().native())) {
      // The photo that stays beside the memo keeps it; the moved one gets a copy.
      copy_replacing(*memo, target);
      platform::set_file_unlocked(target);
    }
  } catch (const std::exception& e) {
    log::warn(kTarget, "transfer: voice memo {} did not carry: {}", path_text(*memo), e.what());
  }
}

struct FileOutcome {
  // Deferred: a plain copy decided on, written and named with its batch.
  enum class Kind { Arrived, Skipped, Failed, Deferred } kind = Kind::Failed;
  fs::path landed;
  std::string error;
  bool suffixed = false;
};

FileOutcome skipped() { return {FileOutcome::Kind::Skipped, {}, {}}; }
FileOutcome failed(std::string error) { return {FileOutcome::Kind::Failed, {}, std::move(error)}; }

class Run {
public:
  Run(db::DbPool& pool, const TransferRequest& request)
      : pool_(pool), r_(request), dest_(request.destination) {}

  TransferResult run(const RunRegistration& registration) {
    TransferResult result;
    result.total = static_cast<std::int64_t>(r_.sources.size());
    result.destination_folder = path_text(dest_);
    if (r_.target_stems && r_.target_stems->size() != r_.sources.size())
      throw std::runtime_error(fmt::format("target_stems ({}) must match the files ({})",
                                           r_.target_stems->size(), r_.sources.size()));
    if (r_.mode == TransferMode::Move) refuse_unremovable_sources(r_.sources);
    if (auto error = create_destination(dest_)) throw std::runtime_error(*error);
    if (r_.mode == TransferMode::Move) {
      try {
        sent_ = db::sources_with_sent_history(pool_, r_.sources);
      } catch (const std::exception& e) {
        log::warn(kTarget, "transfer: sent history unavailable, no breadcrumbs: {}", e.what());
      }
    }
    FolderSyncAtEnd folder_sync;
    folder_unsynced_ = &folder_sync;
    // Outcomes go out in the order of the sources, a deferred copy's once its batch is placed.
    std::vector<std::pair<std::size_t, FileOutcome>> window;
    auto report = [&] {
      for (auto& [i, outcome] : window) {
        if (outcome.kind == FileOutcome::Kind::Deferred) outcome = std::move(placed_.at(i));
        switch (outcome.kind) {
        case FileOutcome::Kind::Arrived:
          result.final_paths.push_back(path_text(outcome.landed));
          ++result.succeeded;
          if (outcome.suffixed) ++result.renamed;
          break;
        case FileOutcome::Kind::Skipped: ++result.skipped; break;
        case FileOutcome::Kind::Failed:
        case FileOutcome::Kind::Deferred:
          result.failed.push_back({path_text(fs::path(r_.sources[i])), std::move(outcome.error)});
          break;
        }
      }
      window.clear();
      placed_.clear();
    };
    for (std::size_t i = 0; i < r_.sources.size(); ++i) {
      if (i + 1 < r_.sources.size()) prefetch_file(fs::path(r_.sources[i + 1]));
      if (registration.cancelled()) {
        flush();
        report();
        result.cancelled = true;
        for (std::size_t j = i; j < r_.sources.size(); ++j)
          result.cancelled_sources.push_back(path_text(fs::path(r_.sources[j])));
        break;
      }
      if (r_.before_file) r_.before_file(i);
      window.emplace_back(i, one(i));
      if (batch_.size() >= kBatchFiles || batch_bytes_ >= kBatchBytes) flush();
      if (batch_.empty()) report();
    }
    flush();
    report();
    folder_sync.sync();
    return result;
  }

private:
  // Copies into the destination are each synced before they are named; their
  // names are made durable with one folder sync before the run answers, which
  // each copy's own sync would otherwise repeat. A copy loses nothing on a
  // power cut before then: its source is still there.
  class FolderSyncAtEnd {
  public:
    FolderSyncAtEnd() = default;
    FolderSyncAtEnd(const FolderSyncAtEnd&) = delete;
    FolderSyncAtEnd& operator=(const FolderSyncAtEnd&) = delete;
    ~FolderSyncAtEnd() { sync(); }
    void placed(const fs::path& p) { last_ = p; }
    void sync() {
      if (last_.empty()) return;
      log_folder_sync(last_, sync_folder(last_.parent_path()));
      last_.clear();
    }

  private:
    fs::path last_;
  };

  bool copying() const { return r_.mode == TransferMode::Copy; }

  FileOutcome one(std::size_t i) {
    const std::string& source_key = r_.sources[i];
    const fs::path source(source_key);
    std::optional<struct stat> source_info;
    if (struct stat st{}; ::stat(source.c_str(), &st) == 0) source_info = st;
    if (source_info && S_ISDIR(source_info->st_mode)) return failed("is a folder, not a photo");
    const fs::path file_name = source.filename();
    if (file_name.empty() || file_name == "." || file_name == "..")
      return failed("could not extract file name");
    const std::string source_name = file_name.native();
    std::string name =
        r_.target_stems ? target_name(source_name, (*r_.target_stems)[i]) : source_name;

    std::optional<crop::CropRecord> crop;
    std::optional<adjust::AdjustRecord> adjust;
    if (r_.apply_crops || r_.apply_adjustments) {
      if (r_.apply_crops) crop = crop_for_path(pool_, source_key);
      if (crop && crop::crop_is_identity(*crop)) crop.reset();
      if (r_.apply_adjustments) adjust = adjustments_for_path(pool_, source_key);
      if (adjust && !adjust::adjustments_active(*adjust)) adjust.reset();
    }
    // A chosen preset counts even when it is gone or its image is missing:
    // such a file fails below instead of leaving unmarked.
    const bool watermark_asked =
        r_.watermark && (!r_.watermark->mark || watermark::watermark_wanted(r_.watermark->mark));
    const bool reencode = r_.jpeg_quality != 0 || r_.max_file_size_kb > 0 || r_.max_long_edge > 0;
    const bool needs_render = crop || adjust || r_.sharpen != 0 || reencode || watermark_asked;
    const std::optional<RenderedType> source_type = own_type(source_name);
    const std::optional<RenderedType> output_type = asked_type(r_.format, source_type);
    const bool conversion = output_type != source_type;
    const bool decodable = imaging::is_decodable_image_ext(source_name) || is_raw(source_name);
    const bool renderable = decodable && output_type.has_value();

    if (!copying() && conversion) return failed("format conversion requires Copy mode");
    if (copying() && !renderable) {
      if (r_.sharpen != 0 || reencode || conversion || watermark_asked)
        return failed("cannot produce the export you asked for: " +
                      unrenderable_reason(source_name, decodable, watermark_asked));
      if (crop || adjust)
        log::info(kTarget,
                  "transfer: {} copied as-is — its saved crop/adjustments cannot be baked into "
                  "this file type, and they stay with the original",
                  path_text(source));
      crop.reset();
      adjust.reset();
    }
    std::optional<watermark::WatermarkSpec> mark;
    if (copying() && watermark_asked) {
      if (auto why = watermark::watermark_unavailable_reason(*r_.watermark))
        return failed("cannot produce the export you asked for: the watermark cannot be drawn: " +
                      *why);
      mark = r_.watermark->mark;
    }
    if (conversion) name = converted_name(name, *output_type);
    const bool render = copying() && renderable && (conversion || needs_render);

    const fs::path plain = dest_ / name;
    // A name this run has written already holds another photo of the batch
    // (cameras restart their numbering per folder): skip and overwrite are for
    // files that were there before, so this one takes a suffix.
    const std::optional<FileId> at_plain = file_id(plain);
    const ConflictRule rule = (at_plain && written_.count(*at_plain)) || claimed_.count(name)
                                  ? ConflictRule::Rename
                                  : r_.on_conflict;
    // Moving a file to where it already is changes nothing; neither does an
    // overwrite or skip onto itself. A copy under the rename rule keeps both.
    if (names_source(plain, source, source_info) && (!copying() || rule != ConflictRule::Rename))
      return skipped();
    NameRule names;
    switch (rule) {
    case ConflictRule::Rename:
      if (!free_target_path(dest_, name))
        return failed(
            fmt::format("no free name for {}: every name tried is taken", path_text(plain)));
      names = suffixed_names(dest_, name);
      break;
    case ConflictRule::Skip:
      if (exists_following_links(plain)) return skipped();
      names = only(plain);
      break;
    case ConflictRule::Overwrite: break;
    }
    const bool replacing = rule == ConflictRule::Overwrite;

    std::string rendered;
    if (render) {
      try {
        TransferOutput output = render_transfer_output(TransferRender{
            source, *output_type, crop, adjust, r_.max_long_edge, r_.dont_enlarge, r_.jpeg_quality,
            r_.max_file_size_kb, r_.embed_metadata, mark, r_.sharpen, r_.exiftool});
        rendered = std::move(output.bytes);
        if (output.metadata_lost)
          log::warn(kTarget, "transfer: {} exported without its metadata", path_text(source));
      } catch (const std::exception& e) {
        return failed("transform failed: " + error_chain_text(e));
      }
    }

    if (copying() && !render && !replacing) {
      std::uint64_t size = source_info ? static_cast<std::uint64_t>(source_info->st_size) : 0;
      batch_.push_back({i, source, std::move(names), name, rule});
      batch_bytes_ += size;
      claimed_.insert(name);
      return {FileOutcome::Kind::Deferred, {}, {}};
    }
    // What this file writes now must not race the batch for a name.
    flush();

    fs::path landed;
    bool card_kept = false;
    try {
      if (replacing) {
        OverwriteTarget old(plain);
        try {
          if (render) {
            refuse_odd_target(plain);
            log_folder_sync(plain, write_user_file(plain, text_bytes(rendered)));
          } else if (copying()) {
            copy_over(source, plain);
          } else {
            move_with_unlock(source, plain);
          }
        } catch (...) {
          old.write_failed();
          throw;
        }
        landed = plain;
      } else if (render) {
        const mode_t mode = copy_mode(source_info ? source_info->st_mode : 0644) | S_IWUSR;
        Placed placed = write_into_place(rendered, mode, plain, names, nullptr, FolderSync::Caller);
        folder_unsynced_->placed(placed.path);
        landed = placed.path;
      } else {
        landed = move_with_unlock(source, names);
      }
    } catch (const SourceKeptError& e) {
      // The copy is whole: it stays and counts as a copy, and so does the source.
      log::warn(kTarget, "transfer: {} copied to {} but the source stays: {}", path_text(source),
                path_text(e.landed), e.what());
      landed = e.landed;
      card_kept = true;
    } catch (const std::system_error& e) {
      // Under the skip rule a file that appeared meanwhile is kept, as one found before.
      if (rule == ConflictRule::Skip && e.code() == std::errc::file_exists) return skipped();
      return failed(e.what());
    } catch (const std::exception& e) {
      return failed(e.what());
    }
    return arrived(i, std::move(landed), name, rule, render, card_kept);
  }

  // What follows a file's arrival: its protection, sidecar, memo and records.
  FileOutcome arrived(std::size_t i, fs::path landed, const std::string& name, ConflictRule rule,
                      bool render, bool card_kept) {
    const std::string& source_key = r_.sources[i];
    const fs::path source(source_key);
    if (const std::optional<FileId> id = file_id(landed)) written_.insert(*id);
    const bool suffixed = rule == ConflictRule::Rename && landed.filename().native() != name;
    if (render) transfer::stamp_source_mtime(source, landed);

    const TransferMode done = card_kept ? TransferMode::Copy : r_.mode;
    if (done == TransferMode::Copy) unlock_copy(landed);
    carry_sidecar(done, source, landed);
    carry_voice_memo(pool_, done, source, landed);
    const std::string landed_key = path_text(landed);
    const CarryMode carry = done == TransferMode::Copy ? CarryMode::Copy : CarryMode::Move;
    ignore_failure([&] { carry_photo_rating(pool_, carry, source_key, landed_key); });
    if (!render) ignore_failure([&] { carry_photo_focus(pool_, carry, source_key, landed_key); });
    if (done == TransferMode::Move)
      rekey_path_records(pool_, source_key, landed_key, sent_.count(source_key) > 0);
    if (card_kept) return failed(std::string(kCardFileKept));
    return {FileOutcome::Kind::Arrived, std::move(landed), {}, suffixed};
  }

  // The batch's plain copies: written side by side, synced together, then
  // named in the order of the sources. No copy takes its name before its
  // bytes are on the drive, and a copy whose write or sync fails is that
  // file's failure alone.
  void flush() {
    if (batch_.empty()) return;
    std::vector<std::optional<PendingFile>> written(batch_.size());
    std::vector<std::string> errors(batch_.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < batch_.size();) {
        try {
          written[k] = copy_to_pending(batch_[k].source, batch_[k].names);
        } catch (const std::exception& e) {
          errors[k] = e.what();
        }
      }
    };
    run_on_threads(std::min<std::size_t>(kCopyThreads, batch_.size()), work);
    SyncBatch sync;
    for (std::size_t k = 0; k < batch_.size(); ++k)
      if (written[k]) sync.add(std::move(written[k]->fd), written[k]->path, 0);
    for (const SyncBatch::Failure& f : sync.sync()) {
      for (std::size_t k = 0; k < batch_.size(); ++k) {
        if (!written[k] || written[k]->path != f.path) continue;
        ::unlink(f.path.c_str());
        errors[k] =
            std::system_error(f.error, std::generic_category(), "write " + path_text(f.path))
                .what();
        written[k].reset();
      }
    }
    std::vector<fs::path> landed(batch_.size());
    for (std::size_t k = 0; k < batch_.size(); ++k) {
      Deferred& d = batch_[k];
      FileOutcome& outcome = placed_[d.index] = failed(errors[k]);
      if (!written[k]) continue;
      try {
        landed[k] = place_pending(written[k]->path, d.names);
      } catch (const std::system_error& e) {
        outcome = d.rule == ConflictRule::Skip && e.code() == std::errc::file_exists
                      ? skipped()
                      : failed(e.what());
      } catch (const std::exception& e) {
        outcome = failed(e.what());
      }
    }
    // The names are made durable before anything records the copies under them.
    if (std::error_code ec = sync_folder(dest_))
      log::warn(kTarget, "transfer: could not sync the folder {}: {}", path_text(dest_),
                ec.message());
    for (std::size_t k = 0; k < batch_.size(); ++k)
      if (!landed[k].empty())
        placed_[batch_[k].index] = arrived(batch_[k].index, std::move(landed[k]), batch_[k].name,
                                           batch_[k].rule, false, false);
    batch_.clear();
    batch_bytes_ = 0;
    claimed_.clear();
  }

  // A file that cannot be decoded at all is named for that first, whatever
  // format was asked; one that can is refused only for want of an output type.
  std::string unrenderable_reason(const std::string& source_name, bool decodable,
                                  bool watermark_asked) const {
    if (decodable)
      return "it cannot be written in its own format — choose JPEG, PNG or TIFF as the export "
             "format";
    const std::string ext = written_extension(source_name);
    if (watermark_asked)
      return fmt::format(
          "this build cannot render {} files, so there is nothing to composite a watermark onto",
          ext);
    if (r_.sharpen != 0)
      return fmt::format("this build cannot render {} files, so there is nothing to sharpen", ext);
    return fmt::format("this build cannot render {} files", ext);
  }

  db::DbPool& pool_;
  const TransferRequest& r_;
  const fs::path dest_;
  std::set<std::string> sent_;
  std::set<FileId> written_; // every file this run has put in the destination
  FolderSyncAtEnd* folder_unsynced_ = nullptr;

  // Plain copies wait in a batch of this many files or bytes; a few threads
  // write them, since one thread leaves the disk idle while it reads.
  static constexpr std::size_t kBatchFiles = 64;
  static constexpr std::uint64_t kBatchBytes = std::uint64_t(256) << 20;
  static constexpr std::size_t kCopyThreads = 4;
  struct Deferred {
    std::size_t index;
    fs::path source;
    NameRule names;
    std::string name;
    ConflictRule rule;
  };
  std::vector<Deferred> batch_;
  std::uint64_t batch_bytes_ = 0;
  std::set<std::string> claimed_; // the names the batch's copies asked for
  std::map<std::size_t, FileOutcome> placed_;
};

} // namespace

TransferResult transfer_batch(db::DbPool& pool, const TransferRequest& request) {
  RunRegistration registration;
  return Run(pool, request).run(registration);
}

void cancel_running_transfers() {
  std::lock_guard lock(running_lock);
  for (const CancelFlag& flag : running_runs)
    flag->store(true, std::memory_order_release);
}

fs::path move_with_unlock(const fs::path& source, const NameRule& names) {
  platform::WriteLockGuard guard = platform::unlock_for_write(source);
  fs::path landed;
  try {
    landed = move_file(source, names);
  } catch (...) {
    platform::relock_after_write(guard);
    throw;
  }
  guard.path = landed;
  platform::relock_after_write(guard);
  return landed;
}

void move_with_unlock(const fs::path& source, const fs::path& target) {
  // Only a photo file moves, and only a file is replaced.
  UniqueFd in = open_user_file(source);
  refuse_odd_target(target);
  platform::WriteLockGuard guard = platform::unlock_for_write(source);
  try {
    if (::rename(source.c_str(), target.c_str()) == 0) {
      log_folder_sync(target, sync_folder(target.parent_path()));
    } else {
      struct stat st {};
      if (::fstat(in.get(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "read " + path_text(source));
      UserFileStream out(target);
      if (::fchmod(out.fd(), copy_mode(st.st_mode)) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "write " + path_text(out.temp_path()));
      copy_file_contents(in.get(), out.fd(), source, out.temp_path());
      // The source goes only once its copy is sure to survive a power cut.
      if (std::error_code ec = out.commit())
        throw std::system_error(ec, "sync the folder of " + path_text(target) + ", source kept");
      if (::unlink(source.c_str()) != 0)
        throw SourceKeptError(errno, "delete " + path_text(source), target);
    }
  } catch (...) {
    platform::relock_after_write(guard);
    throw;
  }
  guard.path = target;
  platform::relock_after_write(guard);
}

} // namespace lumora::processing
